#pragma once

#include <string>

#include "host/buffered_file_services.h"

namespace dictmerge::host {

// The buffered file services on POSIX files in the current directory.
class PosixFileServices final : public BufferedFileServices {
 public:
  // The lock file of a directory that flock cannot lock.
  static constexpr const char* kLockFileName = host::kLockFileName;

  // What the background thread writes a descriptor's data out with:
  // fdatasync, or a stand-in in tests. Returns 0, or -1 with errno set.
  using DataSync = int (*)(int fd);

  PosixFileServices();
  explicit PosixFileServices(DataSync data_sync);
  // The file services on the files of the directory at `directory` instead
  // of the current one. Where it cannot be opened, directory_failure() says
  // why, and the services must not be used.
  explicit PosixFileServices(const std::string& directory);

  // Why the directory given at construction could not be opened, in the
  // system's words; empty when it was opened.
  const std::string& directory_failure() const;

 private:
  std::string directory_failure_;
};

}  // namespace dictmerge::host
