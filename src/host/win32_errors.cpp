#include "host/win32_errors.h"

#include <windows.h>

#include <string>

// A quota that a write would pass; not in every set of headers.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace dictmerge::host {

// GetLastError                   step                       HostResult
// -----------------------------  -------------------------  ---------------
// FILE_NOT_FOUND, PATH_NOT_FOUND open_existing, other       not_found
// FILE_NOT_FOUND, PATH_NOT_FOUND create_empty               create_refused
// FILE_NOT_FOUND, PATH_NOT_FOUND read_record, write_record  media_error
// ACCESS_DENIED, WRITE_PROTECT,  any                        write_protected
//   SHARING_VIOLATION,
//   LOCK_VIOLATION
// NOT_READY, DEV_NOT_EXIST,      any                        not_ready
//   BAD_NETPATH, NETNAME_DELETED
// DISK_FULL, HANDLE_DISK_FULL,   write_record               disk_full
//   DISK_QUOTA_EXCEEDED,
//   FILE_TOO_LARGE
// CRC, IO_DEVICE, GEN_FAILURE,   write_record               device_error
//   SEEK, SECTOR_NOT_FOUND,
//   READ_FAULT, WRITE_FAULT
// the same                       any other                  media_error
// any other value                create_empty               create_refused
// any other value                any other                  media_error
//
// So a file that another program holds open without sharing it reads as a
// write-protected one, and a create refused for want of space or of a
// handle is refused like a create in a full directory.
namespace {

HostResult result_of_error(SystemError error, SystemStep step) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      if (step == SystemStep::open_existing || step == SystemStep::other) {
        return HostResult::not_found;
      }
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return HostResult::write_protected;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
      return HostResult::not_ready;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return step == SystemStep::write_record ? HostResult::device_error
                                              : HostResult::media_error;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
    case ERROR_FILE_TOO_LARGE:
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

}  // namespace

std::string words_of_error(unsigned long error) {
  char* text = nullptr;
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                        FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(error), 0,
                                    reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = size > 0 ? std::string(text, size) : std::string();
  LocalFree(text);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' ||
                            words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "Windows error " + std::to_string(error) : words;
}

namespace {

// The system's message for a noted code.
std::string words_of_code(SystemError error) {
  return words_of_error(static_cast<unsigned long>(error));
}

}  // namespace

HostResult host_result_of_error(unsigned long error, SystemStep step) {
  note_error(static_cast<SystemError>(error));
  return result_of_error(static_cast<SystemError>(error), step);
}

std::string reason_of_last_error(HostResult result) {
  return reason_of_noted(result, result_of_error, words_of_code);
}

}  // namespace dictmerge::host
