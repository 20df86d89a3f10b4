#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/standard_output.h"

namespace dictmerge::host {

namespace {

constexpr int kStdout = 1;

}  // namespace

bool standard_output_is_terminal() {
  return ::isatty(kStdout) == 1;
}

void write_standard_output(std::string_view bytes) {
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

}  // namespace dictmerge::host
