#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_services.h"

namespace dictmerge::host {

// A file open in the system: a descriptor or a handle.
using SystemHandle = std::intptr_t;

// The system's code of a failure (errno, or the last error of a Windows
// call); 0 for none.
using SystemError = long;

// The calls of the operating system that the buffered file services are
// built on, one call per transfer. Names are plain names in the directory
// the services were made for. Calls report what happened, with the
// platform's failure mapped to a HostResult at the step of the call; they
// never raise. Only sync_data may be called off the main thread.
class SystemFiles {
 public:
  virtual ~SystemFiles() = default;

  // As FileServices::lock_directory.
  virtual DirectoryLock lock_directory(LockMode mode) = 0;
  // As FileServices::look and look_entry.
  virtual HostResult look(std::string_view name, FileLook& out) = 0;
  virtual HostResult look_entry(std::string_view name, FileLook& out) = 0;
  // What the open file is.
  virtual HostResult identify(SystemHandle file, FileLook& out) = 0;
  // Opens an existing regular file for reading, without waiting, and gives
  // what it is. Anything else of that name is not_found.
  virtual HostResult open_reading(std::string_view name, SystemHandle& out,
                                  FileLook& look) = 0;
  // Creates a new empty regular file for writing, as
  // FileServices::create_empty, and gives what it is.
  virtual HostResult create(std::string_view name, SystemHandle& out,
                            FileLook& look) = 0;
  // Reads up to `size` bytes at `offset`, retrying short reads; `done` is
  // what came. Ok at the end of the file; a failure keeps the bytes before
  // it in `done`.
  virtual HostResult read_at(SystemHandle file, std::uint8_t* data,
                             std::size_t size, std::uint64_t offset,
                             std::size_t& done) = 0;
  // Writes `size` bytes at `offset`, retrying short writes; `done` is what
  // went before a failure.
  virtual HostResult write_at(SystemHandle file, const std::uint8_t* data,
                              std::size_t size, std::uint64_t offset,
                              std::size_t& done) = 0;
  // The size of the file; false when it cannot be had.
  virtual bool size_of(SystemHandle file, std::uint64_t& out) = 0;
  // Cuts the file to `size` bytes; false when refused. Neither this nor
  // size_of touches the failure that a later reason_of gives words for.
  virtual bool cut(SystemHandle file, std::uint64_t size) = 0;
  // Sets aside room for the file's first `size` bytes, its size unchanged;
  // false where the system cannot, or has not the room.
  virtual bool reserve(SystemHandle /*file*/, std::uint64_t /*size*/) {
    return false;
  }
  // Writes the file's data out to the device while records are still
  // coming; called off the main thread. Gives 0 or the system's code.
  virtual SystemError sync_data(SystemHandle file) = 0;
  // The result of a code that sync_data gave, mapped on the main thread:
  // ok where the file has nothing that can be written out.
  virtual HostResult result_of_sync(SystemError error) = 0;
  // Writes the file out to the device at its end: what a write may have
  // taken from its attributes is given back, then its data and size go.
  virtual HostResult write_out(SystemHandle file, bool output) = 0;
  // Closes the handle; a late failure of a file open for writing is
  // reported as a write's.
  virtual HostResult close(SystemHandle file, bool output) = 0;
  // As the FileServices calls of the same names.
  virtual HostResult remove(std::string_view name) = 0;
  // As FileServices::remove_own.
  virtual HostResult remove_own(std::string_view name) { return remove(name); }
  virtual HostResult rename(std::string_view from, std::string_view to) = 0;
  virtual HostResult rename_no_replace(std::string_view from,
                                       std::string_view to) = 0;
  // As FileServices::exchange.
  virtual HostResult exchange(std::string_view /*a*/, std::string_view /*b*/,
                              bool& done) {
    done = false;
    return HostResult::ok;
  }
  virtual HostResult copy_attributes(SystemHandle from, SystemHandle to) = 0;
  virtual HostResult write_out_directory() = 0;
  virtual std::string reason_of(HostResult result) const = 0;
};

}  // namespace dictmerge::host
