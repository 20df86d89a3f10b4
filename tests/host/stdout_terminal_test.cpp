/*
 * Puts real descriptors in the place of standard output, namely a temporary file, a pipe, a
 * pseudo-terminal and broken ones, and checks which bytes StdoutTerminal sends there and when. The
 * terminal is made inside the redirected scope, so that it is destroyed first and its last bytes
 * still reach the target. What is seen meanwhile goes into locals, and the expectations follow
 * once the old output is back. The death tests replace descriptor 1 in a child process instead and
 * answer through its exit code.
 */
#include "host/stdout_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dictmerge::host {
namespace {

// Puts `fd` in the place of standard output for the life of the object and
// puts the old one back afterwards. Test output must wait until then.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    // Text still held by stdio belongs to the old output; left unflushed, it would come out later
    // in `fd`.
    std::fflush(stdout);
    // dup2 closes what 1 stands for, so this second descriptor is what keeps the old output open.
    saved_ = ::dup(1);
    ::dup2(fd, 1);
  }
  ~StdoutRedirect() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

// A temporary regular file, removed afterwards.
class TempFile {
 public:
  TempFile() {
    path_ = ::testing::TempDir() + "stdout_terminal_XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so path_ afterwards holds the name to
    // unlink. On failure fd_ is -1, which the tests check before use.
    fd_ = ::mkstemp(path_.data());
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::size_t size() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return static_cast<std::size_t>(st.st_size);
  }
  std::string contents() const {
    std::string out(size(), '\0');
    // After dup2, descriptor 1 and fd_ share one file offset, which stands at the end after the
    // writes. pread at 0 reads from the start and leaves that offset alone.
    const ssize_t n = ::pread(fd_, out.data(), out.size(), 0);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::string path_;
  int fd_;
};

TEST(StdoutTerminal, FileGetsPlainBytesAtFinish) {
  TempFile file;
  ASSERT_GE(file.fd(), 0);
  bool terminal_seen = true;
  std::size_t size_after_begin = 0, size_before_finish = 0;
  {
    StdoutRedirect redirect(file.fd());
    StdoutTerminal terminal;
    terminal_seen = terminal.is_terminal();
    terminal.begin();
    size_after_begin = file.size();
    terminal.write("DmMd\n");
    terminal.write("finishing ...");
    terminal.write("\n");
    // Still 0 after two line ends: a row's end pushes nothing out to a file.
    size_before_finish = file.size();
    terminal.finish();
  }
  EXPECT_FALSE(terminal_seen);
  EXPECT_EQ(0u, size_after_begin);
  EXPECT_EQ(0u, size_before_finish);
  EXPECT_EQ("DmMd\nfinishing ...\n", file.contents());
}

TEST(StdoutTerminal, FileIsWrittenInWholeBlocks) {
  constexpr std::size_t kBlock = StdoutTerminal::kBlockSize;
  TempFile file;
  ASSERT_GE(file.fd(), 0);
  std::string expected;
  std::size_t below_block = 0, at_block = 0, past_two_blocks = 0;
  {
    StdoutRedirect redirect(file.fd());
    StdoutTerminal terminal;
    terminal.begin();
    // Rows of 80 letters, as the progress letters come.
    const std::string row = std::string(80, 'D') + "\n";
    // Stops when one more row of 81 bytes would reach kBlock, so the fill below is 1 to 81 bytes
    // long and the block becomes full exactly at its last byte.
    while (expected.size() + row.size() < kBlock) {
      terminal.write(row);
      expected += row;
    }
    below_block = file.size();
    const std::string fill(kBlock - expected.size(), 'm');
    terminal.write(fill);
    expected += fill;
    at_block = file.size();
    // Starts from an empty buffer: one block goes out, making 2 * kBlock in the file, and 100
    // bytes wait for finish().
    const std::string more(kBlock + 100, 'M');
    terminal.write(more);
    expected += more;
    past_two_blocks = file.size();
    terminal.finish();
  }
  EXPECT_EQ(0u, below_block);
  EXPECT_EQ(kBlock, at_block);
  EXPECT_EQ(2 * kBlock, past_two_blocks);
  EXPECT_EQ(expected, file.contents());
  EXPECT_EQ(std::string::npos, file.contents().find('\x1b'));
}

TEST(StdoutTerminal, DestructorWritesOutWhatIsLeft) {
  TempFile file;
  ASSERT_GE(file.fd(), 0);
  {
    StdoutRedirect redirect(file.fd());
    StdoutTerminal terminal;
    terminal.begin();
    terminal.write("no finish");
  }
  EXPECT_EQ("no finish", file.contents());
}

TEST(StdoutTerminal, PipeGetsNoEscapeBytes) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  {
    StdoutRedirect redirect(fds[1]);
    StdoutTerminal terminal;
    terminal.begin();
    terminal.write(" 53            20 \n");
    terminal.finish();
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  // Ends at end of file, which comes only because fds[1] and its copy at descriptor 1 are both
  // closed by now; with a writer left open it would wait for ever.
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  EXPECT_EQ(" 53            20 \n", got);
}

// Closed or broken standard output: the output is dropped and the program
// goes on to a normal end. SIGPIPE is ignored as the program does.
TEST(StdoutTerminalDeathTest, BrokenStdoutIsIgnored) {
  // The only reading end is closed, so a write fails with EPIPE instead of filling the pipe. Exit
  // code 0 shows that the last line was reached.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) {
          std::_Exit(2);
        }
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        {
          StdoutTerminal terminal;
          terminal.begin();
          terminal.write(std::string(200 * 1024, 'D'));
          terminal.write("\n");
          terminal.finish();
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::close(1);
        {
          StdoutTerminal terminal;
          terminal.begin();
          terminal.write(std::string(200 * 1024, 'D'));
          terminal.finish();
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A failed write keeps the system's words for the first failure, whatever
// fails after it, and a good one leaves none.
TEST(StdoutTerminalDeathTest, KeepsTheFirstFailedWrite) {
  if (::access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "/dev/full is not there";
  }
  // Descriptor 1 changes target between blocks: /dev/null takes the first, /dev/full refuses the
  // second with ENOSPC, and the pipe without a reader refuses the third with EPIPE. Whole blocks
  // are used so that each goes out at once to the target of that moment. Exit code 2 means that
  // the set-up failed, 1 a wrong answer.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_IGN);
        const int null = ::open("/dev/null", O_WRONLY);
        const int full = ::open("/dev/full", O_WRONLY);
        int fds[2];
        if (null < 0 || full < 0 || ::pipe(fds) != 0) {
          std::_Exit(2);
        }
        ::close(fds[0]);
        ::dup2(null, 1);
        const std::string block(StdoutTerminal::kBlockSize, 'D');
        StdoutTerminal terminal;
        terminal.begin();
        terminal.write(block);
        const bool none_before = terminal.write_failure().empty();
        ::dup2(full, 1);
        terminal.write(block);
        ::dup2(fds[1], 1);
        terminal.write(block);
        terminal.finish();
        std::_Exit(none_before &&
                           terminal.write_failure() == std::strerror(ENOSPC)
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A pseudo-terminal in raw mode, so that the bytes read from the master side
// are exactly those written.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
      return;
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    termios t{};
    // With the usual settings the terminal would send "\n" as "\r\n", and the row "Dm\n" would
    // arrive as four bytes, not three.
    if (slave_ >= 0 && ::tcgetattr(slave_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave_, TCSANOW, &t);
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) {
      ::close(slave_);
    }
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  // Reads until `count` bytes have come. The wait is only a guard against a
  // hang when bytes are missing.
  std::string read(std::size_t count) {
    // May give more than `count`, as one read takes whatever is there up to 512 bytes, and gives
    // less when a wait of ten seconds brings nothing.
    std::string out;
    char buf[512];
    while (out.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) {
        break;
      }
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  // -1 marks an end that was not opened; ok() and the destructor go by it, so the constructor may
  // stop half-way.
  int master_ = -1;
  int slave_ = -1;
};

TEST(StdoutTerminal, TerminalIsClearedAndTheCursorHiddenAndShown) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string clear_and_hide = "\x1b[H\x1b[2J\x1b[?25l";
  const std::string show = "\x1b[?25h";
  bool terminal_seen = false;
  std::string at_begin, first_row, at_finish;
  {
    StdoutRedirect redirect(pty.slave());
    StdoutTerminal terminal;
    terminal_seen = terminal.is_terminal();
    terminal.begin();
    at_begin = pty.read(clear_and_hide.size());
    terminal.write("D");
    terminal.write("m");
    terminal.write("\n");  // the row is shown when it ends
    // Comes before finish(), so the row's end alone must have sent these three bytes.
    first_row = pty.read(3);
    terminal.write("finishing ...");
    terminal.finish();
    // The 13 bytes of "finishing ..." have no line end and go out with finish(), followed by the
    // sequence that shows the cursor.
    at_finish = pty.read(13 + show.size());
  }
  EXPECT_TRUE(terminal_seen);
  EXPECT_EQ(clear_and_hide, at_begin);
  EXPECT_EQ("Dm\n", first_row);
  EXPECT_EQ("finishing ..." + show, at_finish);
}

TEST(StdoutTerminal, TerminalCursorShownOnDestruction) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string expected = "\x1b[H\x1b[2J\x1b[?25lrest\x1b[?25h";
  std::string got;
  {
    StdoutRedirect redirect(pty.slave());
    {
      StdoutTerminal terminal;
      terminal.begin();
      terminal.write("rest");
    }
    got = pty.read(expected.size());
  }
  EXPECT_EQ(expected, got);
}

}  // namespace
}  // namespace dictmerge::host
