#pragma once

#include <cstdint>
#include <optional>

#include "host/file_services.h"

namespace dictmerge {

// What lanes found of one clean file: its words, and the words equal to the
// one before them, with the line of the first.
struct LanedFile {
  std::uint64_t words = 0;
  std::uint64_t repeats = 0;
  std::uint64_t first_repeat_line = 0;
};

// What lanes found of both files, and the pairs of equal words the merge
// meets.
struct LanedCheck {
  LanedFile dictionary;
  LanedFile update;
  std::uint64_t in_both = 0;
};

// Checks the dictionary and the update (-1 where it is not open; an empty
// file has no words) in up to `lanes` parts at once, each on a thread of its
// own, through read_at, where the dictionary holds at least `least_bytes`. The
// dictionary is cut at line starts between two different words, about equal
// shares of its bytes, and the update at the first line whose word is not below
// the dictionary's at the cut. Gives the result only where every part holds
// plain lines in order, each file closes with an end mark and end marks alone
// to the end of the mark's record, and every read succeeds; otherwise nothing,
// and the check in one lane does it all, findings and failures included.
std::optional<LanedCheck> check_in_lanes(host::FileServices& files,
                                         host::FileId dictionary,
                                         host::FileId update, unsigned lanes,
                                         std::uint64_t least_bytes);

}  // namespace dictmerge
