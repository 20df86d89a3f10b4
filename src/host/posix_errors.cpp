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

thread_local int last_errno = 0;
thread_local const char* last_refusal = nullptr;

}  // namespace

HostResult host_result_of_errno(int error, PosixStep step) {
  last_errno = error;
  last_refusal = nullptr;
  switch (error) {
    case ENOENT:
      if (step == PosixStep::open_existing || step == PosixStep::other) {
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
      return step == PosixStep::write_record ? HostResult::device_error
                                             : HostResult::media_error;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (step == PosixStep::write_record) {
        return HostResult::disk_full;
      }
      break;
    default:
      break;
  }
  return step == PosixStep::create_empty ? HostResult::create_refused
                                         : HostResult::media_error;
}

HostResult refused_as_missing(const char* reason) {
  last_errno = 0;
  last_refusal = reason;
  return HostResult::not_found;
}

std::string reason_of_last_errno(HostResult result) {
  if (last_refusal != nullptr) {
    return result == HostResult::not_found ? last_refusal : "";
  }
  const int error = last_errno;
  if (error == 0) {
    return {};
  }
  for (const PosixStep step :
       {PosixStep::open_existing, PosixStep::create_empty,
        PosixStep::read_record, PosixStep::write_record, PosixStep::other}) {
    if (host_result_of_errno(error, step) == result) {
      return std::strerror(error);
    }
  }
  return {};
}

}  // namespace dictmerge::host
