// The built program with its standard output on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file;

// Runs the program in `dir` on a new pseudo-terminal; gives what the
// terminal received, or nullopt when no pseudo-terminal can be had.
std::optional<std::string> run_on_terminal(const TempDir& dir, int& status) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    return std::nullopt;
  }
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    const int null = open("/dev/null", O_RDWR);
    if (slave < 0 || null < 0 || chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    dup2(null, 0);
    dup2(slave, 1);
    dup2(null, 2);
    execl(DICTMERGE_BINARY, DICTMERGE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Keeping a slave descriptor open here means the master never reports the
  // end early; the child's exit tells when all output has come.
  const int keep = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  std::string received;
  char buffer[4096];
  int wstatus = 0;
  bool exited = false;
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (exited) {
      break;  // nothing more to read after the exit
    }
    exited = waitpid(pid, &wstatus, WNOHANG) == pid;
  }
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (keep >= 0) {
    close(keep);
  }
  close(master);
  return received;
}

void lay_out(const TempDir& dir) {
  dir.write("dictiona",
            testing_support::word_file_of(testing_support::numbered_words(
                {.count = 100, .first = 1000, .digits = 4})));
  dir.write("update", word_file({"a", "zzz"}));
}

TEST(Terminal, ClearsHidesAndShowsAroundTheSameRows) {
  TempDir plain_dir;
  lay_out(plain_dir);
  const auto plain = run_program(plain_dir);
  ASSERT_EQ(0, plain.status);
  ASSERT_EQ(std::string::npos, plain.out.find('\x1b'));

  TempDir tty_dir;
  lay_out(tty_dir);
  int status = -1;
  const auto received = run_on_terminal(tty_dir, status);
  if (!received) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  EXPECT_EQ(0, status);
  const std::string start = "\x1b[H\x1b[2J\x1b[?25l";
  const std::string end = "\x1b[?25h";
  ASSERT_GE(received->size(), start.size() + end.size());
  EXPECT_EQ(start, received->substr(0, start.size()));
  EXPECT_EQ(end, received->substr(received->size() - end.size()));

  // Between them, the rows of the run without a terminal (the terminal turns
  // each newline into CR LF).
  std::string rows = received->substr(
      start.size(), received->size() - start.size() - end.size());
  std::erase(rows, '\r');
  EXPECT_EQ(plain.out, rows);
  EXPECT_EQ(tty_dir.read("dictiona"), plain_dir.read("dictiona"));
}

}  // namespace
}  // namespace dictmerge
