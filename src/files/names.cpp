#include "files/names.h"

#include <string>

#include "errors/failure.h"
#include "files/host_errors.h"

namespace dictmerge {

namespace {

using host::HostResult;

// Tests for a file by opening it, and closes it again. Only the host's "no
// such file" means there is none: any other failure raises, because taking it
// for a missing file could delete or replace the only copy of a dictionary.
// The host knows no file of the empty name.
bool exists_on_host(host::FileServices& files, const std::string& host_name) {
  if (host_name.empty()) {
    return false;
  }
  host::FileId file = -1;
  const HostResult result = files.open_existing(host_name, file);
  if (result == HostResult::ok) {
    files.close(file);  // opened for reading only: nothing to lose
    return true;
  }
  if (result != HostResult::not_found) {
    raise_host_failure(result, FileStep::other);
  }
  return false;
}

// Raises the failure of a delete or rename, if it failed.
void check_name_change(HostResult result) {
  if (result != HostResult::ok) {
    raise_host_failure(result, FileStep::change_name);
  }
}

}  // namespace

void delete_file(Channels& channels, std::string_view name) {
  const FileName parsed = parse_file_name(name, false);
  const std::string host_name = parsed.host_name();
  if (!exists_on_host(channels.files(), host_name)) {
    raise_error(kFileNotFound);
  }
  if (channels.is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  check_name_change(channels.files().remove(host_name));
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
  check_name_change(channels.files().rename_no_replace(host_name, aside_host));
}

std::optional<host::FileLook> look_at_file(Channels& channels,
                                           std::string_view name) {
  const std::string host_name = parse_file_name(name, false).host_name();
  if (host_name.empty()) {
    return std::nullopt;
  }
  host::FileLook look;
  const HostResult result = channels.files().look(host_name, look);
  if (result == HostResult::not_found) {
    return std::nullopt;
  }
  if (result != HostResult::ok) {
    raise_host_failure(result, FileStep::other);
  }
  return look;
}

void rename_file(Channels& channels, std::string_view old_name,
                 std::string_view new_name) {
  host::FileServices& files = channels.files();
  const std::string old_host = parse_file_name(old_name, false).host_name();
  if (!exists_on_host(files, old_host)) {
    raise_error(kFileNotFound);
  }
  const std::string new_host = parse_file_name(new_name, false).host_name();
  if (exists_on_host(files, new_host)) {
    raise_error(kFileAlreadyExists);
  }
  if (new_host.empty()) {
    raise_error(kFileNotFound);  // the host cannot give a file no name
  }
  check_name_change(files.rename_no_replace(old_host, new_host));
}

bool file_exists(Channels& channels, std::string_view name) {
  return exists_on_host(channels.files(),
                        parse_file_name(name, false).host_name());
}

}  // namespace dictmerge
