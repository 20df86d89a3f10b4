#include "host/stdout_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace dictmerge::host {

namespace {

constexpr int kStdout = 1;
constexpr std::string_view kClearAndHide = "\x1b[H\x1b[2J\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Writes all of `bytes` to standard output, retrying interruptions and short
// writes. When standard output is closed or broken the rest is dropped: the
// console has no way to report a failure.
void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(kStdout, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking stdout: wait until it takes more.
      pollfd p{kStdout, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
        continue;
      }
    }
    return;  // EPIPE, EBADF, a full device, or a write that took nothing
  }
}

}  // namespace

void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is this one, as the ones below are open.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::close(opened);
      }
    }
  }
}

StdoutTerminal::StdoutTerminal() : is_terminal_(::isatty(kStdout) == 1) {
  // Room for a block and the row that completes it, so that the buffer is
  // not moved while it fills.
  buffer_.reserve(2 * kBlockSize);
}

StdoutTerminal::~StdoutTerminal() {
  finish();
}

void StdoutTerminal::begin() {
  if (!is_terminal_) {
    return;
  }
  buffer_.append(kClearAndHide);
  cursor_hidden_ = true;
  write_out();
}

void StdoutTerminal::write(std::string_view bytes) {
  const std::size_t start = buffer_.size();
  buffer_.append(bytes);
  if (is_terminal_) {
    // Whole rows are shown as soon as they are complete.
    const std::size_t row_end = bytes.rfind('\n');
    if (row_end != std::string_view::npos) {
      const std::size_t rows = start + row_end + 1;
      write_all(std::string_view(buffer_).substr(0, rows));
      buffer_.erase(0, rows);
    }
    return;
  }
  if (buffer_.size() >= kBlockSize) {
    const std::size_t whole = buffer_.size() / kBlockSize * kBlockSize;
    write_all(std::string_view(buffer_).substr(0, whole));
    buffer_.erase(0, whole);
  }
}

void StdoutTerminal::finish() {
  if (cursor_hidden_) {
    buffer_.append(kShowCursor);
    cursor_hidden_ = false;
  }
  write_out();
}

void StdoutTerminal::write_out() {
  write_all(buffer_);
  buffer_.clear();
}

}  // namespace dictmerge::host
