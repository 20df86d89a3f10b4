/*
 * Hands out a channel's buffered record bytes singly and can step one back by raising the count
 * left.
 */
#include "support/byte_reading.h"

#include <cassert>
#include <cstdint>

namespace dictmerge::testing_support {

int read_byte(Channels& channels, Channel& channel) {
  while (channel.buffer_left == 0) {
    if (channel.buffer_fill == 0 || !channels.load_record(channel)) {
      return -1;
    }
  }
  const std::uint8_t byte = channel.record_buffer[next_position(channel)];
  --channel.buffer_left;
  if (byte != kEndMark) {
    return byte;
  }
  // With both counts 0, the next call ends in the loop above without a load.
  channel.buffer_fill = 0;
  channel.buffer_left = 0;
  return -1;
}

void unread_byte(Channel& channel) {
  assert(channel.buffer_left < kRecordSize);
  ++channel.buffer_left;
}

}  // namespace dictmerge::testing_support
