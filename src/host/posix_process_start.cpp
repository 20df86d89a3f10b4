#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/process_start.h"

namespace dictmerge::host {

namespace {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later can take the console's descriptor and receive its
// text.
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

}  // namespace

// The arguments are the bytes of the names already.
void take_arguments(int& /*argc*/, char**& /*argv*/) {}

std::string enter_directory(const std::string& directory) {
  return ::chdir(directory.c_str()) == 0 ? std::string()
                                         : std::string(std::strerror(errno));
}

void start_process(bool merge_run) {
  if (merge_run) {
    signal(SIGINT, SIG_IGN);
  }
  keep_standard_descriptors_open();
  if (merge_run) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  }
}

}  // namespace dictmerge::host
