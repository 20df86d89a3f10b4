/*
 * Serves words straight from a channel's bytes in memory and leaves the others to the whole scan.
 * A look takes a view, lines are served from it, and settling tells the channel how many bytes
 * were served. A full read needs a settled state and may look again afterwards.
 */
#include "files/word_source.h"

#include <cassert>

#include "files/reader.h"

namespace dictmerge {

std::size_t plain_long_line_at(const std::uint8_t* p, const std::uint8_t* end) {
  unsigned stops = 0;
  std::size_t size = 0;
  // One piece after another, from the second on.
  do {
    size += 16;
    // A 20-byte line comes here with size 16, needs 33 bytes before the end, and finds its stop at
    // bit 4: 16 + 4. At size 256 the search gives up.
    if (size > kLongestPlainLine ||
        static_cast<std::size_t>(end - p) < size + kPlainLineRoom) {
      return 0;
    }
    stops = field_stops_of_16(p + size);
  } while (stops == 0);
  return plain_line_of(
      p, size + static_cast<std::size_t>(std::countr_zero(stops)));
}

WordSource::State WordSource::started(Channels& channels, int number,
                                      Word& variable) {
  Channel* const channel = channels.find_channel(number);
  State state;
  state.channels = &channels;
  state.number = number;
  state.channel =
      channel != nullptr && channel->mode == Mode::input ? channel : nullptr;
  state.variable = &variable;
  state.word = variable.view();
  look(state);
  return state;
}

WordSource::State WordSource::settled(State state) {
  assert(state.looked);
  if (state.in_place) {
    state.variable->assign_with_room(
        reinterpret_cast<const std::uint8_t*>(state.word.data()),
        state.word.size());
    state.word = state.variable->view();
    state.in_place = false;
  }
  state.channels->take_at_hand(
      *state.channel, state.view,
      static_cast<std::size_t>(state.next - state.view.data()));
  // With next and end both null, plain_line_at finds no room, so the next read takes the full
  // scan.
  state.view = {};
  state.next = nullptr;
  state.end = nullptr;
  state.looked = false;
  return state;
}

WordSource::State WordSource::read_in_full(State state, bool found_none) {
  assert(!state.looked);
  if (state.channel != nullptr &&
      input_position(*state.channel) >= state.channel->limit) [[unlikely]] {
    throw LaneEnd{};
  }
  if (state.channel != nullptr) {
    read_word_on(*state.channels, *state.channel, *state.variable);
  } else {
    read_word(*state.channels, state.number, *state.variable);
  }
  state.word = state.variable->view();
  // After a look that found none, the next 16 reads count down to 0, and the read after those
  // looks again.
  if (found_none) {
    state.reads_without_look = kReadsWithoutLook;
  } else if (state.reads_without_look > 0) {
    --state.reads_without_look;
  } else {
    look(state);
  }
  return state;
}

void WordSource::look(State& state) {
  if (state.channel == nullptr) {
    return;
  }
  const std::span<const std::uint8_t> view =
      state.channels->bytes_in_memory(*state.channel);
  state.view = view;
  state.next = view.data();
  state.end = view.data() + view.size();
  state.looked = true;
}

}  // namespace dictmerge
