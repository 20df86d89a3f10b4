#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_services.h"

namespace dictmerge::host {

// The kinds of call, for the log and for fail_every.
enum class Service {
  look,
  look_entry,
  identify,
  open_existing,
  create_empty,
  close,
  remove,
  rename,
  rename_no_replace,
  exchange,
  copy_attributes,
  read_record,
  write_record,
  write_out,
  write_out_directory,
  read_at,
  write_at,
  cut,
};

// The failures a test can inject. Each becomes the HostResult of the same
// name; `disk_full`, `device_error` and `no_file_slot` on a call other
// than write_record are reported as they are.
enum class FaultKind {
  write_protected,
  not_ready,
  media_error,
  disk_full,
  device_error,
  no_file_slot,
  create_refused,
  not_found,  // a false "no such file", as a racing rename can give
};

// Thrown by the call at which stop_at() stops the run: the process is gone.
// Only tests catch it.
struct Stopped {};

// One call as the log records it.
struct CallRecord {
  Service service;
  std::string name;     // the name, or the name of the file behind the id
  std::string to;       // rename: the new name
  std::uint32_t k = 0;  // read_record, write_record: the record number;
                        // read_at, write_at, cut: the byte offset or size
                        // over 128
  HostResult result = HostResult::ok;
};

// An in-memory directory: files as name -> bytes, each call logged and
// counted (from 1). A fault or a stop can be set at any call; the durable
// state (what was written out) is kept beside the current one, so a power
// cut can be modelled.
class MemoryFileServices final : public FileServices {
 public:
  MemoryFileServices();
  ~MemoryFileServices() override;

  // Files put here count as already on the device (durable).
  void put(const std::string& name, const std::string& bytes);
  std::optional<std::string> get(const std::string& name) const;
  bool exists(const std::string& name) const;
  // A second name for the file of `existing`, as a hard link or a followed
  // symbolic link gives it.
  void link(const std::string& existing, const std::string& name);
  // The file of that name is gone, as if it had never been put there.
  void drop(const std::string& name);
  // An entry that is not a regular file (a FIFO, device or directory): it
  // has no bytes, cannot be opened and is never written through.
  void put_special(const std::string& name);
  // From now on another process holds the directory lock: a run
  // (exclusive) or a check (shared). An exclusive lock is refused at once
  // where checks hold it, as after a wait that ran out.
  void hold_lock_elsewhere(LockMode mode = LockMode::exclusive);
  // From now on the directory cannot be locked at all.
  void make_lock_unavailable();
  // From now on a rename that must not replace is made as a file system
  // that refuses the flag makes it: a second name, then the first one gone,
  // two calls (rename_no_replace, then remove). A stop between them leaves
  // two names of one file; a failed second call takes the new name back.
  void split_renames_without_replace();
  // From now on exchange is a step the file system does not have: each
  // call is logged and counted, and changes nothing.
  void refuse_exchange();
  // What stands for a file's permissions, owner and extended attributes:
  // copy_attributes copies it, and a file made by create_empty starts with
  // kPrivateAttributes. A file put here has "".
  void set_attributes(const std::string& name, const std::string& attributes);
  std::optional<std::string> attributes(const std::string& name) const;
  static constexpr char kPrivateAttributes[] = "private";
  std::vector<std::string> names() const;  // sorted

  // The k-th call (counted from 1 over the object's life) fails with `kind`
  // and has no effect.
  void fail_call(std::size_t k, FaultKind kind);
  // Every later call of `service` fails with `kind` and has no effect.
  void fail_every(Service service, FaultKind kind);
  // The n-th call of `service` (counted from 1) fails with `kind`: a count
  // that calls made on other threads at the same time do not move.
  void fail_nth_of(Service service, std::size_t n, FaultKind kind);
  // The k-th call throws Stopped before it has any effect.
  void stop_at(std::size_t k);
  // Just before the k-th call, `act` does what another process would do
  // to the directory then (its own doings are not calls).
  void before_call(std::size_t k, std::function<void(MemoryFileServices&)> act);
  // Clears the faults and the stop; keeps files, count and log.
  void clear_faults();

  // Every file loses what was written since its last write_out, and the
  // directory goes back to its entries at the last write_out_directory
  // (a file's data stays with it across renames). Open files are forgotten.
  void power_cut();
  // Open files are forgotten, as when a killed process's descriptors close.
  void forget_open_files();

  // records_at_hand gives up to n records of a file open for reading (none
  // by default, so that every record goes through read_record). It is not
  // a call: not counted, logged or faulted.
  void hold_records_at_hand(std::size_t n);

  std::size_t call_count() const;
  const std::vector<CallRecord>& log() const;

  // Not a call: not counted, logged or faulted.
  DirectoryLock lock_directory(LockMode mode) override;
  HostResult look(std::string_view name, FileLook& out) override;
  // As look: this directory has no symbolic links.
  HostResult look_entry(std::string_view name, FileLook& out) override;
  HostResult identify(FileId file, FileLook& out) override;
  HostResult open_existing(std::string_view name, FileId& out) override;
  HostResult create_empty(std::string_view name, FileId& out) override;
  HostResult close(FileId file) override;
  HostResult remove(std::string_view name) override;
  HostResult rename(std::string_view from, std::string_view to) override;
  HostResult rename_no_replace(std::string_view from,
                               std::string_view to) override;
  HostResult exchange(std::string_view a, std::string_view b,
                      bool& done) override;
  HostResult copy_attributes(FileId from, FileId to) override;
  HostResult read_record(FileId file, std::uint32_t k, Record& out,
                         std::size_t& got) override;
  std::span<const std::uint8_t> records_at_hand(FileId file,
                                                std::uint32_t k) override;
  HostResult write_record(FileId file, std::uint32_t k,
                          const Record& record) override;
  // The positional calls are counted, logged and faulted, and may run on
  // several threads at once beside the record calls; a stop set at one of
  // them is not made there but at the next call of another kind.
  HostResult read_at(FileId file, std::uint64_t offset,
                     std::span<std::uint8_t> out, std::size_t& got) override;
  HostResult write_at(FileId file, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) override;
  HostResult cut(FileId file, std::uint64_t size) override;
  // Not a call: not counted, logged or faulted; the room is always there.
  HostResult reserve(FileId file, std::uint64_t size) override;
  // Not a call: not counted, logged or faulted.
  HostResult size_of(FileId file, std::uint64_t& size) override;
  HostResult write_out(FileId file) override;
  HostResult write_out_directory() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dictmerge::host
