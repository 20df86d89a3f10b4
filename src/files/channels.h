#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errors/failure.h"
#include "host/file_services.h"

namespace dictmerge {

inline constexpr std::size_t kRecordSize = host::kRecordSize;
inline constexpr std::uint8_t kEndMark = 0x1A;
inline constexpr std::uint8_t kNoLineLimit = 255;

// A name as the directory holds it: drive (0 = current), an 8-byte base and
// a 3-byte extension, both filled up with blanks. Names compare by these.
struct FileName {
  std::uint8_t drive = 0;
  std::array<char, 8> base{};
  std::array<char, 3> extension{};

  // The host's name: the base, then "." and the extension when the extension
  // is not blank, blanks trimmed.
  std::string host_name() const;
  friend bool operator==(const FileName&, const FileName&) = default;
};

// Parses a name. A malformed name (a colon or "/", a character below 0x20,
// a leading dot, more than 8 characters before a dot) raises 52 "Bad file
// number" when for_open is true and 64 "Bad file name" otherwise.
FileName parse_file_name(std::string_view name, bool for_open);

enum class Mode : std::uint8_t { none = 0, input = 1, output = 2 };

// Every byte that changes how a field is scanned (CR, LF, NUL, comma, the
// end mark) lies below this one, and so do the blanks, TAB and the quote
// that trimming a field looks at; the letters of a common word lie above it.
inline constexpr std::uint8_t kFirstPlainByte = 0x2D;

// Bit i set where byte i of the record lies below kFirstPlainByte.
struct LowBytes {
  std::uint64_t bits[2] = {0, 0};
};
LowBytes find_low_bytes(const host::Record& record);

// Bit i set where byte i of the 16 from `p` on lies below kFirstPlainByte.
[[gnu::always_inline]] inline unsigned low_marks_of_16(const std::uint8_t* p) {
#if defined(__SSE2__)
  // A byte lies below the bound where the larger of it and the bound is the
  // bound.
  const __m128i bound = _mm_set1_epi8(static_cast<char>(kFirstPlainByte - 1));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i at_most = _mm_cmpeq_epi8(_mm_max_epu8(bytes, bound), bound);
  return static_cast<unsigned>(_mm_movemask_epi8(at_most));
#else
  unsigned marks = 0;
  for (unsigned i = 0; i < 16; ++i) {
    marks |= p[i] < kFirstPlainByte ? 1u << i : 0u;
  }
  return marks;
#endif
}

// The number of bytes from kFirstPlainByte on that the 16 bytes from `p`
// start with: 16 when all of them are such bytes.
[[gnu::always_inline]] inline std::size_t plain_run_of_16(
    const std::uint8_t* p) {
  const unsigned marks = low_marks_of_16(p);
  return marks != 0 ? static_cast<std::size_t>(std::countr_zero(marks)) : 16;
}

// An open sequential file reached through a file number.
struct Channel {
  std::uint8_t number = 0;
  Mode mode = Mode::none;
  FileName name;
  host::FileId file = -1;
  std::uint32_t next_record = 0;
  std::uint8_t buffer_fill = 0;  // output: bytes waiting; input: 128 or 0
  std::uint8_t buffer_left = 0;  // input: bytes not yet taken
  std::uint8_t width = kNoLineLimit;
  std::uint8_t column = 0;  // output: bytes >= 0x20 since the last CR
  host::Record record_buffer{};
  LowBytes low_bytes;  // input: of record_buffer, made as it is loaded
};

// The position in the record of an input channel's next byte, for a channel
// with bytes left in its record.
inline std::size_t next_position(const Channel& channel) {
  return kRecordSize - channel.buffer_left;
}

// True when CR LF stand at positions `at` and `at` + 1 of the record.
inline bool line_end_at(const Channel& channel, std::size_t at) {
  return at + 1 < kRecordSize && channel.record_buffer[at] == '\r' &&
         channel.record_buffer[at + 1] == '\n';
}

// The position of the first byte of the input channel's record from `at`
// (below kRecordSize) on that lies below kFirstPlainByte, or kRecordSize.
[[gnu::always_inline]] inline std::size_t next_low_byte(const Channel& channel,
                                                        std::size_t at) {
  const std::uint64_t low = channel.low_bytes.bits[0];
  const std::uint64_t high = channel.low_bytes.bits[1];
  if (at < 64) {
    if (const std::uint64_t rest = low >> at; rest != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(rest));
    }
    return high != 0 ? 64 + static_cast<std::size_t>(std::countr_zero(high))
                     : kRecordSize;
  }
  const std::uint64_t rest = high >> (at - 64);
  return rest != 0 ? at + static_cast<std::size_t>(std::countr_zero(rest))
                   : kRecordSize;
}

// The channel list, newest first, over the host's file services.
class Channels {
 public:
  static constexpr int kHighestNumber = 127;

  explicit Channels(host::FileServices& files) : files_(files) {}
  ~Channels();  // abandons open files without writing anything
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  host::FileServices& files() { return files_; }

  // Opens the file on the number. Raises 52 (bad name, number outside 1 to
  // 127), 55 (number open; for output also the name open on another
  // channel), 53 (input: no such file), 67 (output: cannot create), 70-72.
  // A failure after the record was added leaves it in the list with mode 0.
  void open_channel(int number, std::string_view name, Mode mode);

  // The open channel of that number, or nullptr. A record of mode 0 found
  // for the number is removed. (A number has at most one record: an open
  // adds one only when the lookup found none.)
  [[gnu::always_inline]] Channel* find_channel(int number) {
    if (number < 1 || number > kHighestNumber) {
      return nullptr;
    }
    Channel* const channel = by_number_[static_cast<std::size_t>(number)];
    if (channel == nullptr || channel->mode != Mode::none) {
      return channel;
    }
    remove_from_list(*channel);
    return nullptr;
  }

  // Loads record next_record into the buffer. True when data came; false
  // sets buffer_fill and buffer_left to 0. A disk failure raises 70-72 and
  // leaves the channel as it was.
  bool load_record(Channel& channel);

  // The bytes of the input channel from its next byte on, as far as they
  // are in memory already: the rest of the record under way and the
  // records after it that the host holds. Empty at the end of the data or
  // when the host holds none of them. Valid until the channel loads a
  // record or moves on.
  std::span<const std::uint8_t> input_at_hand(const Channel& channel);

  // Takes the first n bytes (none at all when n is 0) of `at_hand`, which
  // input_at_hand gave for the channel, as reading them byte by byte would: the
  // channel ends up in the record of the last of them, with no transfer and no
  // failure. None of them may be the end mark.
  void take_at_hand(Channel& channel, std::span<const std::uint8_t> at_hand,
                    std::size_t n);

  // Appends one byte, writing the buffer out first when it is full. A CR
  // sets the column to 0, and a byte from 0x20 on adds one to it.
  void write_byte(Channel& channel, std::uint8_t byte) {
    write_bytes(channel, &byte, 1);
  }

  // write_byte of each of n bytes in turn, moving the bytes that fit in the
  // record under way at once.
  void write_bytes(Channel& channel, const std::uint8_t* bytes, std::size_t n);

  // Writes the buffer as record next_record. Raises 61 "Disk full" (channel
  // dead: mode 0, file closed), 57 and 67 (channel open, record dropped),
  // 70-72 (next_record unchanged).
  void flush_record(Channel& channel);

  // Closes every channel, newest first: an output channel gets the end mark
  // and its last record. A failure raises; the failing channel is gone and
  // the ones after it stay open.
  void close_all_channels();

  // close_all_channels, with every output file written out to the storage
  // device before it is closed, then the directory written out.
  void close_all_and_reset();

  // Closes every channel as close_all_channels does, for the end of a run:
  // a failure does not raise, the failing channel is abandoned and the rest
  // are still closed, each once. False when any of them failed.
  bool close_all_at_end();

  // True when a channel of the list has this name open.
  bool is_open(const FileName& name) const;

  const std::list<Channel>& list() const { return list_; }

 private:
  // Closes one channel and removes it from the list, whatever happens; gives
  // 0 or the code of the failure that the caller raises.
  [[nodiscard]] ErrorCode close_channel(Channel& channel, bool write_out);
  void remove_from_list(const Channel& channel);
  // Closes the channels newest first, records of mode 0 without file access.
  // Gives 0 or the code of a failure: the first one, at which it stops when
  // stop_at_failure is set, leaving the channels after it open.
  [[nodiscard]] ErrorCode close_list(bool write_out, bool stop_at_failure);

  host::FileServices& files_;
  std::list<Channel> list_;  // newest first
  // The record of each file number in the list, or nullptr.
  std::array<Channel*, kHighestNumber + 1> by_number_{};
};

// Turns a host result other than ok into the error code of a disk failure:
// 70, 71 or 72.
[[noreturn]] void raise_disk_failure(host::HostResult result);

}  // namespace dictmerge
