#include "host/posix_errors.h"

#include <cerrno>
#include <cstring>

namespace dictmerge::host {

// errno                          step                       HostResult
// -----------------------------  -------------------------  ---------------
// ENOENT                         open_existing, other       not_found
// ENOENT                         create_empty               create_refused
// ENOENT                         read_record, write_record  media_error
// EROFS, EACCES, EPERM           any                        write_protected
// ENXIO, ENODEV, ENOMEDIUM       any                        not_ready
// ENOSPC, EDQUOT, EFBIG          write_record               disk_full
// EIO                            write_record               device_error
// EIO                            any other                  media_error
// any other value                create_empty               create_refused
// any other value                any other                  media_error
//
// So a create that fails for want of space, of a descriptor or of a
// directory entry (ENOSPC, EMFILE, ENFILE, ENAMETOOLONG, EEXIST...) is
// refused like a create in a full directory, and a device that goes away
// reads as a drive that is not ready.
namespace {

// The table above; it notes nothing.
HostResult result_of_errno(SystemError error, SystemStep step) {
  switch (error) {
    case ENOENT:
      if (step == SystemStep::open_existing || step == SystemStep::other) {
        return HostResult::not_found;
      }
      break;
    case EROFS:
    case EACCES:
    case EPERM:
      return HostResult::write_protected;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return HostResult::not_ready;
    case EIO:
      return step == SystemStep::write_record ? HostResult::device_error
                                              : HostResult::media_error;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (step == SystemStep::write_record) {
        return HostResult::disk_full;
      }
      break;
    default:
      break;
  }
  return step == SystemStep::create_empty ? HostResult::create_refused
                                          : HostResult::media_error;
}

std::string words_of_errno(SystemError error) {
  return std::strerror(static_cast<int>(error));
}

}  // namespace

HostResult host_result_of_errno(int error, SystemStep step) {
  note_error(error);
  return result_of_errno(error, step);
}

std::string reason_of_last_errno(HostResult result) {
  return reason_of_noted(result, result_of_errno, words_of_errno);
}

}  // namespace dictmerge::host
