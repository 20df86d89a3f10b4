#include "host/posix_system_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/buffered_file_services.h"
#include "host/lock_wait.h"
#include "host/posix_errors.h"

namespace dictmerge::host {

namespace {

// A plain name in the directory: not empty, no '/', no NUL, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) ==
             std::string_view::npos;
}

// Makes the call until it is not interrupted; gives 0 or the errno of its
// failure.
template <typename Call>
int errno_of(Call call) {
  while (call() != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Calls `sync` on the descriptor until it is not interrupted; gives 0 or the
// errno of its failure.
int sync_retried(int (*sync)(int), int fd) {
  while (sync(fd) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Reads up to `size` bytes at `offset`, retrying interruptions and short
// reads. Returns the bytes read; `error` is the errno that stopped it, or 0
// at the end of the file or when all came.
std::size_t read_fully(int fd, std::uint8_t* data, std::size_t size,
                       std::uint64_t offset, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return done;
}

// Writes `size` bytes at `offset`, retrying interruptions and short
// writes. Returns the bytes written; `error` is the errno that stopped it,
// or 0 when all went.
std::size_t write_fully(int fd, const std::uint8_t* data, std::size_t size,
                        std::uint64_t offset, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      error = ENOSPC;  // no progress and no reason: nothing fits
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return done;
}

// fsync, where EINVAL means the object has nothing that can be written out.
int sync_fd(int fd) {
  const int error = sync_retried(::fsync, fd);
  return error == EINVAL ? 0 : error;
}

LockTry try_flock(int fd, bool exclusive) {
  while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return LockTry::held;
    }
    if (errno != EINTR) {
      return LockTry::failed;  // ENOLCK, EOPNOTSUPP, EBADF and the like
    }
  }
  return LockTry::taken;
}

void release_flock(int fd) {
  ::flock(fd, LOCK_UN);
}

// A record lock of the whole file.
int set_record_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock);
}

LockTry try_record_lock(int fd, bool exclusive) {
  while (set_record_lock(fd, exclusive ? F_WRLCK : F_RDLCK) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return LockTry::held;
    }
    if (errno != EINTR) {
      return LockTry::failed;
    }
  }
  return LockTry::taken;
}

void release_record_lock(int fd) {
  set_record_lock(fd, F_UNLCK);
}

// The extended attribute that holds a file's access list.
constexpr char kAccessListAttribute[] = "system.posix_acl_access";

bool unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

// An attribute this process may not read or set, or the file system cannot
// keep: a copy passes it over.
bool passed_over(int error) {
  return error == EPERM || error == EACCES || unsupported(error);
}

// Reads into `out` what `get(data, size)` gives, as the extended attribute
// calls do: the size first, then the bytes, and again when they grew in
// between (ERANGE). Gives 0 or the errno of the failure.
template <typename Get>
int read_sized(Get get, std::vector<char>& out) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    out.resize(static_cast<std::size_t>(size));
    if (size == 0) {
      return 0;
    }
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE && errno != EINTR) {
      return errno;
    }
  }
}

// Gives `to` the extended attributes of `from` that this process may read
// and set. An access list that `to` was given by a default one of the
// directory is taken off when `from` has none. Gives 0 or the errno of the
// failure.
int copy_extended_attributes(int from, int to) {
  std::vector<char> names;
  if (const int error = read_sized(
          [from](char* data, std::size_t size) {
            return ::flistxattr(from, data, size);
          },
          names);
      error != 0) {
    return unsupported(error) ? 0 : error;
  }
  bool access_list = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* const name = names.data() + at;
    at += std::strlen(name) + 1;
    if (*name == '\0') {
      continue;
    }
    access_list = access_list || std::strcmp(name, kAccessListAttribute) == 0;
    int error = read_sized(
        [from, name](char* data, std::size_t size) {
          return ::fgetxattr(from, name, data, size);
        },
        value);
    if (error == 0) {
      error = errno_of(
          [&] { return ::fsetxattr(to, name, value.data(), value.size(), 0); });
    }
    // ENODATA: the attribute went since the list was read.
    if (error != 0 && error != ENODATA && !passed_over(error)) {
      return error;
    }
  }
  if (!access_list) {
    const int error =
        errno_of([to] { return ::fremovexattr(to, kAccessListAttribute); });
    if (error != 0 && error != ENODATA && !passed_over(error)) {
      return error;
    }
  }
  return 0;
}

// Where renameat2 refuses RENAME_NOREPLACE because the file system cannot
// do it.
bool no_replace_refused(int error) {
  return error == EINVAL || error == ENOSYS || unsupported(error);
}

// Where linkat is refused because the file system has no hard links. EPERM
// also means a link this process may not make; the rename that follows is
// refused then as well.
bool no_hard_links(int error) {
  return error == EPERM || error == EMLINK || error == ENOSYS ||
         unsupported(error);
}

int fd_of(SystemHandle handle) {
  return static_cast<int>(handle);
}

FileLook look_of(const struct stat& st) {
  FileLook look{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISDIR(st.st_mode)) {
    look.kind = EntryKind::directory;
  } else if (S_ISFIFO(st.st_mode)) {
    look.kind = EntryKind::fifo;
  } else if (S_ISLNK(st.st_mode)) {
    look.kind = EntryKind::link;
  } else if (!S_ISREG(st.st_mode)) {
    look.kind = EntryKind::other;
  }
  return look;
}

// The system calls on descriptors, in the directory opened at construction.
class PosixSystemFiles final : public SystemFiles {
 public:
  PosixSystemFiles(const char* directory, DataSync sync) : data_sync_(sync) {
    do {
      directory_fd_ = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (directory_fd_ < 0 && errno == EINTR);
    if (directory_fd_ < 0) {
      directory_failure_ = std::strerror(errno);
    }
  }
  ~PosixSystemFiles() override {
    if (directory_fd_ >= 0) {
      ::close(directory_fd_);
    }
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);
    }
  }

  const std::string& directory_failure() const { return directory_failure_; }

  // flock of the directory descriptor opened at construction; where flock
  // fails for any reason but another holder, a record lock (fcntl) on the
  // lock file, which is created when missing.
  DirectoryLock lock_directory(LockMode mode) override {
    if (directory_fd_ >= 0) {
      const int fd = directory_fd_;
      switch (take_lock(
          mode, [fd](bool exclusive) { return try_flock(fd, exclusive); },
          [fd] { release_flock(fd); })) {
        case LockTry::taken:
          // A check also meets a run that locks the lock file where flock
          // fails for it alone, as on NFS for an exclusive lock of the
          // directory opened for reading.
          if (mode == LockMode::shared &&
              open_lock_file(mode, false) == LockFileOpen::opened &&
              try_record_lock(lock_fd_, false) == LockTry::held) {
            release_flock(directory_fd_);
            return DirectoryLock::held_elsewhere;
          }
          return DirectoryLock::taken;
        case LockTry::held:
          return DirectoryLock::held_elsewhere;
        case LockTry::failed:
          break;
      }
    }
    switch (open_lock_file(mode)) {
      case LockFileOpen::opened:
        break;
      case LockFileOpen::failed:
        return DirectoryLock::unavailable;
      case LockFileOpen::in_the_way:
        return DirectoryLock::entry_in_the_way;
    }
    const int fd = lock_fd_;
    return directory_lock_of(take_lock(
        mode, [fd](bool exclusive) { return try_record_lock(fd, exclusive); },
        [fd] { release_record_lock(fd); }));
  }

  HostResult look(std::string_view name, FileLook& out) override {
    int fd = -1;
    struct stat st {};
    if (const HostResult r = open_for_reading(name, fd, st);
        r != HostResult::ok) {
      return r;
    }
    ::close(fd);
    out = look_of(st);
    return HostResult::ok;
  }

  HostResult look_entry(std::string_view name, FileLook& out) override {
    if (!is_plain_name(name)) {
      return HostResult::not_found;
    }
    const std::string path(name);
    struct stat st {};
    if (const int error = errno_of([&] {
          return ::fstatat(at_fd(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        });
        error != 0) {
      return host_result_of_errno(error, SystemStep::open_existing);
    }
    out = look_of(st);
    out.held_by_other = held_by_other(st);
    return HostResult::ok;
  }

  HostResult identify(SystemHandle file, FileLook& out) override {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
      return host_result_of_errno(errno, SystemStep::other);
    }
    out = look_of(st);
    return HostResult::ok;
  }

  HostResult open_reading(std::string_view name, SystemHandle& out,
                          FileLook& look) override {
    int fd = -1;
    struct stat st {};
    if (const HostResult r = open_for_reading(name, fd, st);
        r != HostResult::ok) {
      return r;
    }
    if (!S_ISREG(st.st_mode)) {  // a FIFO, device or directory never ends
      ::close(fd);
      return refused_as_missing("Not a regular file");
    }
    out = fd;
    look = look_of(st);
    return HostResult::ok;
  }

  HostResult create(std::string_view name, SystemHandle& out,
                    FileLook& look) override {
    if (!is_plain_name(name)) {
      return HostResult::not_found;
    }
    const std::string path(name);
    int fd;
    // O_EXCL refuses any entry of the name, a dangling symbolic link too;
    // O_NOFOLLOW and O_NONBLOCK keep a link or a FIFO from being opened
    // should the file system not honour it.
    do {
      fd = ::openat(at_fd(), path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                        O_NOCTTY | O_CLOEXEC,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return host_result_of_errno(errno, SystemStep::create_empty);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // The file this call made a moment ago goes again: the caller never
      // learns of it.
      const int error = errno;
      ::close(fd);
      ::unlinkat(at_fd(), path.c_str(), 0);
      return host_result_of_errno(error, SystemStep::create_empty);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return HostResult::create_refused;
    }
    // The umask can only take bits away, so the file is private as it is;
    // its writer's own bits come back all the same.
    if ((st.st_mode & 07777) != 0600) {
      if (errno_of([fd] { return ::fchmod(fd, 0600); }) != 0) {
        // Still a file only this user can reach; the records go in by fd.
      }
    }
    out = fd;
    look = look_of(st);
    return HostResult::ok;
  }

  HostResult read_at(SystemHandle file, std::uint8_t* data, std::size_t size,
                     std::uint64_t offset, std::size_t& done) override {
    int error = 0;
    done = read_fully(fd_of(file), data, size, offset, error);
    return error == 0 ? HostResult::ok
                      : host_result_of_errno(error, SystemStep::read_record);
  }

  HostResult write_at(SystemHandle file, const std::uint8_t* data,
                      std::size_t size, std::uint64_t offset,
                      std::size_t& done) override {
    int error = 0;
    done = write_fully(fd_of(file), data, size, offset, error);
    return error == 0 ? HostResult::ok
                      : host_result_of_errno(error, SystemStep::write_record);
  }

  bool size_of(SystemHandle file, std::uint64_t& out) override {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
      return false;
    }
    out = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  bool cut(SystemHandle file, std::uint64_t size) override {
    return ::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0;
  }

  bool reserve(SystemHandle file, std::uint64_t size) override {
#if defined(__linux__)
    return ::fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, 0,
                       static_cast<off_t>(size)) == 0;
#else
    (void)file;
    (void)size;
    return false;
#endif
  }

  SystemError sync_data(SystemHandle file) override {
    return sync_retried(data_sync_, fd_of(file));
  }

  // EINVAL: nothing of this file can be written out.
  HostResult result_of_sync(SystemError error) override {
    if (error == EINVAL) {
      return HostResult::ok;
    }
    return host_result_of_errno(static_cast<int>(error),
                                SystemStep::write_record);
  }

  // The set-id bits that copy_attributes gave, which a write by a process
  // without the right clears again, are set anew before the sync.
  HostResult write_out(SystemHandle file, bool output) override {
    const int fd = fd_of(file);
    int error = 0;
    if (const auto mode = set_id_modes_.find(fd); mode != set_id_modes_.end()) {
      const mode_t bits = mode->second;
      error = errno_of([fd, bits] { return ::fchmod(fd, bits); });
    }
    if (error == 0) {
      error = sync_fd(fd);
    }
    if (error != 0) {
      return host_result_of_errno(
          error, output ? SystemStep::write_record : SystemStep::other);
    }
    return HostResult::ok;
  }

  HostResult close(SystemHandle file, bool output) override {
    set_id_modes_.erase(fd_of(file));
    // Not retried: the descriptor is released even when close is
    // interrupted.
    if (::close(fd_of(file)) != 0 && errno != EINTR) {
      return host_result_of_errno(
          errno, output ? SystemStep::write_record : SystemStep::other);
    }
    return HostResult::ok;
  }

  HostResult remove(std::string_view name) override {
    if (!is_plain_name(name)) {
      return HostResult::not_found;
    }
    const std::string path(name);
    while (::unlinkat(at_fd(), path.c_str(), 0) != 0) {
      if (errno != EINTR) {
        return host_result_of_errno(errno, SystemStep::other);
      }
    }
    return HostResult::ok;
  }

  HostResult rename(std::string_view from, std::string_view to) override {
    if (!is_plain_name(from) || !is_plain_name(to)) {
      return HostResult::not_found;
    }
    const std::string old_path(from);
    const std::string new_path(to);
    while (::renameat(at_fd(), old_path.c_str(), at_fd(), new_path.c_str()) !=
           0) {
      if (errno != EINTR) {
        return host_result_of_errno(errno, SystemStep::other);
      }
    }
    return HostResult::ok;
  }

  // renameat2 with RENAME_NOREPLACE, or link and unlink where the file
  // system refuses that flag.
  HostResult rename_no_replace(std::string_view from,
                               std::string_view to) override {
    if (!is_plain_name(from) || !is_plain_name(to)) {
      return HostResult::not_found;
    }
    const std::string old_path(from);
    const std::string new_path(to);
    const int dir = at_fd();
    int error = errno_of([&] {
      return ::renameat2(dir, old_path.c_str(), dir, new_path.c_str(),
                         RENAME_NOREPLACE);
    });
    if (error == 0) {
      return HostResult::ok;
    }
    if (no_replace_refused(error)) {
      // A second name, refused when `to` is taken, then the first one gone.
      error = errno_of([&] {
        return ::linkat(dir, old_path.c_str(), dir, new_path.c_str(), 0);
      });
      if (error == 0) {
        error = errno_of([&] { return ::unlinkat(dir, old_path.c_str(), 0); });
        if (error != 0) {
          ::unlinkat(dir, new_path.c_str(), 0);  // back to the one name
        }
      } else if (no_hard_links(error)) {
        // Nothing better than a look before the rename: another process
        // could take the name in between.
        struct stat st {};
        error = errno_of([&] {
          return ::fstatat(dir, new_path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        });
        if (error == 0) {
          return HostResult::name_taken;
        }
        if (error == ENOENT) {
          error = errno_of([&] {
            return ::renameat(dir, old_path.c_str(), dir, new_path.c_str());
          });
        }
      }
    }
    if (error == 0) {
      return HostResult::ok;
    }
    if (error == EEXIST) {
      return HostResult::name_taken;
    }
    return host_result_of_errno(error, SystemStep::other);
  }

  // renameat2 with RENAME_EXCHANGE; not done where the file system refuses
  // the flag.
  HostResult exchange(std::string_view a, std::string_view b,
                      bool& done) override {
    done = true;
    if (!is_plain_name(a) || !is_plain_name(b)) {
      return HostResult::not_found;
    }
    const std::string a_path(a);
    const std::string b_path(b);
    const int dir = at_fd();
    const int error = errno_of([&] {
      return ::renameat2(dir, a_path.c_str(), dir, b_path.c_str(),
                         RENAME_EXCHANGE);
    });
    if (error == 0) {
      return HostResult::ok;
    }
    if (no_replace_refused(error)) {
      done = false;
      return HostResult::ok;
    }
    return host_result_of_errno(error, SystemStep::other);
  }

  // Owner and group first: setting them clears the set-id bits, and setting
  // a user attribute needs the write permission the mode may take away. The
  // mode last: on a file with an access list it sets the list's mask too.
  HostResult copy_attributes(SystemHandle from_file,
                             SystemHandle to_file) override {
    const int from = fd_of(from_file);
    const int to = fd_of(to_file);
    struct stat st {};
    if (::fstat(from, &st) != 0) {
      return host_result_of_errno(errno, SystemStep::write_record);
    }
    // An owner or group this process may not give (EPERM), or one the user
    // namespace has no id for (EINVAL), is passed over. As a copy does, the
    // set-id bits then go, whichever of the two was not given.
    bool ids_given = true;
    int error = errno_of([&] { return ::fchown(to, st.st_uid, st.st_gid); });
    if (error == EPERM || error == EINVAL) {
      ids_given = false;
      error = errno_of(
          [&] { return ::fchown(to, static_cast<uid_t>(-1), st.st_gid); });
      if (error == EPERM || error == EINVAL) {
        error = 0;
      }
    }
    if (error == 0) {
      error = copy_extended_attributes(from, to);
    }
    if (error == 0) {
      mode_t mode = st.st_mode & 07777;
      if (!ids_given) {
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
      }
      error = errno_of([&] { return ::fchmod(to, mode); });
      if ((mode & (S_ISUID | S_ISGID)) != 0) {
        set_id_modes_[to] = mode;
      } else {
        set_id_modes_.erase(to);
      }
    }
    return error == 0 ? HostResult::ok
                      : host_result_of_errno(error, SystemStep::write_record);
  }

  HostResult write_out_directory() override {
    int fd = directory_fd_;
    if (fd < 0) {  // the directory could not be opened at construction
      do {
        fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        return host_result_of_errno(errno, SystemStep::other);
      }
    }
    const int error = sync_fd(fd);
    if (fd != directory_fd_) {
      ::close(fd);
    }
    return error == 0 ? HostResult::ok
                      : host_result_of_errno(error, SystemStep::other);
  }

  // The errno of the failed call in the system's words.
  std::string reason_of(HostResult result) const override {
    std::string reason = reason_of_last_errno(result);
    return reason.empty() ? std::string(describe(result)) : reason;
  }

 private:
  int at_fd() const {
    return directory_fd_ >= 0 ? directory_fd_ : AT_FDCWD;
  }

  // Whether the entry of `st` is another user's in a sticky directory, so
  // that this process may neither rename nor delete it.
  bool held_by_other(const struct stat& st) const {
    const uid_t user = ::geteuid();
    if (st.st_uid == user || user == 0) {
      return false;
    }
    struct stat directory {};
    return ::fstatat(at_fd(), ".", &directory, 0) == 0 &&
           (directory.st_mode & S_ISVTX) != 0 && directory.st_uid != user;
  }

  // Opens the file of that name for reading without waiting (a FIFO with no
  // writer, a device) and without making a terminal the controlling one,
  // and gives its status. A directory is not_found.
  HostResult open_for_reading(std::string_view name, int& fd, struct stat& st) {
    if (!is_plain_name(name)) {
      return HostResult::not_found;
    }
    const std::string path(name);
    do {
      fd = ::openat(at_fd(), path.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return host_result_of_errno(errno, SystemStep::open_existing);
    }
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return host_result_of_errno(error, SystemStep::open_existing);
    }
    if (S_ISDIR(st.st_mode)) {  // a directory is not a file to read
      ::close(fd);
      return refused_as_missing(std::strerror(EISDIR));
    }
    return HostResult::ok;
  }

  // Opens the lock file, making it when it is missing; one that cannot be
  // written may still take a shared lock. False when there is no regular
  // file to lock.
  // What opening the lock file came to.
  enum class LockFileOpen { opened, failed, in_the_way };

  // Opens the lock file, made where it is missing when `create` is set.
  // Every user who may write the directory may lock the file, so it is
  // readable and writable by all: it holds nothing. An entry of the name
  // that is no regular file (a directory, FIFO, link) is in the way.
  LockFileOpen open_lock_file(LockMode mode, bool create = true) {
    if (lock_fd_ >= 0) {
      return LockFileOpen::opened;
    }
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    while (create) {
      fd = ::openat(at_fd(), kLockFileName, O_RDWR | O_CREAT | kFlags, 0666);
      if (fd >= 0 || errno != EINTR) {
        break;
      }
    }
    if (fd < 0 && mode == LockMode::shared) {
      do {
        fd = ::openat(at_fd(), kLockFileName, O_RDONLY | kFlags);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      struct stat entry {};
      const bool in_the_way =
          (errno == EISDIR || errno == ELOOP || errno == ENXIO ||
           errno == ENODEV) &&
          ::fstatat(at_fd(), kLockFileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(entry.st_mode);
      return in_the_way ? LockFileOpen::in_the_way : LockFileOpen::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const bool not_file = !S_ISREG(st.st_mode);
      ::close(fd);
      return not_file ? LockFileOpen::in_the_way : LockFileOpen::failed;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666) {
      // Whatever the umask took away; refused, the lock still works here.
      (void)::fchmod(fd, 0666);
    }
    lock_fd_ = fd;
    return LockFileOpen::opened;
  }

  const DataSync data_sync_;
  int directory_fd_ = -1;
  std::string directory_failure_;
  // The lock file, once a record lock stands in for flock. Open until the
  // services go: closing any descriptor of it would drop the lock.
  int lock_fd_ = -1;
  // Files open for writing that copy_attributes gave set-id bits.
  std::map<int, mode_t> set_id_modes_;
};

}  // namespace

std::unique_ptr<SystemFiles> make_posix_system_files(
    const std::string& directory, DataSync data_sync, std::string* failure) {
  auto system =
      std::make_unique<PosixSystemFiles>(directory.c_str(), data_sync);
  if (failure != nullptr) {
    *failure = system->directory_failure();
  }
  return system;
}

std::unique_ptr<FileServices> make_system_file_services(
    const std::string& directory, std::string* failure) {
  return std::make_unique<BufferedFileServices>(
      make_posix_system_files(directory, ::fdatasync, failure));
}

}  // namespace dictmerge::host
