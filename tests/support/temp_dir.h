#pragma once

#include <sys/types.h>

#include <chrono>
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

// Runs the built dictmerge with `args` in `dir` with standard output into
// the file or device at `out_path` (such as /dev/full), standard input from
// /dev/null and standard error captured; the run's `out` stays empty.
ProgramRun run_program_into(const TempDir& dir, const std::string& out_path,
                            const std::vector<std::string>& args = {});

// How start_program runs the built dictmerge. Every field has a default, so
// that a designated initializer may name only the ones it needs.
struct ProgramStart {
  std::vector<std::string> args = {};
  // Environment variables set for it, as name and value.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Where standard output and error go; /dev/null when empty. Standard input
  // is /dev/null.
  std::string out_path = {};
  std::string err_path = {};
  // When set, the read end of a pipe: the program starts only once every
  // write end is closed, so that several can be let go at one moment.
  int start_gate = -1;
  // Standard descriptors (0, 1, 2) closed before the program starts.
  std::vector<int> closed = {};
  // When either is set, the program runs with no supplementary groups and
  // as this user and group. The ids are taken after the output files are
  // opened and before the directory is entered. Needs root; the child exits
  // with 126 when it cannot take them.
  std::optional<uid_t> uid = std::nullopt;
  std::optional<gid_t> gid = std::nullopt;
};

// Starts the built dictmerge in the directory at `path` and gives its pid.
pid_t start_program(const std::string& path, const ProgramStart& start = {});

// Runs the built dictmerge in the directory at `path` as `start` says, to
// its end, with standard output and error captured in place of out_path and
// err_path. A run still going at `deadline` is killed and given status -1.
ProgramRun run_program_with(
    const std::string& path, ProgramStart start,
    std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// Starts `runs` programs in `dir` as `each` says, held behind one start gate
// and let go at one moment, and gives each one's run in the order started.
// Their output and error are captured in place of out_path and err_path.
std::vector<ProgramRun> run_at_once(const TempDir& dir, int runs,
                                    const ProgramStart& each);
// The same for programs started each as its own `starts` says.
std::vector<ProgramRun> run_at_once(const TempDir& dir,
                                    const std::vector<ProgramStart>& starts);

// Waits for the process; its exit status, or -1 when it did not exit.
int exit_status_of(pid_t pid);

// The exit status of the process, or -1 when it did not exit normally or had
// to be killed because it had not ended by `deadline`.
int exit_status_within(pid_t pid, std::chrono::milliseconds deadline);

}  // namespace dictmerge::testing_support
