#pragma once

#include "files/channels.h"

namespace dictmerge::testing_support {

// The bytes of an input channel one at a time, as the reader takes them:
// the oracle that reading in place and by fields is held against.
// Gives the next byte (0-255), or -1 at the end of data; the end mark ends
// the data for good, and the next record is loaded only when a byte beyond
// the buffer is needed.
int read_byte(Channels& channels, Channel& channel);
// Gives back the byte that the last read_byte delivered.
void unread_byte(Channel& channel);

}  // namespace dictmerge::testing_support
