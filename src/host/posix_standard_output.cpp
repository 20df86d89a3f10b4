#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/standard_output.h"

namespace dictmerge::host {

namespace {

constexpr int kStdout = 1;

}  // namespace

bool standard_output_is_terminal() {
  return ::isatty(kStdout) == 1;
}

std::string write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(kStdout, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      // A write that takes nothing has no room for more.
      return std::strerror(ENOSPC);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking stdout: wait until it takes more.
      pollfd p{kStdout, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
        continue;
      }
    }
    return std::strerror(errno);  // EPIPE, EBADF, a full device
  }
  return {};
}

std::string close_standard_output() {
  // A file on a network file system may tell of a lost write only here.
  if (::close(kStdout) != 0 && errno != EINTR) {
    return std::strerror(errno);
  }
  return {};
}

}  // namespace dictmerge::host
