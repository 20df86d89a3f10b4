#include "check/merge_source.h"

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
  try {
    const auto dictionary = look_at_file(channels, kDictionaryName);
    if (dictionary && dictionary->regular) {
      return kDictionaryName;
    }
    if (look_at_file(channels, kScratchName).has_value()) {
      return kScratchName;
    }
    const auto aside = look_at_file(channels, kSetAsideName);
    if (aside && aside->regular && !name_in_the_way(channels)) {
      return kSetAsideName;
    }
  } catch (const Failure&) {
    // As a run that cannot look goes on from "dictiona".
  }
  return kDictionaryName;
}

std::string cannot_read_line(Channels& channels, std::string_view host_name,
                             std::string_view shown, ErrorCode code,
                             bool opened) {
  // The entry of a symbolic link is no regular file either: look through
  // it, and a link to a regular file is none of these.
  host::FileLook entry;
  host::FileLook look;
  std::string reason;
  if (code == kFileNotFound &&
      channels.files().look_entry(host_name, entry) == host::HostResult::ok &&
      !entry.regular &&
      (channels.files().look(host_name, look) != host::HostResult::ok ||
       !look.regular)) {
    reason = "not a regular file";
  } else if (const auto& note = channels.failure_note();
             note && note->code == code && !note->reason.empty()) {
    reason = note->reason;
  } else {
    reason = message_text(code);
  }
  return diagnostic_line({.action = opened ? "read" : "open",
                          .file = shown,
                          .reason = reason});
}

}  // namespace dictmerge
