#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/failure.h"
#include "files/channels.h"

namespace dictmerge {

// What the check, the making of an update and the list say where there is
// no dictionary at all, as a hint line.
std::string no_dictionary_hint_line();

// The name the next run merges the dictionary from: "dictiona" when it is
// a regular file; else "qwertyui" when there is one, which is then the
// only copy of it (a run stopped after it renamed the dictionary); else
// "qwertyui.old" when that is a regular file of the program's own, which a
// run stopped right after setting it aside left as the only copy;
// "dictiona" otherwise. A failure to look is taken as "dictiona". Never
// raises.
std::string_view dictionary_source(Channels& channels);

// The diagnostic for the word file of that host name, shown as `shown`,
// which could not be opened (`opened` false) or read on with `code`, at
// its `line` (0 for none): the failure `note` taken of it, in the system's
// words; an entry that opens as a missing file though it is there is "not a
// regular file".
std::string cannot_read_line(Channels& channels, std::string_view host_name,
                             std::string_view shown, ErrorCode code,
                             bool opened,
                             const std::optional<FailureNote>& note,
                             std::uint64_t line = 0);

}  // namespace dictmerge
