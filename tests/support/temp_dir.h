#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dictmerge::testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> read(const std::string& name) const;
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

// What a run of the built program did.
struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built dictmerge with `args` in `dir`, standard input from
// /dev/null and standard output and error captured in files.
ProgramRun run_program(const TempDir& dir,
                       const std::vector<std::string>& args = {});
// The same in the directory at `path`.
ProgramRun run_program_in(const std::string& path,
                          const std::vector<std::string>& args = {});

// How start_program runs the built dictmerge.
struct ProgramStart {
  std::vector<std::string> args;
  // Environment variables set for it, as name and value.
  std::vector<std::pair<std::string, std::string>> environment;
  // Where standard output and error go; /dev/null when empty. Standard input
  // is /dev/null.
  std::string out_path;
  std::string err_path;
  // When set, the read end of a pipe: the program starts only once every
  // write end is closed, so that several can be let go at one moment.
  int start_gate = -1;
  // Standard descriptors (0, 1, 2) closed before the program starts.
  std::vector<int> closed;
};

// Starts the built dictmerge in the directory at `path` and gives its pid.
pid_t start_program(const std::string& path, const ProgramStart& start = {});

// Waits for the process; its exit status, or -1 when it did not exit.
int exit_status_of(pid_t pid);

}  // namespace dictmerge::testing_support
