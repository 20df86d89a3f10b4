#include "host/win32_system_files.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/buffered_file_services.h"
#include "host/lock_wait.h"
#include "host/win32_errors.h"
#include "host/win32_paths.h"

namespace dictmerge::host {

namespace {

// Every handle lets other handles read, write, rename and delete the file,
// as POSIX descriptors do: a run renames files it has open, and another
// program may read them meanwhile.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a new dictionary takes over from the old one. Read-only
// is not among them: it would keep the next run from deleting the file
// once it is the old backup.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// One transfer of ReadFile or WriteFile at most.
constexpr std::size_t kMostPerCall = 1 << 30;

HANDLE handle_of(SystemHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

SystemHandle system_handle(HANDLE handle) {
  return reinterpret_cast<SystemHandle>(handle);
}

// A plain name in the directory: not empty, no separator, drive or NUL, not
// "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) ==
             std::string_view::npos;
}

// The offset of a transfer as ReadFile and WriteFile take it.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

LockTry try_lock(HANDLE file, bool exclusive) {
  OVERLAPPED overlapped{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                      (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
  if (LockFileEx(file, flags, 0, 1, 0, &overlapped)) {
    return LockTry::taken;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
             ? LockTry::held
             : LockTry::failed;
}

void release_lock(HANDLE file) {
  OVERLAPPED overlapped{};
  UnlockFileEx(file, 0, 1, 0, &overlapped);
}

// The system calls of Windows on the files of one directory.
class Win32SystemFiles final : public SystemFiles {
 public:
  explicit Win32SystemFiles(const std::string& directory) {
    std::wstring given;
    if (!utf16_of(directory.empty() ? "." : directory, given)) {
      failure_ = unconvertible_name_reason();
      return;
    }
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD got =
        size == 0 ? 0
                  : GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) {
      failure_ = words_of_error(GetLastError());
      return;
    }
    full.resize(got);
    HANDLE directory_handle =
        CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool looked =
        directory_handle != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(directory_handle, &info) != 0;
    const DWORD error = GetLastError();
    if (directory_handle != INVALID_HANDLE_VALUE) {
      CloseHandle(directory_handle);
    }
    if (!looked) {
      failure_ = words_of_error(error);
      return;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      failure_ = words_of_error(ERROR_DIRECTORY);
      return;
    }
    // The files named here are on the directory's volume. The volume is
    // taken once, from the directory, as a handle of a file does not give
    // it everywhere.
    volume_ = info.dwVolumeSerialNumber;
    if (full.back() != L'\\' && full.back() != L'/') {
      full += L'\\';
    }
    directory_ = std::move(full);
  }
  ~Win32SystemFiles() override {
    if (lock_ != INVALID_HANDLE_VALUE) {
      CloseHandle(lock_);
    }
  }

  const std::string& directory_failure() const { return failure_; }

  // A byte range lock of the lock file, which is opened to be deleted when
  // its last handle closes: a run that ends in any way leaves no file
  // behind, and nothing that blocks the next run.
  DirectoryLock lock_directory(LockMode mode) override {
    if (const DirectoryLock opened = open_lock_file();
        opened != DirectoryLock::taken) {
      return opened;
    }
    HANDLE file = lock_;
    return directory_lock_of(take_lock(
        mode, [file](bool exclusive) { return try_lock(file, exclusive); },
        [file] { release_lock(file); }));
  }

  HostResult look(std::string_view name, FileLook& out) override {
    return look_at(name, 0, out);
  }

  HostResult look_entry(std::string_view name, FileLook& out) override {
    return look_at(name, FILE_FLAG_OPEN_REPARSE_POINT, out);
  }

  HostResult identify(SystemHandle file, FileLook& out) override {
    if (!look_of(handle_of(file), out)) {
      return host_result_of_error(GetLastError(), SystemStep::other);
    }
    return HostResult::ok;
  }

  HostResult open_reading(std::string_view name, SystemHandle& out,
                          FileLook& look) override {
    std::wstring path;
    if (const HostResult named = path_of(name, path); named != HostResult::ok) {
      return named;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A directory opened as a file is refused as a file that may not be
      // read would be; its attributes tell the two apart.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (error == ERROR_ACCESS_DENIED &&
          attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return refused_as_missing("Is a directory");
      }
      return host_result_of_error(error, SystemStep::open_existing);
    }
    if (!look_of(file, look)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return host_result_of_error(error, SystemStep::open_existing);
    }
    if (!look.regular) {  // a pipe or device may never end
      CloseHandle(file);
      return refused_as_missing("Not a regular file");
    }
    out = system_handle(file);
    return HostResult::ok;
  }

  // CREATE_NEW refuses any entry of the name; a reparse point of that name
  // is never followed.
  HostResult create(std::string_view name, SystemHandle& out,
                    FileLook& look) override {
    std::wstring path;
    if (const HostResult named = path_of(name, path); named != HostResult::ok) {
      return named;
    }
    HANDLE file = CreateFileW(
        path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return host_result_of_error(GetLastError(), SystemStep::create_empty);
    }
    if (!look_of(file, look)) {
      // The file this call made a moment ago goes again: the caller never
      // learns of it.
      const DWORD error = GetLastError();
      CloseHandle(file);
      DeleteFileW(path.c_str());
      return host_result_of_error(error, SystemStep::create_empty);
    }
    if (!look.regular) {
      CloseHandle(file);
      return HostResult::create_refused;
    }
    out = system_handle(file);
    return HostResult::ok;
  }

  HostResult read_at(SystemHandle file, std::uint8_t* data, std::size_t size,
                     std::uint64_t offset, std::size_t& done) override {
    done = 0;
    while (done < size) {
      OVERLAPPED overlapped = at_offset(offset + done);
      DWORD got = 0;
      if (!ReadFile(handle_of(file), data + done,
                    static_cast<DWORD>(std::min(size - done, kMostPerCall)),
                    &got, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) {
          break;
        }
        return host_result_of_error(error, SystemStep::read_record);
      }
      if (got == 0) {
        break;
      }
      done += got;
    }
    return HostResult::ok;
  }

  HostResult write_at(SystemHandle file, const std::uint8_t* data,
                      std::size_t size, std::uint64_t offset,
                      std::size_t& done) override {
    done = 0;
    while (done < size) {
      OVERLAPPED overlapped = at_offset(offset + done);
      DWORD put = 0;
      if (!WriteFile(handle_of(file), data + done,
                     static_cast<DWORD>(std::min(size - done, kMostPerCall)),
                     &put, &overlapped)) {
        return host_result_of_error(GetLastError(), SystemStep::write_record);
      }
      if (put == 0) {  // no progress and no reason: nothing fits
        return host_result_of_error(ERROR_DISK_FULL, SystemStep::write_record);
      }
      done += put;
    }
    return HostResult::ok;
  }

  bool size_of(SystemHandle file, std::uint64_t& out) override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(file), &size)) {
      return false;
    }
    out = static_cast<std::uint64_t>(size.QuadPart);
    return true;
  }

  bool cut(SystemHandle file, std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end,
                                      sizeof end) != 0;
  }

  bool reserve(SystemHandle file, std::uint64_t size) override {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle_of(file), FileAllocationInfo,
                                      &room, sizeof room) != 0;
  }

  SystemError sync_data(SystemHandle file) override {
    return FlushFileBuffers(handle_of(file))
               ? 0
               : static_cast<SystemError>(GetLastError());
  }

  // ERROR_INVALID_FUNCTION: the device has nothing to write out.
  HostResult result_of_sync(SystemError error) override {
    if (error == ERROR_INVALID_FUNCTION) {
      return HostResult::ok;
    }
    return host_result_of_error(static_cast<DWORD>(error),
                                SystemStep::write_record);
  }

  // A handle open for reading has written nothing, and FlushFileBuffers
  // needs one open for writing.
  HostResult write_out(SystemHandle file, bool output) override {
    if (!output) {
      return HostResult::ok;
    }
    if (const SystemError error = sync_data(file); error != 0) {
      return result_of_sync(error);
    }
    return HostResult::ok;
  }

  HostResult close(SystemHandle file, bool output) override {
    if (!CloseHandle(handle_of(file))) {
      return host_result_of_error(GetLastError(), output
                                                      ? SystemStep::write_record
                                                      : SystemStep::other);
    }
    return HostResult::ok;
  }

  HostResult remove(std::string_view name) override {
    std::wstring path;
    if (const HostResult named = path_of(name, path); named != HostResult::ok) {
      return named;
    }
    if (!DeleteFileW(path.c_str())) {
      return host_result_of_error(GetLastError(), SystemStep::other);
    }
    return HostResult::ok;
  }

  // A delete refused for the read-only attribute alone is tried again
  // without it; should that fail too, the attribute is put back.
  HostResult remove_own(std::string_view name) override {
    std::wstring path;
    if (const HostResult named = path_of(name, path); named != HostResult::ok) {
      return named;
    }
    if (DeleteFileW(path.c_str())) {
      return HostResult::ok;
    }
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    constexpr DWORD kNotPlainFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & kNotPlainFile) != 0) {
      return host_result_of_error(error, SystemStep::other);
    }
    // The attributes that SetFileAttributes takes; the others stay anyway.
    constexpr DWORD kSettable =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
        FILE_ATTRIBUTE_TEMPORARY;
    const DWORD marked = attributes & kSettable;
    const DWORD unmarked = marked & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!SetFileAttributesW(path.c_str(),
                            unmarked == 0 ? FILE_ATTRIBUTE_NORMAL : unmarked)) {
      return host_result_of_error(error, SystemStep::other);
    }
    if (DeleteFileW(path.c_str())) {
      return HostResult::ok;
    }
    const DWORD second = GetLastError();
    SetFileAttributesW(path.c_str(), marked);
    return host_result_of_error(second, SystemStep::other);
  }

  // The new name is written to the device before the call returns.
  HostResult rename(std::string_view from, std::string_view to) override {
    return move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  HostResult rename_no_replace(std::string_view from,
                               std::string_view to) override {
    return move(from, to, MOVEFILE_WRITE_THROUGH);
  }

  // The attributes of kKeptAttributes; access lists stay as the new file
  // was given them by its directory.
  HostResult copy_attributes(SystemHandle from, SystemHandle to) override {
    BY_HANDLE_FILE_INFORMATION source{};
    BY_HANDLE_FILE_INFORMATION target{};
    if (!GetFileInformationByHandle(handle_of(from), &source) ||
        !GetFileInformationByHandle(handle_of(to), &target)) {
      return host_result_of_error(GetLastError(), SystemStep::write_record);
    }
    const DWORD kept = source.dwFileAttributes & kKeptAttributes;
    if ((target.dwFileAttributes & kKeptAttributes) == kept) {
      return HostResult::ok;
    }
    FILE_BASIC_INFO basic{};  // times of 0 are left as they are
    basic.FileAttributes =
        (target.dwFileAttributes & ~kKeptAttributes & ~FILE_ATTRIBUTE_NORMAL) |
        kept;
    if (basic.FileAttributes == 0) {
      basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!SetFileInformationByHandle(handle_of(to), FileBasicInfo, &basic,
                                    sizeof basic)) {
      return host_result_of_error(GetLastError(), SystemStep::write_record);
    }
    return HostResult::ok;
  }

  // Each rename writes the directory through already; a directory cannot
  // be flushed on its own.
  HostResult write_out_directory() override { return HostResult::ok; }

  std::string reason_of(HostResult result) const override {
    std::string reason = reason_of_last_error(result);
    return reason.empty() ? std::string(describe(result)) : reason;
  }

 private:
  // What the open handle is: its kind and file index on the directory's
  // volume; its attributes go to `attributes` where it is given. A handle
  // of something other than a disk file that gives no file information (a
  // FIFO under wine) is no regular file and no other name's file.
  bool look_of(HANDLE handle, FileLook& out, DWORD* attributes = nullptr) {
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
      if (type == FILE_TYPE_DISK) {
        return false;
      }
      out = FileLook{false, volume_, kNoFileIndex - unopened_++};
      out.kind = type == FILE_TYPE_PIPE ? EntryKind::fifo : EntryKind::other;
      if (attributes != nullptr) {
        *attributes = 0;
      }
      return true;
    }
    if (attributes != nullptr) {
      *attributes = info.dwFileAttributes;
    }
    out = FileLook{is_regular_file(info.dwFileAttributes, type), volume_,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                       info.nFileIndexLow};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      out.kind = EntryKind::link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      out.kind = EntryKind::directory;
    } else if (type == FILE_TYPE_PIPE) {
      out.kind = EntryKind::fifo;
    } else if (!out.regular) {
      out.kind = EntryKind::other;
    }
    return true;
  }

  // The full path of a name in the directory. A name that is not plain is
  // not_found, and so is one that is not UTF-8, for a reason that says so:
  // no other name is ever opened in its place.
  HostResult path_of(std::string_view name, std::wstring& out) const {
    if (!is_plain_name(name)) {
      return HostResult::not_found;
    }
    std::wstring wide_name;
    if (!utf16_of(name, wide_name)) {
      return refused_as_missing(unconvertible_name_reason());
    }
    out = directory_ + wide_name;
    return HostResult::ok;
  }

  // Looks at the name through a handle that reads nothing, so that no
  // sharing of another program's handle refuses it; `flags` decide whether
  // a reparse point is followed. A directory is no file to look at when
  // followed, as on POSIX.
  HostResult look_at(std::string_view name, DWORD flags, FileLook& out) {
    std::wstring path;
    if (const HostResult named = path_of(name, path); named != HostResult::ok) {
      return named;
    }
    HANDLE file =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return host_result_of_error(GetLastError(), SystemStep::open_existing);
    }
    DWORD attributes = 0;
    const bool looked = look_of(file, out, &attributes);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!looked) {
      return host_result_of_error(error, SystemStep::open_existing);
    }
    if (flags == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return refused_as_missing("Is a directory");
    }
    return HostResult::ok;
  }

  HostResult move(std::string_view from, std::string_view to, DWORD flags) {
    std::wstring from_path;
    std::wstring to_path;
    if (const HostResult named = path_of(from, from_path);
        named != HostResult::ok) {
      return named;
    }
    if (const HostResult named = path_of(to, to_path);
        named != HostResult::ok) {
      return named;
    }
    if (!MoveFileExW(from_path.c_str(), to_path.c_str(), flags)) {
      const DWORD error = GetLastError();
      if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 &&
          (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        return HostResult::name_taken;
      }
      return host_result_of_error(error, SystemStep::other);
    }
    return HostResult::ok;
  }

  // What the entry under the lock file's name is, looked at through a
  // handle that neither follows a link nor can delete it.
  enum class LockEntry {
    usable,      // none, or a file that the lock file's open decides on
    in_the_way,  // a directory, link, device or FIFO
    read_only,   // a file that can never be opened for writing
  };
  LockEntry look_at_lock_entry(const std::wstring& path) {
    HANDLE file = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return LockEntry::usable;
    }
    FileLook look;
    DWORD attributes = 0;
    const bool looked = look_of(file, look, &attributes);
    CloseHandle(file);
    if (!looked) {
      return LockEntry::usable;
    }
    if (!look.regular) {
      return LockEntry::in_the_way;
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? LockEntry::read_only
                                                       : LockEntry::usable;
  }

  // Opens the lock file, making it when it is missing; taken when it is
  // open. An entry of the name that is no lock file is reported at once,
  // and is never opened to be deleted. A lock file that is there but cannot
  // be opened is one whose last holder has just closed it while another
  // process still has it open: that one is the holder now, or lets it go
  // soon, and is waited for a few seconds.
  DirectoryLock open_lock_file() {
    if (lock_ != INVALID_HANDLE_VALUE) {
      return DirectoryLock::taken;
    }
    std::wstring path;
    if (path_of(kLockFileName, path) != HostResult::ok) {
      return DirectoryLock::unavailable;
    }
    const auto deadline = std::chrono::steady_clock::now() + kCheckWait;
    for (;;) {
      switch (look_at_lock_entry(path)) {
        case LockEntry::in_the_way:
          return DirectoryLock::entry_in_the_way;
        case LockEntry::read_only:
          return DirectoryLock::unavailable;
        case LockEntry::usable:
          break;
      }
      lock_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE |
                              FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr);
      if (lock_ != INVALID_HANDLE_VALUE) {
        return DirectoryLock::taken;
      }
      const DWORD error = GetLastError();
      const bool there =
          GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (error != ERROR_ACCESS_DENIED || !there) {
        return DirectoryLock::unavailable;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return DirectoryLock::held_elsewhere;
      }
      std::this_thread::sleep_for(kCheckPoll);
    }
  }

  std::wstring directory_;  // a full path, ending in a separator
  std::uint64_t volume_ = 0;
  // The file indexes given to what gives none: counted down from one that
  // no volume gives a file.
  static constexpr std::uint64_t kNoFileIndex = ~std::uint64_t{0};
  std::uint64_t unopened_ = 0;
  std::string failure_;
  HANDLE lock_ = INVALID_HANDLE_VALUE;
};

}  // namespace

bool is_regular_file(unsigned long attributes, unsigned long file_type) {
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY |
                                FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE;
  return file_type == FILE_TYPE_DISK && (attributes & kNotRegular) == 0;
}

std::unique_ptr<SystemFiles> make_win32_system_files(
    const std::string& directory, std::string* failure) {
  auto system = std::make_unique<Win32SystemFiles>(directory);
  if (failure != nullptr) {
    *failure = system->directory_failure();
  }
  return system;
}

std::unique_ptr<FileServices> make_system_file_services(
    const std::string& directory, std::string* failure) {
  return std::make_unique<BufferedFileServices>(
      make_win32_system_files(directory, failure));
}

}  // namespace dictmerge::host
