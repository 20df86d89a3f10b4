#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dictmerge::host {

inline constexpr std::size_t kRecordSize = 128;
using Record = std::array<std::uint8_t, kRecordSize>;
using FileId = int;

// What a file service call reports. The files subsystem turns a result other
// than `ok` into an error code at the failing operation.
enum class HostResult {
  ok,
  not_found,        // no file of that name
  write_protected,  // the medium refuses changes (70 "Disk Write Protect")
  not_ready,        // the device is not there (71 "Disk not Ready")
  media_error,      // any other failure of the device (72 "Disk Media Error")
  disk_full,        // a record write refused for lack of space (61)
  device_error,     // a record write failed on the device (57)
  no_file_slot,     // a record write refused for want of a file slot (67)
  create_refused,   // a file cannot be created (67 "Too many files")
  name_taken,       // a rename that must not replace found the new name taken
};

// The usual words for a result, where the platform has none of its own.
constexpr std::string_view describe(HostResult result) {
  switch (result) {
    case HostResult::ok:
      return "Success";
    case HostResult::not_found:
      return "No such file or directory";
    case HostResult::write_protected:
      return "Permission denied";
    case HostResult::not_ready:
      return "No such device";
    case HostResult::media_error:
    case HostResult::device_error:
      return "Input/output error";
    case HostResult::disk_full:
      return "No space left on device";
    case HostResult::no_file_slot:
      return "Too many open files";
    case HostResult::create_refused:
      return "The file cannot be created";
    case HostResult::name_taken:
      return "File exists";
  }
  return "Unknown error";
}

// What a look at a name found: a file, which kind, and which one. Two names
// of one file (a hard link, or a symbolic link followed) have the same
// device and inode.
enum class EntryKind : std::uint8_t { file, directory, fifo, link, other };

struct FileLook {
  bool regular = false;  // a regular file, not a FIFO, device or directory
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  EntryKind kind = EntryKind::file;
  // Another user's entry in a directory where only an entry's owner may
  // rename or delete it (the sticky bit): this process can do neither.
  bool held_by_other = false;

  bool same_file(const FileLook& other) const {
    return device == other.device && inode == other.inode;
  }
};

// How the directory is locked: a run excludes everyone, checks share it.
enum class LockMode { exclusive, shared };

// What an attempt to lock the directory came to.
enum class DirectoryLock {
  taken,             // this process holds it until it ends
  held_elsewhere,    // another process holds it
  unavailable,       // the file system or the directory cannot be locked
  entry_in_the_way,  // the lock file's name holds no regular file (a
                     // directory, a FIFO, a link): nothing can be locked
};

// The file that a host locks where the directory itself cannot be locked.
inline constexpr char kLockFileName[] = "dictiona.lck";

// What the files subsystem needs from the platform, a 128-byte record at a
// time. Names are plain names in the current directory. Calls report what
// happened; they never raise.
class FileServices {
 public:
  virtual ~FileServices() = default;

  // Takes the lock of the current directory that keeps a run apart from
  // other runs and from checks: exclusive for a run, shared for a check. It
  // is held until the process ends, however it ends. An exclusive lock held
  // by checks only is waited for, a few seconds at most. Where the
  // directory itself cannot be locked, a lock file of the host's own in it
  // is locked instead; that file may stay behind. Not a file call.
  virtual DirectoryLock lock_directory(LockMode mode) = 0;
  // Looks at the file of that name, following symbolic links, as a test for
  // it would: not_found when there is none, else what it is.
  virtual HostResult look(std::string_view name, FileLook& out) = 0;
  // Looks at the entry of that name itself: a symbolic link is not
  // followed, and is not regular.
  virtual HostResult look_entry(std::string_view name, FileLook& out) = 0;
  // What the open file is, whatever name it has now.
  virtual HostResult identify(FileId file, FileLook& out) = 0;
  // Opens an existing regular file for reading. Anything else of that name
  // (a FIFO, device or directory) is not_found, and opening it never waits.
  virtual HostResult open_existing(std::string_view name, FileId& out) = 0;
  // Creates a new empty regular file of that name that only this process
  // can read or write, opened for writing records. Any entry of that name
  // that is there already (a file, a symbolic link, a FIFO) makes the
  // create fail: nothing is ever written into a file this call did not
  // make.
  virtual HostResult create_empty(std::string_view name, FileId& out) = 0;
  // Closes the file. For a file opened for writing, records not yet on the
  // device are written first, and a failure to do so is reported here.
  virtual HostResult close(FileId file) = 0;
  // Deletes the file of that name.
  virtual HostResult remove(std::string_view name) = 0;
  // Deletes a file that the program itself set aside, which may carry a
  // read-only mark it took from the dictionary: where the platform will not
  // delete a file so marked, the mark goes first.
  virtual HostResult remove_own(std::string_view name) { return remove(name); }
  // Gives the file `from` the name `to` in one step; a file named `to` is
  // replaced. Only for putting a finished file in place.
  virtual HostResult rename(std::string_view from, std::string_view to) = 0;
  // Gives the file `from` the name `to` only while no entry is named `to`:
  // name_taken when one is, and nothing changes.
  virtual HostResult rename_no_replace(std::string_view from,
                                       std::string_view to) = 0;
  // Swaps the files of the names `a` and `b` in one step: each name then
  // holds the file the other held. Where the platform or the file system
  // has no such step, `done` is false, nothing changed and the result is
  // ok; a failure leaves both names as they were.
  virtual HostResult exchange(std::string_view /*a*/, std::string_view /*b*/,
                              bool& done) {
    done = false;
    return HostResult::ok;
  }
  // Gives the file open for writing as `to` the permission bits, owner,
  // group and extended attributes (access lists among them) of the file
  // open as `from`, as far as this process may set them. What it may not
  // set is passed over, as a copy that keeps them would; the set-user and
  // set-group bits are then dropped.
  virtual HostResult copy_attributes(FileId from, FileId to) = 0;
  // Reads record k, the file's bytes 128k to 128k+127, into out[0, got).
  // The bytes of `out` from `got` on are left as they were; got is 0 at or
  // beyond the end of the file. A failed read leaves all of `out` as it was.
  virtual HostResult read_record(FileId file, std::uint32_t k, Record& out,
                                 std::size_t& got) = 0;
  // The bytes of records k, k+1, ... of a file open for reading, as far as
  // the host holds them in memory already: whole records, each as
  // read_record would give it with no transfer and no failure. Empty when it
  // holds none, and for a file open under another id as well. The view
  // lasts until the next read_record or close of the file.
  virtual std::span<const std::uint8_t> records_at_hand(FileId /*file*/,
                                                        std::uint32_t /*k*/) {
    return {};
  }
  // Writes record k at offset 128k, extending the file to the end of it. A
  // failure may also be reported by a later write, write_out or close.
  virtual HostResult write_record(FileId file, std::uint32_t k,
                                  const Record& record) = 0;
  // The positional calls, for work split over threads: each may run on
  // several threads at once, beside the others, while the file's record
  // calls, close and write_out do not run. A host without them gives
  // media_error.
  // Reads up to out.size() bytes at byte `offset` of a file open for
  // reading; `got` is what came, less at the end of the file.
  virtual HostResult read_at(FileId /*file*/, std::uint64_t /*offset*/,
                             std::span<std::uint8_t> /*out*/,
                             std::size_t& got) {
    got = 0;
    return HostResult::media_error;
  }
  // Writes the bytes at byte `offset` of a file open for writing, extending
  // it; ranges written at once on several threads must not overlap.
  virtual HostResult write_at(FileId /*file*/, std::uint64_t /*offset*/,
                              std::span<const std::uint8_t> /*bytes*/) {
    return HostResult::media_error;
  }
  // The size in bytes of an open file, its waiting records counted.
  virtual HostResult size_of(FileId /*file*/, std::uint64_t& size) {
    size = 0;
    return HostResult::media_error;
  }
  // Cuts a file open for writing to `size` bytes, after its waiting
  // records have gone to it.
  virtual HostResult cut(FileId /*file*/, std::uint64_t /*size*/) {
    return HostResult::media_error;
  }
  // Sets aside room on the device for the first `size` bytes of a file
  // open for writing, its size unchanged, so that bytes written at later
  // offsets first take none of the room its earlier bytes need. Where the
  // room cannot be had or set aside, none is kept and the result is not ok.
  virtual HostResult reserve(FileId /*file*/, std::uint64_t /*size*/) {
    return HostResult::media_error;
  }
  // Writes the file's data out to the storage device (fsync).
  virtual HostResult write_out(FileId file) = 0;
  // Writes the current directory's entries out to the storage device.
  virtual HostResult write_out_directory() = 0;

  // The system's words for `result`, which the last call that failed gave:
  // its own reason where the platform has one, else describe(result).
  virtual std::string reason_of(HostResult result) const {
    return std::string(describe(result));
  }
};

// The file services of the platform the program is built for: the
// buffered services (BufferedFileServices) over its system calls, on the
// files of the directory at `directory`. Where that directory cannot be
// opened, `failure` (when given) says why in the system's words, and the
// services must not be used; else it is left empty.
std::unique_ptr<FileServices> make_system_file_services(
    const std::string& directory = ".", std::string* failure = nullptr);

}  // namespace dictmerge::host
