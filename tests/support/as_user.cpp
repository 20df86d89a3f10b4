#include "support/as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

namespace dictmerge::testing_support {

namespace {

// Drops every group and takes the ids, group first while still allowed.
bool become(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
         ::setuid(uid) == 0;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool running_as_root() {
  return ::geteuid() == 0;
}

pid_t start_program_as(const std::string& path, uid_t uid, gid_t gid,
                       const ProgramStart& start) {
  std::vector<std::string> argv_strings{DICTMERGE_BINARY};
  argv_strings.insert(argv_strings.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    auto open_output = [](const std::string& file) {
      return file.empty()
                 ? ::open("/dev/null", O_WRONLY)
                 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = open_output(start.out_path);
    const int err = open_output(start.err_path);
    if (in < 0 || out < 0 || err < 0) {
      _exit(127);
    }
    if (!become(uid, gid)) {
      _exit(126);
    }
    if (::chdir(path.c_str()) != 0) {
      _exit(127);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != start.start_gate) {
        ::close(fd);
      }
    }
    if (start.start_gate >= 0) {
      char byte;
      for (;;) {
        const ssize_t n = ::read(start.start_gate, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
          break;
        }
      }
      ::close(start.start_gate);
    }
    for (const auto& [name, value] : start.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

ProgramRun run_program_as(const std::string& path, uid_t uid, gid_t gid,
                          const std::vector<std::string>& args) {
  TempDir capture;
  ProgramStart start;
  start.args = args;
  start.out_path = capture.file("out");
  start.err_path = capture.file("err");
  ProgramRun run;
  run.status = exit_status_of(start_program_as(path, uid, gid, start));
  run.out = slurp(start.out_path);
  run.err = slurp(start.err_path);
  return run;
}

pid_t start_as(uid_t uid, gid_t gid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    _exit(become(uid, gid) ? body() : 126);
  }
  return pid;
}

int exit_status_within(pid_t pid, std::chrono::milliseconds deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  int wstatus = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) {
      break;
    }
    if (got < 0 && errno != EINTR) {
      return -1;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace dictmerge::testing_support
