/*
 * Simulates a directory in memory with a current and a durable state, so that failures, stops and
 * power cuts can be placed at a chosen call. Names lead to shared inodes, and open ids hold those
 * same inodes. A counted service first goes through State::begin, which numbers and logs it and
 * may run an action, throw or put a fault in the log entry; only if that entry is still ok does
 * the service do its work, and finish records a refusal found later. write_out and
 * write_out_directory move data and entries into the durable state, from which power_cut restores
 * both.
 */
#include "support/memory_file_services.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace dictmerge::host {

namespace {

// A file's data, shared by its directory entries and its open ids so that
// both follow it across renames and removals.
struct Inode {
  std::string bytes;
  std::string durable_bytes;  // what survives a power cut
  // False only for entries made by put_special; open_existing then reports not_found.
  bool regular = true;
  // Has no durable copy, so a power cut leaves the attributes as they were last set.
  std::string attributes;
};

using Directory = std::map<std::string, std::shared_ptr<Inode>, std::less<>>;

// An id reads or writes, not both: open_existing hands out input ids and create_empty output ids.
// The record and positional calls answer the wrong kind with media_error.
enum class Access { input, output };

struct OpenFile {
  // Keeps the data alive after the name is removed or given to another file.
  std::shared_ptr<Inode> inode;
  std::string name;  // the name it was opened under, for the log
  Access access;
};

HostResult result_of(FaultKind kind) {
  switch (kind) {
    case FaultKind::write_protected:
      return HostResult::write_protected;
    case FaultKind::not_ready:
      return HostResult::not_ready;
    case FaultKind::media_error:
      return HostResult::media_error;
    case FaultKind::disk_full:
      return HostResult::disk_full;
    case FaultKind::device_error:
      return HostResult::device_error;
    case FaultKind::no_file_slot:
      return HostResult::no_file_slot;
    case FaultKind::create_refused:
      return HostResult::create_refused;
    case FaultKind::not_found:
      return HostResult::not_found;
  }
  // Reached only by a value outside the enumerators, since the switch names each of them.
  return HostResult::media_error;
}

// Widens before multiplying, as a 32-bit product would wrap: with 128-byte records, record
// 40,000,000 starts at byte 5,120,000,000, beyond the 32-bit range.
std::uint64_t record_offset(std::uint32_t k) {
  return static_cast<std::uint64_t>(k) * kRecordSize;
}

}  // namespace

// Everything behind the public class. The directories share inodes rather than copy them, so a
// change to a file's bytes shows under each of its names, while durable_bytes waits for write_out.
struct MemoryFileServices::State {
  Directory directory;
  Directory durable_directory;  // the entries at the last write out
  std::map<FileId, OpenFile> open_files;
  FileId next_id = 1;  // ids are never reused, so a stale id stays invalid

  // Grows together with the log, which is not cleared, so call k is log[k - 1].
  std::size_t calls = 0;
  std::vector<CallRecord> log;
  std::map<std::size_t, FaultKind> call_faults;
  std::map<Service, FaultKind> service_faults;
  std::map<std::pair<Service, std::size_t>, FaultKind> nth_faults;
  // Calls per service, kept for fail_nth_of; a call that throws Stopped is not counted here.
  std::map<Service, std::size_t> calls_of;
  std::optional<std::size_t> stop_call;
  std::map<std::size_t, std::function<void(MemoryFileServices&)>> actions;
  // Lets begin hand the public object to an action.
  MemoryFileServices* self = nullptr;
  std::size_t records_at_hand = 0;
  std::optional<LockMode> lock_held_elsewhere;
  bool lock_unavailable = false;
  bool split_renames = false;
  bool exchange_refused = false;
  // Held by the record calls and the positional ones, which lanes of a run
  // make on threads of their own.
  std::recursive_mutex calls_mutex;

  // Counts and logs a call. Throws Stopped at the stop call, which stays in
  // the log with the result `ok` as it never returned. Otherwise returns the
  // index of its log entry, with the injected fault (if any) as its result;
  // a fault set for the call wins over one set for its service.
  std::size_t begin(Service service, std::string name, std::string to = {},
                    std::uint32_t k = 0) {
    // The coming call has number calls + 1, as the count is raised only further down. The action
    // is taken out of the map before it runs, so a service it calls itself cannot start it a
    // second time.
    if (auto action = actions.find(calls + 1); action != actions.end()) {
      auto act = std::move(action->second);
      actions.erase(action);
      act(*self);
    }
    ++calls;
    log.push_back(
        CallRecord{service, std::move(name), std::move(to), k, HostResult::ok});
    // Compares with <= so that a stop falling on a positional call stays pending. With a stop at
    // 7, where calls 7 and 8 are read_at and write_at and call 9 is close, the throw comes at 9.
    if (stop_call && *stop_call <= calls && !is_positional(service)) {
      // Cleared before the throw, so that a test which catches Stopped can go on using the same
      // object.
      stop_call.reset();
      throw Stopped{};
    }
    const std::size_t nth = ++calls_of[service];
    // The narrowest fault wins: one for this call number, then one for the n-th call of the
    // service, then one for the whole service. The fault is only noted here; the caller has to
    // check the entry and return before changing anything.
    if (auto it = call_faults.find(calls); it != call_faults.end()) {
      log.back().result = result_of(it->second);
    } else if (auto of = nth_faults.find({service, nth});
               of != nth_faults.end()) {
      log.back().result = result_of(of->second);
    } else if (auto every = service_faults.find(service);
               every != service_faults.end()) {
      log.back().result = result_of(every->second);
    }
    // An index, not a reference, because a later begin may reallocate the log; move holds one
    // entry while it makes another.
    return log.size() - 1;
  }

  static bool is_positional(Service service) {
    return service == Service::read_at || service == Service::write_at ||
           service == Service::cut;
  }

  // Replaces the ok that begin logged, so that the log and the caller see the same result.
  HostResult finish(std::size_t entry, HostResult result) {
    log[entry].result = result;
    return result;
  }

  // Counts and logs a positional call at byte `at` of a file that should
  // be open with `access`: the open file, or nullptr with the call's
  // result, an injected fault or media_error.
  OpenFile* begin_positional(Service service, FileId file, std::uint64_t at,
                             Access access, HostResult& result) {
    // Counted and logged before the id is checked, so a call on an unknown id also takes a number,
    // with an empty name in the log. Offset 300 is logged as record 2.
    const std::size_t entry =
        begin(service, name_of(file), {},
              static_cast<std::uint32_t>(at / kRecordSize));
    result = log[entry].result;
    if (result != HostResult::ok) {
      return nullptr;
    }
    // Looked up only after begin, since an action run there may have closed or forgotten the file.
    OpenFile* const open = find(file);
    if (open == nullptr || open->access != access) {
      result = finish(entry, HostResult::media_error);
      return nullptr;
    }
    return open;
  }

  std::string name_of(FileId file) const {
    auto it = open_files.find(file);
    return it == open_files.end() ? std::string() : it->second.name;
  }

  // The pointer survives the opening of other files, as map nodes do not move, but not the closing
  // of this one.
  OpenFile* find(FileId file) {
    auto it = open_files.find(file);
    return it == open_files.end() ? nullptr : &it->second;
  }

  // The look of an inode: its address is its identity while any name or
  // id keeps it.
  static FileLook look_of(const Inode& inode) {
    FileLook look{inode.regular, 1, reinterpret_cast<std::uintptr_t>(&inode)};
    // A regular file keeps the kind that FileLook has by default.
    if (!inode.regular) {
      look.kind = EntryKind::other;
    }
    return look;
  }

  // A look at the entry of that name, logged as `service`.
  HostResult look_at(Service service, std::string_view name, FileLook& out) {
    const std::size_t entry = begin(service, std::string(name));
    if (log[entry].result != HostResult::ok) {
      return log[entry].result;
    }
    // On any failure `out` is left as the caller passed it.
    auto it = directory.find(name);
    if (it == directory.end()) {
      return finish(entry, HostResult::not_found);
    }
    out = look_of(*it->second);
    return HostResult::ok;
  }

  // A rename, logged as `service`; with `replace` false a name that is
  // taken is refused.
  HostResult move(Service service, std::string_view from, std::string_view to,
                  bool replace) {
    const std::size_t entry =
        begin(service, std::string(from), std::string(to));
    if (log[entry].result != HostResult::ok) {
      return log[entry].result;
    }
    auto it = directory.find(from);
    if (it == directory.end()) {
      return finish(entry, HostResult::not_found);
    }
    // Checked before the equal-name case: renaming a file to its own name gives name_taken when it
    // must not replace, and ok with no change when it may.
    if (!replace && directory.contains(to)) {
      return finish(entry, HostResult::name_taken);
    }
    if (from == to) {
      return HostResult::ok;
    }
    // A reference of its own keeps the inode alive while the old entry is erased.
    std::shared_ptr<Inode> inode = it->second;
    if (!replace && split_renames) {
      directory[std::string(to)] = inode;
      // Takes the next call number, so it can be faulted or stopped by itself. If the rename is
      // call 5, this is call 6; when 6 fails, entry 5 stays ok in the log although the method
      // returns the failure of 6.
      const std::size_t unlink = begin(Service::remove, std::string(from));
      if (log[unlink].result != HostResult::ok) {
        directory.erase(std::string(to));
        return log[unlink].result;
      }
      // Erased by name, not through `it`: an action run by the second begin may have removed that
      // entry and left the iterator dangling.
      directory.erase(std::string(from));
      return HostResult::ok;
    }
    directory.erase(it);
    // Replaces whatever entry `to` had. The old file's data lives on while an open id, another
    // name or the durable directory still holds it.
    directory[std::string(to)] = std::move(inode);
    return HostResult::ok;
  }

  FileId add_open(std::shared_ptr<Inode> inode, std::string_view name,
                  Access access) {
    const FileId id = next_id++;
    open_files.emplace(id,
                       OpenFile{std::move(inode), std::string(name), access});
    return id;
  }
};

MemoryFileServices::MemoryFileServices() : state_(std::make_unique<State>()) {
  state_->self = this;
}

// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
MemoryFileServices::~MemoryFileServices() = default;

void MemoryFileServices::put(const std::string& name,
                             const std::string& bytes) {
  // Makes a new inode even when the name exists, so ids already open on the former file keep its
  // old data.
  auto inode = std::make_shared<Inode>(Inode{bytes, bytes, true, ""});
  state_->directory[name] = inode;
  state_->durable_directory[name] = inode;
}

std::optional<std::string> MemoryFileServices::get(
    const std::string& name) const {
  auto it = state_->directory.find(name);
  if (it == state_->directory.end()) {
    return std::nullopt;
  }
  return it->second->bytes;
}

bool MemoryFileServices::exists(const std::string& name) const {
  return state_->directory.contains(name);
}

void MemoryFileServices::link(const std::string& existing,
                              const std::string& name) {
  // Throws std::out_of_range when `existing` is not there. The new name is durable at once, but
  // the bytes remain only as durable as the last write_out made them.
  auto inode = state_->directory.at(existing);
  state_->directory[name] = inode;
  state_->durable_directory[name] = inode;
}

void MemoryFileServices::drop(const std::string& name) {
  // Ids open on the file still work, as they hold the inode.
  state_->directory.erase(name);
  state_->durable_directory.erase(name);
}

void MemoryFileServices::put_special(const std::string& name) {
  auto inode = std::make_shared<Inode>();
  inode->regular = false;
  state_->directory[name] = inode;
  state_->durable_directory[name] = inode;
}

void MemoryFileServices::hold_lock_elsewhere(LockMode mode) {
  state_->lock_held_elsewhere = mode;
}

void MemoryFileServices::split_renames_without_replace() {
  state_->split_renames = true;
}

void MemoryFileServices::refuse_exchange() {
  state_->exchange_refused = true;
}

void MemoryFileServices::make_lock_unavailable() {
  state_->lock_unavailable = true;
}

void MemoryFileServices::set_attributes(const std::string& name,
                                        const std::string& attributes) {
  // Throws std::out_of_range for an unknown name. The value belongs to the inode, so other names
  // of the file show it too.
  state_->directory.at(name)->attributes = attributes;
}

std::optional<std::string> MemoryFileServices::attributes(
    const std::string& name) const {
  auto it = state_->directory.find(name);
  if (it == state_->directory.end()) {
    return std::nullopt;
  }
  return it->second->attributes;
}

std::vector<std::string> MemoryFileServices::names() const {
  std::vector<std::string> out;
  out.reserve(state_->directory.size());
  for (const auto& entry : state_->directory) {
    out.push_back(entry.first);  // the map keeps them sorted
  }
  return out;
}

void MemoryFileServices::fail_call(std::size_t k, FaultKind kind) {
  state_->call_faults[k] = kind;
}

void MemoryFileServices::fail_every(Service service, FaultKind kind) {
  state_->service_faults[service] = kind;
}

void MemoryFileServices::fail_nth_of(Service service, std::size_t n,
                                     FaultKind kind) {
  state_->nth_faults[{service, n}] = kind;
}

void MemoryFileServices::stop_at(std::size_t k) {
  // A number that has already passed stops the next call that is not positional.
  state_->stop_call = k;
}

void MemoryFileServices::before_call(
    std::size_t k, std::function<void(MemoryFileServices&)> act) {
  // Matched exactly, unlike a stop: an action set for a number already passed does not run.
  state_->actions[k] = std::move(act);
}

void MemoryFileServices::hold_records_at_hand(std::size_t n) {
  state_->records_at_hand = n;
}

void MemoryFileServices::clear_faults() {
  // Pending actions, the per-service counts and the lock, rename and exchange settings stay. A
  // later fail_nth_of therefore still counts from the object's first call of that service.
  state_->call_faults.clear();
  state_->service_faults.clear();
  state_->nth_faults.clear();
  state_->stop_call.reset();
}

void MemoryFileServices::power_cut() {
  state_->open_files.clear();
  // Entries come back first, then the bytes of the files they name. A new file written out without
  // write_out_directory vanishes; one whose entry was written out but whose data was not comes
  // back empty.
  state_->directory = state_->durable_directory;
  for (auto& entry : state_->directory) {
    entry.second->bytes = entry.second->durable_bytes;
  }
}

void MemoryFileServices::forget_open_files() {
  state_->open_files.clear();
}

std::size_t MemoryFileServices::call_count() const {
  return state_->calls;
}

const std::vector<CallRecord>& MemoryFileServices::log() const {
  // A live reference: later calls append to it, which may invalidate references to its elements.
  return state_->log;
}

DirectoryLock MemoryFileServices::lock_directory(LockMode mode) {
  const State& s = *state_;
  if (s.lock_unavailable) {
    return DirectoryLock::unavailable;
  }
  // Two shared locks go together; any pairing with an exclusive one is refused. Nothing is stored
  // on success, so taking the lock twice gives the same answer.
  if (s.lock_held_elsewhere && (*s.lock_held_elsewhere == LockMode::exclusive ||
                                mode == LockMode::exclusive)) {
    return DirectoryLock::held_elsewhere;
  }
  return DirectoryLock::taken;
}

HostResult MemoryFileServices::look(std::string_view name, FileLook& out) {
  return state_->look_at(Service::look, name, out);
}

HostResult MemoryFileServices::look_entry(std::string_view name,
                                          FileLook& out) {
  return state_->look_at(Service::look_entry, name, out);
}

HostResult MemoryFileServices::identify(FileId file, FileLook& out) {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::identify, s.name_of(file));
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  const OpenFile* const open = s.find(file);
  if (open == nullptr) {
    return s.finish(entry, HostResult::media_error);
  }
  // Follows the id, not the name, so comparing it with a look at the name shows whether that name
  // still leads to the opened file.
  out = State::look_of(*open->inode);
  return HostResult::ok;
}

HostResult MemoryFileServices::open_existing(std::string_view name,
                                             FileId& out) {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::open_existing, std::string(name));
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  auto it = s.directory.find(name);
  if (it == s.directory.end() || !it->second->regular) {
    return s.finish(entry, HostResult::not_found);
  }
  out = s.add_open(it->second, name, Access::input);
  return HostResult::ok;
}

HostResult MemoryFileServices::create_empty(std::string_view name,
                                            FileId& out) {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::create_empty, std::string(name));
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  // Any entry blocks creation, special ones included. The new entry is not durable until
  // write_out_directory.
  if (s.directory.contains(name)) {
    return s.finish(entry, HostResult::create_refused);
  }
  auto inode = std::make_shared<Inode>();
  inode->attributes = kPrivateAttributes;
  s.directory[std::string(name)] = inode;
  out = s.add_open(std::move(inode), name, Access::output);
  return HostResult::ok;
}

HostResult MemoryFileServices::close(FileId file) {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::close, s.name_of(file));
  // An injected fault returns before the erase, so the id remains open.
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  if (s.open_files.erase(file) == 0) {
    return s.finish(entry, HostResult::media_error);
  }
  return HostResult::ok;
}

HostResult MemoryFileServices::remove(std::string_view name) {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::remove, std::string(name));
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  auto it = s.directory.find(name);
  if (it == s.directory.end()) {
    return s.finish(entry, HostResult::not_found);
  }
  // Only the current entry goes; a durable one returns with a power cut until write_out_directory
  // is called.
  s.directory.erase(it);
  return HostResult::ok;
}

HostResult MemoryFileServices::rename(std::string_view from,
                                      std::string_view to) {
  return state_->move(Service::rename, from, to, true);
}

HostResult MemoryFileServices::rename_no_replace(std::string_view from,
                                                 std::string_view to) {
  return state_->move(Service::rename_no_replace, from, to, false);
}

HostResult MemoryFileServices::exchange(std::string_view a, std::string_view b,
                                        bool& done) {
  State& s = *state_;
  const std::size_t entry =
      s.begin(Service::exchange, std::string(a), std::string(b));
  // Set even when a fault follows, so the result must be read as well. A refused exchange without
  // a fault gives ok with `done` false.
  done = !s.exchange_refused;
  if (s.log[entry].result != HostResult::ok || !done) {
    return s.log[entry].result;
  }
  auto first = s.directory.find(a);
  auto second = s.directory.find(b);
  if (first == s.directory.end() || second == s.directory.end()) {
    return s.finish(entry, HostResult::not_found);
  }
  // Swaps the inodes under the two names; open ids stay with their files.
  std::swap(first->second, second->second);
  return HostResult::ok;
}

HostResult MemoryFileServices::copy_attributes(FileId from, FileId to) {
  State& s = *state_;
  const std::size_t entry =
      s.begin(Service::copy_attributes, s.name_of(from), s.name_of(to));
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  const OpenFile* const source = s.find(from);
  const OpenFile* const target = s.find(to);
  // The source may be open either way, but the target must be an output id.
  if (source == nullptr || target == nullptr ||
      target->access != Access::output) {
    return s.finish(entry, HostResult::media_error);
  }
  target->inode->attributes = source->inode->attributes;
  return HostResult::ok;
}

HostResult MemoryFileServices::read_record(FileId file, std::uint32_t k,
                                           Record& out, std::size_t& got) {
  State& s = *state_;
  // Taken before name_of and begin, since both use state that calls on other threads share.
  const std::lock_guard lock(s.calls_mutex);
  const std::size_t entry =
      s.begin(Service::read_record, s.name_of(file), {}, k);
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  OpenFile* open = s.find(file);
  if (open == nullptr || open->access != Access::input) {
    return s.finish(entry, HostResult::media_error);
  }
  const std::string& bytes = open->inode->bytes;
  const std::uint64_t offset = record_offset(k);
  got = 0;
  // Reading at or past the end is ok with `got` 0. In a 300-byte file record 2 starts at 256 and
  // gives 44 bytes, leaving the rest of `out` untouched; record 3 gives none.
  if (offset < bytes.size()) {
    got = static_cast<std::size_t>(
        std::min<std::uint64_t>(kRecordSize, bytes.size() - offset));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), got,
                out.begin());
  }
  return HostResult::ok;
}

std::span<const std::uint8_t> MemoryFileServices::records_at_hand(
    FileId file, std::uint32_t k) {
  State& s = *state_;
  const OpenFile* const open = s.find(file);
  if (open == nullptr || open->access != Access::input) {
    return {};
  }
  // Refuses a view while another id has the same file open, as a write through that id could
  // resize the string and leave the span dangling.
  for (const auto& [id, other] : s.open_files) {
    if (id != file && other.inode == open->inode) {
      return {};
    }
  }
  const std::string& bytes = open->inode->bytes;
  const std::uint64_t offset = record_offset(k);
  // Also keeps the unsigned subtraction below from wrapping.
  if (offset >= bytes.size()) {
    return {};
  }
  // Offers whole records only: for 300 bytes from record 0 with a limit of 8, it gives 2 records,
  // or 256 bytes. The last 44 bytes have to come through read_record.
  const auto records = std::min<std::uint64_t>(
      s.records_at_hand, (bytes.size() - offset) / kRecordSize);
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset,
          static_cast<std::size_t>(records * kRecordSize)};
}

HostResult MemoryFileServices::write_record(FileId file, std::uint32_t k,
                                            const Record& record) {
  State& s = *state_;
  const std::lock_guard lock(s.calls_mutex);
  const std::size_t entry =
      s.begin(Service::write_record, s.name_of(file), {}, k);
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  OpenFile* open = s.find(file);
  if (open == nullptr || open->access != Access::output) {
    return s.finish(entry, HostResult::media_error);
  }
  std::string& bytes = open->inode->bytes;
  const auto offset = static_cast<std::size_t>(record_offset(k));
  // Grows the file before the copy, which needs the room. Record 2 written to an empty file makes
  // it 384 bytes, with records 0 and 1 all zeros.
  if (bytes.size() < offset + kRecordSize) {
    bytes.resize(offset + kRecordSize, '\0');
  }
  std::copy(record.begin(), record.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return HostResult::ok;
}

HostResult MemoryFileServices::read_at(FileId file, std::uint64_t offset,
                                       std::span<std::uint8_t> out,
                                       std::size_t& got) {
  State& s = *state_;
  const std::lock_guard lock(s.calls_mutex);
  // Cleared before anything can fail, whereas read_record leaves `got` alone on a failure.
  got = 0;
  HostResult result = HostResult::ok;
  const OpenFile* const open =
      s.begin_positional(Service::read_at, file, offset, Access::input, result);
  if (open == nullptr) {
    return result;
  }
  const std::string& bytes = open->inode->bytes;
  if (offset < bytes.size()) {
    got = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size(), bytes.size() - offset));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), got,
                out.begin());
  }
  return HostResult::ok;
}

HostResult MemoryFileServices::write_at(FileId file, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  const std::lock_guard lock(s.calls_mutex);
  HostResult result = HostResult::ok;
  OpenFile* const open = s.begin_positional(Service::write_at, file, offset,
                                            Access::output, result);
  if (open == nullptr) {
    return result;
  }
  std::string& data = open->inode->bytes;
  const auto at = static_cast<std::size_t>(offset);
  // A gap before `offset` fills with zeros: 10 bytes at offset 100 of an empty file make it 110
  // long. Even an empty span at 100 lengthens a shorter file to 100.
  if (data.size() < at + bytes.size()) {
    data.resize(at + bytes.size(), '\0');
  }
  std::copy(bytes.begin(), bytes.end(),
            data.begin() + static_cast<std::ptrdiff_t>(at));
  return HostResult::ok;
}

HostResult MemoryFileServices::size_of(FileId file, std::uint64_t& size) {
  State& s = *state_;
  const std::lock_guard lock(s.calls_mutex);
  const OpenFile* const open = s.find(file);
  // Accepts input and output ids alike; an unknown id gives size 0 with media_error.
  size = open == nullptr ? 0 : open->inode->bytes.size();
  return open == nullptr ? HostResult::media_error : HostResult::ok;
}

HostResult MemoryFileServices::cut(FileId file, std::uint64_t size) {
  State& s = *state_;
  const std::lock_guard lock(s.calls_mutex);
  HostResult result = HostResult::ok;
  OpenFile* const open =
      s.begin_positional(Service::cut, file, size, Access::output, result);
  if (open == nullptr) {
    return result;
  }
  // Only shortens: a 300-byte file cut to 128 keeps 128 bytes, and cut to 500 it stays at 300.
  open->inode->bytes.resize(
      std::min<std::size_t>(open->inode->bytes.size(), size), '\0');
  return HostResult::ok;
}

HostResult MemoryFileServices::reserve(FileId /*file*/,
                                       std::uint64_t /*size*/) {
  // Gives ok even for an id that is not open.
  return HostResult::ok;
}

HostResult MemoryFileServices::write_out(FileId file) {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::write_out, s.name_of(file));
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  OpenFile* open = s.find(file);
  if (open == nullptr) {
    return s.finish(entry, HostResult::media_error);
  }
  // Saves the data but not the name, and accepts input ids as well. After a fault the earlier
  // durable bytes remain.
  open->inode->durable_bytes = open->inode->bytes;
  return HostResult::ok;
}

HostResult MemoryFileServices::write_out_directory() {
  State& s = *state_;
  const std::size_t entry = s.begin(Service::write_out_directory, {});
  if (s.log[entry].result != HostResult::ok) {
    return s.log[entry].result;
  }
  // Copies entries, not contents: each file still has only the bytes of its own last write_out.
  s.durable_directory = s.directory;
  return HostResult::ok;
}

}  // namespace dictmerge::host
