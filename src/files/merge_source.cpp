#include "files/merge_source.h"

#include "errors/diagnostic.h"
#include "errors/failure.h"
#include "errors/messages.h"
#include "files/names.h"

namespace dictmerge {

std::string no_dictionary_hint_line() {
  return hint_line(
      no_dictionary_hint("; the first run merges the update into it"));
}

std::string_view dictionary_source(Channels& channels) {
  // A look that fails leaves "dictiona", as a run that cannot look goes on
  // from it.
  std::string_view source = kDictionaryName;
  failure_of([&] {
    const auto dictionary = look_at_file(channels, kDictionaryName);
    if (dictionary && dictionary->regular) {
      return;
    }
    if (look_at_file(channels, kScratchName).has_value()) {
      source = kScratchName;
      return;
    }
    const auto aside = look_at_file(channels, kSetAsideName);
    if (aside && aside->regular && !RunNames(channels).in_the_way()) {
      source = kSetAsideName;
    }
  });
  return source;
}

std::string cannot_read_line(Channels& channels, std::string_view host_name,
                             std::string_view shown, ErrorCode code,
                             bool opened,
                             const std::optional<FailureNote>& note,
                             std::uint64_t line) {
  const bool noted = note && note->code == code && !note->reason.empty();
  std::string_view action = noted ? note->action : opened ? "read" : "open";
  std::string reason = noted ? note->reason : message_text(code);
  // The entry of a symbolic link is no regular file either: look through
  // it, and a link to a regular file is none of these.
  host::FileLook entry;
  host::FileLook look;
  if (code == kFileNotFound &&
      channels.files().look_entry(host_name, entry) == host::HostResult::ok &&
      !entry.regular &&
      (channels.files().look(host_name, look) != host::HostResult::ok ||
       !look.regular)) {
    action = "open";
    reason = "not a regular file";
  }
  return diagnostic_line(
      {.action = action, .file = shown, .line = line, .reason = reason});
}

}  // namespace dictmerge
