#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/failure.h"
#include "files/file_name.h"
#include "files/host_errors.h"
#include "host/file_services.h"

namespace dictmerge {

inline constexpr std::size_t kRecordSize = host::kRecordSize;
inline constexpr std::uint8_t kEndMark = 0x1A;

enum class Mode : std::uint8_t { none = 0, input = 1, output = 2 };

struct Channel;

// Told of the bytes that the reads of an input channel take, for a reader
// that looks at every byte of a file as well as at its words. Each call
// comes before the channel changes.
class ReadObserver {
 public:
  // take_at_hand is about to take n bytes of `at_hand`.
  virtual void taking_in_place(const Channel& channel,
                               std::span<const std::uint8_t> at_hand,
                               std::size_t n) = 0;
  // A record load is about to replace the record in the buffer.
  virtual void leaving_record(const Channel& channel) = 0;
  // The load gave `got` bytes, 0 at the end of the file.
  virtual void loaded_record(const Channel& channel, std::size_t got) = 0;

 protected:
  ~ReadObserver() = default;
};

// Told when an output channel is about to write past its limit, or to
// close its file after a failed write.
class OutputLimit {
 public:
  virtual void passing_limit() = 0;

 protected:
  ~OutputLimit() = default;
};

// An open sequential file reached through a file number.
struct Channel {
  std::uint8_t number = 0;
  Mode mode = Mode::none;
  FileName name;
  host::FileId file = -1;
  std::uint32_t next_record = 0;
  std::uint8_t buffer_fill = 0;  // output: bytes waiting; input: 128 or 0
  std::uint8_t buffer_left = 0;  // input: bytes not yet taken
  host::Record record_buffer{};
  ReadObserver* observer = nullptr;  // input: told of what reads take
  // Input: the byte of the file where the part that a lane of a run may
  // read ends; a word source leaves its loop with LaneEnd there. Output:
  // the byte from which other lanes write the file; before a record that
  // reaches past it is written, or the file is closed after a failed write,
  // `at_limit` is told, once.
  std::uint64_t limit = kNoLimit;
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
  OutputLimit* at_limit = nullptr;
};

// What a word source throws when a read would start at its channel's
// limit: the lane's part is done. Not a failure of the run.
struct LaneEnd {};

// The byte of the file that an input channel takes next.
inline std::uint64_t input_position(const Channel& channel) {
  return std::uint64_t{channel.next_record} * kRecordSize - channel.buffer_left;
}

// The position in the record of an input channel's next byte, for a channel
// with bytes left in its record.
inline std::size_t next_position(const Channel& channel) {
  return kRecordSize - channel.buffer_left;
}

// What the failure that a file operation raised was doing, to which file,
// and why, for the line that tells the user.
struct FailureNote {
  const char* action = "";  // "open", "create", "read", "rename", ...
  std::string file;         // a host name; empty for the directory itself
  std::string to;           // the second file, as the new name of a rename
  ErrorCode code = 0;       // the code raised for it
  std::string reason;       // the system's words, or the failure's own
};

// The channel list, newest first, over the host's file services.
class Channels {
 public:
  static constexpr int kHighestNumber = 127;

  explicit Channels(host::FileServices& files) : files_(files) {}
  ~Channels();  // abandons open files without writing anything
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  host::FileServices& files() { return files_; }

  // Raises the code of a failed host call at `step`, noting what it was
  // doing (`action` on `file`, and `to`) and the host's reason.
  [[noreturn]] void raise_host_failure(host::HostResult result, FileStep step,
                                       const char* action,
                                       std::string_view file,
                                       std::string_view to = {});
  // Raises `code` for a failure that is no host call's, noting it with
  // `reason`.
  [[noreturn]] void raise_noted(ErrorCode code, const char* action,
                                std::string_view file, std::string_view to,
                                std::string_view reason);
  // Notes a failed host call without raising it; gives its code at `step`.
  ErrorCode note_host_failure(host::HostResult result, FileStep step,
                              const char* action, std::string_view file,
                              std::string_view to = {});
  // The note of the last failure raised with one; a failure passed over
  // is forgotten with forget_failure.
  const std::optional<FailureNote>& failure_note() const { return note_; }
  void forget_failure() { note_.reset(); }

  // Opens the file on the number. Raises 52 (bad name, number outside 1 to
  // 127), 55 (number open; for output also the name open on another
  // channel), 53 (input: no such file), 67 (output: cannot create), 70-72.
  // A failure after the record was added leaves it in the list with mode 0.
  // An input channel tells `observer`, when given, of what its reads take,
  // from the load of its first record on.
  void open_channel(int number, std::string_view name, Mode mode,
                    ReadObserver* observer = nullptr);

  // Opens the existing file of that host name, which may be any name the
  // host takes, on the number for input, as open_channel does; the channel
  // has no name of its own. Raises 52 (number outside 1 to 127), 55 (number
  // open), 53 (no such file) and 70-72.
  void open_input_as(int number, std::string_view host_name);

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

  // The open channel of that number, to be written to. Raises 52 when none
  // is open under it and 54 when it is open for input.
  [[gnu::always_inline]] Channel& output_channel(int number) {
    Channel* const channel = find_channel(number);
    if (channel == nullptr) {
      raise_error(kBadFileNumber);
    }
    if (channel->mode == Mode::input) {
      raise_error(kBadFileMode);
    }
    return *channel;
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

  // input_at_hand, or, when the host holds none of those records, the rest
  // of the record under way: the bytes a reader may take in place before
  // the channel loads a record. take_at_hand takes either.
  std::span<const std::uint8_t> bytes_in_memory(const Channel& channel);

  // Takes the first n bytes (none at all when n is 0) of `at_hand`, which
  // input_at_hand gave for the channel, as reading them byte by byte would: the
  // channel ends up in the record of the last of them, with no transfer and no
  // failure. None of them may be the end mark.
  void take_at_hand(Channel& channel, std::span<const std::uint8_t> at_hand,
                    std::size_t n);

  // Moves the input channel to byte `byte` of its file, loading the record
  // of that byte: the channel reads on from there. Raises 70-72 from the
  // load, leaving the channel at its end.
  void move_input(Channel& channel, std::uint64_t byte);

  // Cuts the output channel's file after its records before next_record,
  // dropping whatever lies beyond them. Raises what a record write raises.
  void cut_after_records(Channel& channel);

  // Appends one byte, writing the buffer out first when it is full.
  void write_byte(Channel& channel, std::uint8_t byte) {
    write_bytes(channel, &byte, 1);
  }

  // write_byte of each of n bytes in turn, moving the bytes that fit in the
  // record under way at once.
  void write_bytes(Channel& channel, const std::uint8_t* bytes, std::size_t n);

  // write_bytes of the text (at most 255 bytes, from whose start 16 bytes
  // may be read) and CR LF, for a line that does not fit the record under
  // way: it raises what write_bytes raises, and leaves the channel as
  // write_bytes leaves it. `end_follows`: the CR LF follows the text in
  // memory. Kept out of line, out of the loops that write lines.
  [[gnu::noinline]] void write_line_across(Channel& channel,
                                           std::string_view text,
                                           bool end_follows);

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
  // A new record of mode 0 for the number at the head of the list. Raises 52
  // (number outside 1 to 127), 55 (number open) and 7.
  Channel& add_record(int number);
  // Opens the file for input on the channel and loads its first record.
  void open_input_file(Channel& channel, const std::string& host_name);

  host::FileServices& files_;
  std::optional<FailureNote> note_;
  std::list<Channel> list_;  // newest first
  // The record of each file number in the list, or nullptr.
  std::array<Channel*, kHighestNumber + 1> by_number_{};
};

}  // namespace dictmerge
