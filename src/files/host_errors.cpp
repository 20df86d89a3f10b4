#include "files/host_errors.h"

#include <cassert>

namespace dictmerge {

using host::HostResult;

// The code for each result (rows) at each step (columns): open_input,
// create, read and other, write_record, write_out, change_name.
//
//   HostResult       open  create  read  write_rec  write_out  change
//   write_protected   70     70     70      70         70        70
//   not_ready         71     71     71      71         71        71
//   media_error       72     72     72      72         72        72
//   not_found         53     67     72      61         72        53
//   disk_full         53     67     72      61         61        72
//   device_error      53     67     72      57         57        72
//   no_file_slot      53     67     72      67         67        72
//   create_refused    53     67     72      61         72        72
//   name_taken        53     67     72      61         72        58
//
// So a file that cannot be opened for reading for any reason but the disk's
// is not found, and one that cannot be created is one too many; a record
// write that fails in a way no write can is taken for a full disk.
ErrorCode error_code_of(HostResult result, FileStep step) {
  assert(result != HostResult::ok);
  switch (result) {
    case HostResult::write_protected:
      return kDiskWriteProtect;
    case HostResult::not_ready:
      return kDiskNotReady;
    case HostResult::media_error:
      return kDiskMediaError;
    default:
      break;
  }
  switch (step) {
    case FileStep::open_input:
      return kFileNotFound;
    case FileStep::create:
      return kTooManyFiles;
    case FileStep::read:
    case FileStep::other:
      return kDiskMediaError;
    case FileStep::change_name:
      if (result == HostResult::name_taken) {
        return kFileAlreadyExists;
      }
      return result == HostResult::not_found ? kFileNotFound : kDiskMediaError;
    case FileStep::write_record:
    case FileStep::write_out:
      switch (result) {
        case HostResult::device_error:
          return kDeviceIoError;
        case HostResult::no_file_slot:
          return kTooManyFiles;
        case HostResult::disk_full:
          return kDiskFull;
        default:
          return step == FileStep::write_record ? kDiskFull : kDiskMediaError;
      }
  }
  return kDiskMediaError;
}

bool is_disk_failure(HostResult result) {
  return result == HostResult::write_protected ||
         result == HostResult::not_ready || result == HostResult::media_error;
}

}  // namespace dictmerge
