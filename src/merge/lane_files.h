#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_services.h"

namespace dictmerge {

// The files of one lane of a run, as file services of their own: the
// dictionary and the update from a byte of the run's files on, and the
// lane's part of the new dictionary, written from a byte of the run's
// output file on. Everything goes through the positional calls of the
// run's file services, read ahead and gathered 64 KiB at a time, so that
// lanes on several threads share those services. Ids: 1 the dictionary, 2
// the update, 3 the output; any other call fails with media_error.
class LaneFiles final : public host::FileServices {
 public:
  // A file of the run, from byte `start` on.
  struct Window {
    host::FileId file = -1;
    std::uint64_t start = 0;
  };

  LaneFiles(host::FileServices& run_files, Window dictionary, Window update,
            Window output);

  // The host names under which open_existing opens the two inputs.
  static constexpr char kDictionary[] = "lanedict";
  static constexpr char kUpdate[] = "laneupd";

  // Writes the records gathered so far, then `tail` after them: the bytes
  // of the output record under way. ok, or the first failure met.
  host::HostResult write_gathered(std::span<const std::uint8_t> tail);
  // The first failure a call of the run's services reported, or ok.
  host::HostResult failure() const { return failure_; }
  // The last whole output record written, for the bytes before a tail.
  const host::Record& last_record() const { return last_record_; }
  bool wrote_a_record() const { return wrote_a_record_; }

  host::DirectoryLock lock_directory(host::LockMode mode) override;
  host::HostResult look(std::string_view name, host::FileLook& out) override;
  host::HostResult look_entry(std::string_view name,
                              host::FileLook& out) override;
  host::HostResult identify(host::FileId file, host::FileLook& out) override;
  host::HostResult open_existing(std::string_view name,
                                 host::FileId& out) override;
  host::HostResult create_empty(std::string_view name,
                                host::FileId& out) override;
  host::HostResult close(host::FileId file) override;
  host::HostResult remove(std::string_view name) override;
  host::HostResult rename(std::string_view from, std::string_view to) override;
  host::HostResult rename_no_replace(std::string_view from,
                                     std::string_view to) override;
  host::HostResult copy_attributes(host::FileId from, host::FileId to) override;
  host::HostResult read_record(host::FileId file, std::uint32_t k,
                               host::Record& out, std::size_t& got) override;
  std::span<const std::uint8_t> records_at_hand(host::FileId file,
                                                std::uint32_t k) override;
  host::HostResult write_record(host::FileId file, std::uint32_t k,
                                const host::Record& record) override;
  host::HostResult write_out(host::FileId file) override;
  host::HostResult write_out_directory() override;

 private:
  // An input read ahead: the window's bytes [offset, offset + length).
  struct Input {
    Window window;
    std::vector<std::uint8_t> buffer;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  Input* input_of(host::FileId file);
  host::HostResult noted(host::HostResult result);

  host::FileServices& run_files_;
  Input dictionary_;
  Input update_;
  Window output_;
  std::vector<std::uint8_t> gathered_;
  std::uint32_t first_gathered_ = 0;  // the record that starts gathered_
  host::Record last_record_{};
  bool wrote_a_record_ = false;
  host::HostResult failure_ = host::HostResult::ok;
};

}  // namespace dictmerge
