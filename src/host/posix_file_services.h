#pragma once

#include <memory>

#include "host/file_services.h"

namespace dictmerge::host {

// The file services on POSIX files in the current directory. Reads are
// served from a read-ahead buffer and record writes are gathered into larger
// writes, so a run makes few system calls; the bytes in the files are the
// same as with one transfer per record.
class PosixFileServices final : public FileServices {
 public:
  PosixFileServices();
  ~PosixFileServices() override;

  HostResult open_existing(std::string_view name, FileId& out) override;
  HostResult create_empty(std::string_view name, FileId& out) override;
  HostResult close(FileId file) override;
  HostResult remove(std::string_view name) override;
  HostResult rename(std::string_view from, std::string_view to) override;
  HostResult read_record(FileId file, std::uint32_t k, Record& out,
                         std::size_t& got) override;
  HostResult write_record(FileId file, std::uint32_t k,
                          const Record& record) override;
  HostResult write_out(FileId file) override;
  HostResult write_out_directory() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dictmerge::host
