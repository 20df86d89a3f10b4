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

// The delete once the file has been found: refused while a channel has it.
void remove_found(Channels& channels, const FileName& parsed,
                  const std::string& host_name) {
  if (channels.is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  if (const HostResult result = channels.files().remove(host_name);
      result != HostResult::ok) {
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
  remove_found(channels, parsed, host_name);
}

void delete_looked_at_file(Channels& channels, std::string_view name) {
  const FileName parsed = parse_file_name(name, false);
  const std::string host_name = parsed.host_name();
  if (host_name.empty()) {
    raise_error(kFileNotFound);
  }
  remove_found(channels, parsed, host_name);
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
  if (const HostResult result = files.rename(old_host, new_host);
      result != HostResult::ok) {
    raise_host_failure(result, FileStep::change_name);
  }
}

bool file_exists(Channels& channels, std::string_view name) {
  return exists_on_host(channels.files(),
                        parse_file_name(name, false).host_name());
}

}  // namespace dictmerge
