#pragma once

#include <string_view>

#include "files/channels.h"

namespace dictmerge {

// The update the next run merges.
inline constexpr std::string_view kUpdateSource = "update";

// The name the next run merges the dictionary from: "qwertyui" when there
// is no regular file "dictiona" and there is a "qwertyui", which is then
// the only copy of it (a run stopped after it renamed the dictionary);
// "dictiona" otherwise. A failure to look is taken as "dictiona". Never
// raises.
std::string_view dictionary_source(Channels& channels);

}  // namespace dictmerge
