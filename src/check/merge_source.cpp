#include "check/merge_source.h"

#include "errors/failure.h"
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

}  // namespace dictmerge
