/*
 * Forwards file system calls to a wrapped implementation and replaces the outcome of one of them
 * with a preset failure. Nearly every method first asks a shared counter whether its turn has
 * come, and reaches the wrapped object only if not. A run with a target of 0 gives the total
 * through calls(), and later runs can then fail each number in turn. The failure happens once:
 * calls after it go through again.
 */
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "host/system_files.h"

namespace dictmerge::testing_support {

// A wrapper of real system calls that counts every call (from 1, the
// background write-out's too) and makes call number `fail_at` fail with
// `result` instead of reaching the system: size_of and cut give false,
// sync_data gives `sync_error`. A fail_at of 0 fails nothing.
class FailingSystemFiles final : public host::SystemFiles {
 public:
  // Takes ownership of the wrapped object; the target and both failure values stay fixed for the
  // wrapper's life.
  FailingSystemFiles(std::unique_ptr<host::SystemFiles> system, long fail_at,
                     host::HostResult result, host::SystemError sync_error)
      : system_(std::move(system)),
        fail_at_(fail_at),
        result_(result),
        sync_error_(sync_error) {}

  long calls() const { return calls_; }

  // The lock has its own result type, so an injected failure here is `unavailable` and not
  // `result_`.
  host::DirectoryLock lock_directory(host::LockMode mode) override {
    return fails() ? host::DirectoryLock::unavailable
                   : system_->lock_directory(mode);
  }
  host::HostResult look(std::string_view name, host::FileLook& out) override {
    return fails() ? result_ : system_->look(name, out);
  }
  host::HostResult look_entry(std::string_view name,
                              host::FileLook& out) override {
    return fails() ? result_ : system_->look_entry(name, out);
  }
  host::HostResult identify(host::SystemHandle file,
                            host::FileLook& out) override {
    return fails() ? result_ : system_->identify(file, out);
  }
  host::HostResult open_reading(std::string_view name, host::SystemHandle& out,
                                host::FileLook& look) override {
    return fails() ? result_ : system_->open_reading(name, out, look);
  }
  host::HostResult create(std::string_view name, host::SystemHandle& out,
                          host::FileLook& look) override {
    return fails() ? result_ : system_->create(name, out, look);
  }
  host::HostResult read_at(host::SystemHandle file, std::uint8_t* data,
                           std::size_t size, std::uint64_t offset,
                           std::size_t& done) override {
    // Cleared first because an injected failure skips the wrapped call, and the caller would
    // otherwise see a stale byte count.
    done = 0;
    return fails() ? result_ : system_->read_at(file, data, size, offset, done);
  }
  host::HostResult write_at(host::SystemHandle file, const std::uint8_t* data,
                            std::size_t size, std::uint64_t offset,
                            std::size_t& done) override {
    done = 0;
    return fails() ? result_
                   : system_->write_at(file, data, size, offset, done);
  }
  bool size_of(host::SystemHandle file, std::uint64_t& out) override {
    // fails() stands on the left so that the call is counted in any case and the short circuit
    // keeps a failing one from the system; `out` is then left untouched.
    return !fails() && system_->size_of(file, out);
  }
  bool cut(host::SystemHandle file, std::uint64_t size) override {
    return !fails() && system_->cut(file, size);
  }
  host::SystemError sync_data(host::SystemHandle file) override {
    return fails() ? sync_error_ : system_->sync_data(file);
  }
  // Passed on without counting, as is reason_of, so neither takes a number or can be the call that
  // fails.
  host::HostResult result_of_sync(host::SystemError error) override {
    return system_->result_of_sync(error);
  }
  host::HostResult write_out(host::SystemHandle file, bool output) override {
    return fails() ? result_ : system_->write_out(file, output);
  }
  // The handle is closed all the same: a close that fails releases it.
  host::HostResult close(host::SystemHandle file, bool output) override {
    // The number is taken before the real close, so a call that another thread makes during the
    // close gets a later one. The real result is dropped when this call is the chosen one.
    const bool fail = fails();
    const host::HostResult r = system_->close(file, output);
    return fail ? result_ : r;
  }
  host::HostResult remove(std::string_view name) override {
    return fails() ? result_ : system_->remove(name);
  }
  host::HostResult remove_own(std::string_view name) override {
    return fails() ? result_ : system_->remove_own(name);
  }
  host::HostResult rename(std::string_view from, std::string_view to) override {
    return fails() ? result_ : system_->rename(from, to);
  }
  host::HostResult exchange(std::string_view a, std::string_view b,
                            bool& done) override {
    // An injected failure returns with `done` true, unlike the reads and writes, where it is a
    // count set to 0.
    done = true;
    return fails() ? result_ : system_->exchange(a, b, done);
  }
  host::HostResult rename_no_replace(std::string_view from,
                                     std::string_view to) override {
    return fails() ? result_ : system_->rename_no_replace(from, to);
  }
  host::HostResult copy_attributes(host::SystemHandle from,
                                   host::SystemHandle to) override {
    return fails() ? result_ : system_->copy_attributes(from, to);
  }
  host::HostResult write_out_directory() override {
    return fails() ? result_ : system_->write_out_directory();
  }
  std::string reason_of(host::HostResult result) const override {
    return system_->reason_of(result);
  }

 private:
  // The increment and the value compared are one atomic step, so no two threads get the same
  // number and only one call can match. With `fail_at_` 3, calls 1 and 2 pass, call 3 fails and
  // call 4 passes.
  bool fails() { return ++calls_ == fail_at_; }

  std::unique_ptr<host::SystemFiles> system_;
  // Atomic because the background write-out may call in from another thread; the const members
  // below need no such guard.
  std::atomic<long> calls_{0};
  const long fail_at_;
  const host::HostResult result_;
  const host::SystemError sync_error_;
};

}  // namespace dictmerge::testing_support
