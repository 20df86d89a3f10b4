#pragma once

#include <memory>
#include <string>

#include "host/file_services.h"
#include "host/system_files.h"

namespace dictmerge::host {

// The file services on the calls of an operating system. Reads are served
// from a read-ahead buffer and record writes are gathered into larger
// writes, so a run makes few system calls; the bytes in the files are the
// same as with one transfer per record. An output file that grows past one
// gathered write gets a background thread that writes its data out to the
// device while records are still coming; a failure it meets is reported by
// the file's next write_out or close.
class BufferedFileServices : public FileServices {
 public:
  explicit BufferedFileServices(std::unique_ptr<SystemFiles> system);
  // Handles still open are closed without writing their waiting records:
  // the files subsystem closes every file it opened, and a process that is
  // killed loses them the same way.
  ~BufferedFileServices() override;

  DirectoryLock lock_directory(LockMode mode) override;
  HostResult look(std::string_view name, FileLook& out) override;
  HostResult look_entry(std::string_view name, FileLook& out) override;
  HostResult identify(FileId file, FileLook& out) override;
  HostResult open_existing(std::string_view name, FileId& out) override;
  HostResult create_empty(std::string_view name, FileId& out) override;
  HostResult close(FileId file) override;
  HostResult remove(std::string_view name) override;
  HostResult remove_own(std::string_view name) override;
  HostResult rename(std::string_view from, std::string_view to) override;
  HostResult exchange(std::string_view a, std::string_view b,
                      bool& done) override;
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
  // Straight to the system's positional calls, past the buffers: the
  // reads see what the file holds, and the writes go to it at once.
  HostResult read_at(FileId file, std::uint64_t offset,
                     std::span<std::uint8_t> out, std::size_t& got) override;
  HostResult write_at(FileId file, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) override;
  HostResult size_of(FileId file, std::uint64_t& size) override;
  HostResult cut(FileId file, std::uint64_t size) override;
  HostResult reserve(FileId file, std::uint64_t size) override;
  HostResult write_out(FileId file) override;
  HostResult write_out_directory() override;
  std::string reason_of(HostResult result) const override;

 private:
  struct State;
  std::unique_ptr<SystemFiles> system_;
  std::unique_ptr<State> state_;
};

}  // namespace dictmerge::host
