#pragma once

#include <memory>
#include <string>

#include "host/file_services.h"

namespace dictmerge::host {

// The file services on POSIX files in the current directory. Reads are
// served from a read-ahead buffer and record writes are gathered into larger
// writes, so a run makes few system calls; the bytes in the files are the
// same as with one transfer per record. An output file that grows past one
// gathered write gets a background thread that writes its data out to the
// device while records are still coming; a failure it meets is reported by
// the file's next write_out or close.
class PosixFileServices final : public FileServices {
 public:
  // The lock file of a directory that flock cannot lock.
  static constexpr char kLockFileName[] = "dictiona.lck";

  // What that thread writes a descriptor's data out with: fdatasync, or a
  // stand-in in tests. Returns 0, or -1 with errno set.
  using DataSync = int (*)(int fd);

  PosixFileServices();
  explicit PosixFileServices(DataSync data_sync);
  // The file services on the files of the directory at `directory` instead
  // of the current one. Where it cannot be opened, directory_failure() says
  // why, and the services must not be used.
  explicit PosixFileServices(const std::string& directory);
  ~PosixFileServices() override;

  // flock of the directory descriptor opened at construction; where flock
  // fails for any reason but another holder, a record lock (fcntl) on the
  // lock file kLockFileName, which is created when missing.
  DirectoryLock lock_directory(LockMode mode) override;
  HostResult look(std::string_view name, FileLook& out) override;
  HostResult look_entry(std::string_view name, FileLook& out) override;
  HostResult identify(FileId file, FileLook& out) override;
  HostResult open_existing(std::string_view name, FileId& out) override;
  HostResult create_empty(std::string_view name, FileId& out) override;
  HostResult close(FileId file) override;
  HostResult remove(std::string_view name) override;
  HostResult rename(std::string_view from, std::string_view to) override;
  // renameat2 with RENAME_NOREPLACE, or link and unlink where the file
  // system refuses that flag.
  HostResult rename_no_replace(std::string_view from,
                               std::string_view to) override;
  HostResult copy_attributes(FileId from, FileId to) override;
  HostResult read_record(FileId file, std::uint32_t k, Record& out,
                         std::size_t& got) override;
  // The records of the read-ahead buffer from record k on.
  std::span<const std::uint8_t> records_at_hand(FileId file,
                                                std::uint32_t k) override;
  HostResult write_record(FileId file, std::uint32_t k,
                          const Record& record) override;
  HostResult write_out(FileId file) override;
  HostResult write_out_directory() override;
  // The errno of the failed call in the system's words.
  std::string reason_of(HostResult result) const override;
  // Why the directory given at construction could not be opened, in the
  // system's words; empty when it was opened.
  const std::string& directory_failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dictmerge::host
