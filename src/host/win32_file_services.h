#pragma once

#include <memory>
#include <string>

#include "host/buffered_file_services.h"
#include "host/system_files.h"

namespace dictmerge::host {

// Whether a file of these attributes (GetFileAttributes) and this type
// (GetFileType) is a regular file: a file on a disk, no directory, device
// or reparse point (a symbolic link or a junction).
bool is_regular_file(unsigned long attributes, unsigned long file_type);

// The system calls of Windows on the files of the directory at `directory`,
// taken as a full path at once, so that a later change of the current
// directory moves nothing.
std::unique_ptr<SystemFiles> make_win32_system_files(
    const std::string& directory);

// The buffered file services on Windows files in the current directory.
// The lock of a directory is a lock file in it that is deleted when the
// last handle of it closes, however the process ends. Files are written
// out with FlushFileBuffers, and renamed with write-through.
class Win32FileServices final : public BufferedFileServices {
 public:
  static constexpr const char* kLockFileName = host::kLockFileName;

  Win32FileServices();
  // The file services on the files of the directory at `directory`; where
  // it cannot be used, directory_failure() says why, and the services must
  // not be used.
  explicit Win32FileServices(const std::string& directory);

  const std::string& directory_failure() const { return directory_failure_; }

 private:
  std::string directory_failure_;
};

}  // namespace dictmerge::host
