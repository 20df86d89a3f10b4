#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/channels.h"
#include "files/word.h"

namespace dictmerge {

// Reads the next field of the input channel and only then assigns it to
// `variable`. Raises 52 (no channel open under the number), 62 "Input past
// end" (an output channel, or the end of data before the first byte that is
// not a blank), and 70-72 from a record load; a failed read leaves
// `variable` as it was.
void read_word(Channels& channels, int number, Word& variable);

// read_word on a channel found open for input under its number.
void read_word_on(Channels& channels, Channel& channel, Word& variable);

// -1 when the input channel is at its end, 0 otherwise. Takes no byte; may
// load the next record. Raises 52, 54 (an output channel) and 70-72.
std::int16_t end_of_file(Channels& channels, int number);

// The steps of a read, on the channel itself.
// Scans one field into the shared field text. Raises 62 at the end of data
// before the first byte that is not a blank.
void scan_field(Channels& channels, Channel& channel);
// Turns the shared field text into a Word.
void field_to_word(Word& out);

}  // namespace dictmerge
