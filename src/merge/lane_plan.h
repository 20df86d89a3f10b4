#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/file_services.h"

namespace dictmerge {

// Where a lane of a run starts: at a dictionary line whose word K follows a
// word P with no update word from P to K, and at the first update word U,
// which is above K. The run in one lane meets K with U as the update's
// word whichever way it came, so the lane may start there as the run
// starts, with both words read; its new dictionary starts at the sum of
// the two offsets while every line before is written as it reads.
struct LaneCut {
  std::uint64_t dictionary = 0;  // the byte where K's line starts
  std::uint64_t update = 0;      // the byte where U's line starts
  std::string key;               // K
  std::string update_word;       // U
  std::uint64_t update_end = 0;  // the byte after U's line end
};

// Up to `parts` - 1 cuts, in order, at about equal shares of the
// dictionary's bytes, read through read_at. A share without a cut that can
// be placed (a line that does not read as its own word, an update word
// between P and K, no update word above K) is left to the part before.
// Errors of the reads give fewer cuts; none at all is one lane.
std::vector<LaneCut> plan_cuts(host::FileServices& files,
                               host::FileId dictionary,
                               std::uint64_t dictionary_size,
                               host::FileId update, std::uint64_t update_size,
                               unsigned parts);

}  // namespace dictmerge
