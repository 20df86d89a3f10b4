#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace dictmerge::testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern =
      (fs::temp_directory_path() / "dictmerge-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + file(name));
  }
}

std::optional<std::string> TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ProgramRun run_program(const TempDir& dir,
                       const std::vector<std::string>& args) {
  return run_program_in(dir.path(), args);
}

ProgramRun run_program_in(const std::string& path,
                          const std::vector<std::string>& args) {
  TempDir capture;
  ProgramStart start;
  start.args = args;
  start.out_path = capture.file("out");
  start.err_path = capture.file("err");
  ProgramRun run;
  run.status = exit_status_of(start_program(path, start));
  run.out = slurp(start.out_path);
  run.err = slurp(start.err_path);
  return run;
}

pid_t start_program(const std::string& path, const ProgramStart& start) {
  std::vector<std::string> argv_strings{DICTMERGE_BINARY};
  argv_strings.insert(argv_strings.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    auto open_output = [](const std::string& file) {
      return file.empty()
                 ? open("/dev/null", O_WRONLY)
                 : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    const int in = open("/dev/null", O_RDONLY);
    const int out = open_output(start.out_path);
    const int err = open_output(start.err_path);
    if (in < 0 || out < 0 || err < 0 || chdir(path.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The program gets only its standard descriptors; the gate's write ends
    // that the test holds must not be kept open here.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != start.start_gate) {
        close(fd);
      }
    }
    if (start.start_gate >= 0) {
      char byte;
      for (;;) {
        const ssize_t n = read(start.start_gate, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
          break;
        }
      }
      close(start.start_gate);
    }
    for (const int fd : start.closed) {
      close(fd);
    }
    for (const auto& [name, value] : start.environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int exit_status_of(pid_t pid) {
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  return -1;
}

}  // namespace dictmerge::testing_support
