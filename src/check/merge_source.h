#pragma once

#include <string>
#include <string_view>

#include "errors/failure.h"
#include "files/channels.h"

namespace dictmerge {

// What the check and the making of an update say where there is no
// dictionary at all.
inline constexpr char kNoDictionaryHint[] =
    "dictmerge: there is no dictionary: to start one, create an empty "
    "\"dictiona\" (touch dictiona); the first run merges the update into "
    "it\n";

// The name the next run merges the dictionary from: "qwertyui" when there
// is no regular file "dictiona" and there is a "qwertyui", which is then
// the only copy of it (a run stopped after it renamed the dictionary);
// "dictiona" otherwise. A failure to look is taken as "dictiona". Never
// raises.
std::string_view dictionary_source(Channels& channels);

// Why the word file of that host name could not be opened (`opened` false)
// or read on, as the check and the word lists say it: a FIFO, device or
// directory, or a link to one, opens as a missing file and is "not a
// regular file"; an open refused as write-protected is "no permission to
// read it"; else the failure's message.
std::string why_not_read(Channels& channels, std::string_view host_name,
                         ErrorCode code, bool opened);

}  // namespace dictmerge
