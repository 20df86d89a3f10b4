#include "files/names.h"

#include <string>

#include "errors/failure.h"
#include "files/host_errors.h"

namespace dictmerge {

namespace {

using host::HostResult;

// Looks at the name: what stands there, or nothing when the host knows no
// such file (nor a file of the empty name). Any other failure raises,
// because taking it for a missing file could delete or replace the only copy
// of a dictionary; it is noted as one of the operation the look is for:
// `action` on `file` (and `to`).
std::optional<host::FileLook> look_up(Channels& channels,
                                      const std::string& host_name,
                                      const char* action, std::string_view file,
                                      std::string_view to = {}) {
  if (host_name.empty()) {
    return std::nullopt;
  }
  host::FileLook look;
  const HostResult result = channels.files().look(host_name, look);
  if (result == HostResult::not_found) {
    return std::nullopt;
  }
  if (result != HostResult::ok) {
    channels.raise_host_failure(result, FileStep::other, action, file, to);
  }
  return look;
}

// Whether a regular file stands under the name: a FIFO, device or directory
// is no file to read, delete or rename.
bool exists_on_host(Channels& channels, const std::string& host_name,
                    const char* action, std::string_view file,
                    std::string_view to = {}) {
  const auto look = look_up(channels, host_name, action, file, to);
  return look && look->regular;
}

// Raises the failure of a delete or rename, if it failed.
void check_name_change(Channels& channels, HostResult result,
                       const char* action, std::string_view file,
                       std::string_view to = {}) {
  if (result != HostResult::ok) {
    channels.raise_host_failure(result, FileStep::change_name, action, file,
                                to);
  }
}

constexpr std::string_view kNoSuchFile = "No such file or directory";

}  // namespace

void delete_file(Channels& channels, std::string_view name) {
  const FileName parsed = parse_file_name(name, false);
  const std::string host_name = parsed.host_name();
  if (!exists_on_host(channels, host_name, "delete", host_name)) {
    channels.raise_noted(kFileNotFound, "delete", host_name, {}, kNoSuchFile);
  }
  if (channels.is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  check_name_change(channels, channels.files().remove(host_name), "delete",
                    host_name);
}

void set_aside_looked_at_file(Channels& channels, std::string_view name,
                              std::string_view aside) {
  const FileName parsed = parse_file_name(name, false);
  const std::string host_name = parsed.host_name();
  const std::string aside_host = parse_file_name(aside, false).host_name();
  if (host_name.empty() || aside_host.empty()) {
    raise_error(kFileNotFound);
  }
  if (channels.is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  check_name_change(channels,
                    channels.files().rename_no_replace(host_name, aside_host),
                    "rename", host_name, aside_host);
}

bool nothing_under(Channels& channels, std::string_view host_name) {
  host::FileLook entry;
  return channels.files().look_entry(host_name, entry) == HostResult::not_found;
}

std::optional<host::FileLook> look_at_file(Channels& channels,
                                           std::string_view name) {
  const std::string host_name = parse_file_name(name, false).host_name();
  return look_up(channels, host_name, "look at", host_name);
}

void rename_file(Channels& channels, std::string_view old_name,
                 std::string_view new_name) {
  const std::string old_host = parse_file_name(old_name, false).host_name();
  if (!exists_on_host(channels, old_host, "rename", old_host, new_name)) {
    channels.raise_noted(kFileNotFound, "rename", old_host, new_name,
                         kNoSuchFile);
  }
  // The new name is looked at only once the old file is there.
  const std::string new_host = parse_file_name(new_name, false).host_name();
  if (exists_on_host(channels, new_host, "rename", old_host, new_host)) {
    channels.raise_noted(kFileAlreadyExists, "rename", old_host, new_host,
                         describe(HostResult::name_taken));
  }
  if (new_host.empty()) {
    raise_error(kFileNotFound);  // the host cannot give a file no name
  }
  check_name_change(channels,
                    channels.files().rename_no_replace(old_host, new_host),
                    "rename", old_host, new_host);
}

}  // namespace dictmerge
