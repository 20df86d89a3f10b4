#include "check/merge_source.h"

#include "errors/failure.h"
#include "errors/messages.h"
#include "files/names.h"

namespace dictmerge {

std::string_view dictionary_source(Channels& channels) {
  bool from_scratch = false;
  try {
    const auto dictionary = look_at_file(channels, kDictionaryName);
    from_scratch = (!dictionary || !dictionary->regular) &&
                   look_at_file(channels, kScratchName).has_value();
  } catch (const Failure&) {
    from_scratch = false;  // as a run that cannot look goes on from dictiona
  }
  return from_scratch ? kScratchName : kDictionaryName;
}

std::string why_not_read(Channels& channels, std::string_view host_name,
                         ErrorCode code, bool opened) {
  // The entry of a symbolic link is no regular file either: look through
  // it, and a link to a regular file is none of these.
  host::FileLook entry;
  host::FileLook look;
  if (code == kFileNotFound &&
      channels.files().look_entry(host_name, entry) == host::HostResult::ok &&
      !entry.regular &&
      (channels.files().look(host_name, look) != host::HostResult::ok ||
       !look.regular)) {
    return "not a regular file";
  }
  if (!opened && code == kDiskWriteProtect) {
    return "no permission to read it";
  }
  return message_text(code);
}

}  // namespace dictmerge
