#include "support/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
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
#include <thread>

namespace dictmerge::testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a modifiable string.
  std::string pattern =
      (fs::temp_directory_path() / "dictmerge-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the owner's rights away, and without them the contents could not be
  // removed; errors are dropped because a destructor must not throw.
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

// Drops every group and takes the ids asked for, group first while still
// allowed.
bool take_ids(const ProgramStart& start) {
  if (!start.uid && !start.gid) {
    return true;
  }
  // After setuid the process could no longer drop groups or change its gid, hence this order; the
  // first failure stops the chain.
  return setgroups(0, nullptr) == 0 &&
         (!start.gid || setgid(*start.gid) == 0) &&
         (!start.uid || setuid(*start.uid) == 0);
}

}  // namespace

ProgramRun run_program(const TempDir& dir,
                       const std::vector<std::string>& args) {
  return run_program_in(dir.path(), args);
}

ProgramRun run_program_in(const std::string& path,
                          const std::vector<std::string>& args) {
  ProgramStart start;
  start.args = args;
  return run_program_with(path, start);
}

ProgramRun run_program_into(const TempDir& dir, const std::string& out_path,
                            const std::vector<std::string>& args) {
  TempDir capture;
  ProgramStart start;
  start.args = args;
  start.out_path = out_path;
  start.err_path = capture.file("err");
  ProgramRun run;
  run.status = exit_status_of(start_program(dir.path(), start));
  run.err = slurp(start.err_path);
  return run;
}

ProgramRun run_program_with(const std::string& path, ProgramStart start,
                            std::optional<std::chrono::milliseconds> deadline) {
  TempDir capture;
  start.out_path = capture.file("out");
  start.err_path = capture.file("err");
  const pid_t pid = start_program(path, start);
  ProgramRun run;
  run.status =
      deadline ? exit_status_within(pid, *deadline) : exit_status_of(pid);
  run.out = slurp(start.out_path);
  run.err = slurp(start.err_path);
  return run;
}

std::vector<ProgramRun> run_at_once(const TempDir& dir, int runs,
                                    const ProgramStart& each) {
  return run_at_once(
      dir, std::vector<ProgramStart>(static_cast<std::size_t>(runs), each));
}

std::vector<ProgramRun> run_at_once(const TempDir& dir,
                                    const std::vector<ProgramStart>& starts) {
  const int runs = static_cast<int>(starts.size());
  TempDir capture;
  int gate[2];
  if (pipe(gate) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < runs; ++i) {
    ProgramStart start = starts[static_cast<std::size_t>(i)];
    start.start_gate = gate[0];
    start.out_path = capture.file("out" + std::to_string(i));
    start.err_path = capture.file("err" + std::to_string(i));
    pids.push_back(start_program(dir.path(), start));
  }
  close(gate[0]);
  close(gate[1]);  // lets them all go at once
  std::vector<ProgramRun> done;
  for (int i = 0; i < runs; ++i) {
    ProgramRun run;
    run.status = exit_status_of(pids[static_cast<std::size_t>(i)]);
    run.out = slurp(capture.file("out" + std::to_string(i)));
    run.err = slurp(capture.file("err" + std::to_string(i)));
    done.push_back(std::move(run));
  }
  return done;
}

pid_t start_program(const std::string& path, const ProgramStart& start) {
  std::vector<std::string> argv_strings{DICTMERGE_BINARY};
  argv_strings.insert(argv_strings.end(), start.args.begin(), start.args.end());
  // These point into argv_strings, which must not grow or go away before execv.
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
    if (in < 0 || out < 0 || err < 0) {
      // _exit leaves out the exit handlers and stream buffers copied from the test process, which
      // would otherwise run or be flushed twice.
      _exit(127);
    }
    // The output files are the test's; the directory is entered as the user
    // the program runs as.
    if (!take_ids(start)) {
      _exit(126);
    }
    if (chdir(path.c_str()) != 0) {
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
        // Nothing is written to the gate: read returns 0 once the last write end is closed, in the
        // parent and in every sibling, and a signal's EINTR only repeats the wait.
        const ssize_t n = read(start.start_gate, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
          break;
        }
      }
      close(start.start_gate);
    }
    // Done after the dup2 calls, so the list can take away descriptors 0, 1 or 2 as well.
    for (const int fd : start.closed) {
      close(fd);
    }
    for (const auto& [name, value] : start.environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A failed fork gives -1 here, which both waiting functions turn into a status of -1.
  return pid;
}

int exit_status_of(pid_t pid) {
  int wstatus = 0;
  // A program ended by a signal has no exit status and gives -1, as does a failed wait.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  return -1;
}

int exit_status_within(pid_t pid, std::chrono::milliseconds deadline) {
  // Must come before waitpid and kill, where a pid of -1 means any child or every process that may
  // be signalled.
  if (pid <= 0) {
    return -1;
  }
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  int wstatus = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) {
      break;
    }
    if (got < 0 && errno != EINTR) {
      return -1;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      // Reaps the killed child so no zombie stays; its status is dropped, and a run past the
      // deadline gives -1.
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace dictmerge::testing_support
