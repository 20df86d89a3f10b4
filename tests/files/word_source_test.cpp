#include "files/word_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/failure.h"
#include "files/channels.h"
#include "files/line_sink.h"
#include "files/reader.h"
#include "files/word.h"
#include "support/bytes.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using namespace std::literals;
using host::FaultKind;
using host::MemoryFileServices;
using testing_support::crlf_lines;
using testing_support::expect_raises;
using testing_support::letters;
using testing_support::pad_to_record;

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(PlainLineAt, LinesThatReadAsTheirOwnWord) {
  // 17 plain bytes: no line of their own, and room for any line before them.
  const std::string room = letters(17, 'z');
  const struct {
    const char* name;
    std::string bytes;
    std::size_t size;  // 0: not a plain line
  } cases[] = {
      {"nothing in view", "", 0},
      {"a word", "abc\r\n" + room, 3},
      {"an apostrophe", "it's\r\n" + room, 4},
      {"a blank inside", "ice cream\r\n" + room, 9},
      {"a quote inside", "a\"b\"\r\n" + room, 4},
      {"a leading blank", " abc\r\n" + room, 0},
      {"a trailing blank", "abc \r\n" + room, 0},
      {"a leading quote", "\"abc\"\r\n" + room, 0},
      {"a comma", "ab,c\r\n" + room, 0},
      {"a TAB", "ab\tc\r\n" + room, 0},
      {"a leading TAB", "\tabc\r\n" + room, 0},
      {"a NUL", "ab\0c\r\n"s + room, 0},
      {"another control byte",
       "ab\x01"
       "c\r\n" +
           room,
       0},
      {"the end mark",
       "ab\x1A"
       "c\r\n" +
           room,
       0},
      {"CR without LF", "abc\rx" + room, 0},
      {"LF alone", "abc\n" + room, 0},
      {"CR CR LF", "abc\r\r\n" + room, 0},
      {"an empty line", "\r\n" + room, 0},
      {"the lowest and highest bytes", " !\x7F\x80\xFF!\r\n" + room, 0},
      {"the lowest bytes past a first one", "! #+-\r\n" + room, 5},
      {"bytes above 0x7F", "\xE9t\xE9\xFF\r\n" + room, 4},
      {"a 16-byte line", letters(16) + "\r\n" + room, 16},
      {"a 254-byte line", letters(254) + "\r\n" + room, 254},
      {"a 255-byte line, which a field cannot hold",
       letters(255) + "\r\n" + room, 0},
      {"a 256-byte line", letters(256) + "\r\n" + room, 0},
      {"a 15-byte line in exactly 17 bytes", letters(15) + "\r\n", 15},
      {"16 bytes are too few for a line", "abc\r\n" + letters(11, 'z'), 0},
      {"a longer line without room behind it",
       letters(20) + "\r\n" + letters(10, 'z'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint8_t* const p = bytes_of(c.bytes);
    EXPECT_EQ(c.size, plain_line_at(p, p + c.bytes.size()));
  }
}

// A host that holds `file` under the name "words", with `held` records at
// hand, and the file open for input on channel 1.
struct OpenWords {
  MemoryFileServices files;
  Channels channels{files};

  OpenWords(const std::string& file, std::size_t held) {
    files.put("words", file);
    files.hold_records_at_hand(held);
    channels.open_channel(1, "words", Mode::input);
  }
};

// Two lines and a run of 120 bytes fill record 0; the line that the run
// begins ends in record 1.
std::string line_across_two_records() {
  return pad_to_record(crlf_lines({"one", "two"}) + letters(120, 'x')) +
         crlf_lines({"three"}) + "\x1A";
}

// What reading `reads` words leaves: the variable, the channel, and the
// code of a read that failed (0 when none did).
struct Reading {
  std::string variable;
  std::vector<std::string> words;
  Channel channel;
  ErrorCode failure = 0;
};

void expect_same(const Reading& expected, const Reading& actual) {
  EXPECT_EQ(expected.words, actual.words);
  EXPECT_EQ(expected.variable, actual.variable);
  EXPECT_EQ(expected.failure, actual.failure);
  EXPECT_EQ(expected.channel.next_record, actual.channel.next_record);
  EXPECT_EQ(expected.channel.buffer_fill, actual.channel.buffer_fill);
  EXPECT_EQ(expected.channel.buffer_left, actual.channel.buffer_left);
  EXPECT_EQ(expected.channel.record_buffer, actual.channel.record_buffer);
}

// Up to `reads` words of the file by read_word, or through a source over a
// host that holds `held` records at hand (with an end test before each
// read when `test` is set), the source gone at the end.
Reading read_file(const std::string& file, std::size_t reads,
                  std::optional<std::size_t> held, bool test = false) {
  OpenWords open(file, held.value_or(0));
  Channels& channels = open.channels;
  Reading reading;
  Word variable("before");
  try {
    if (!held) {
      for (std::size_t i = 0; i < reads; ++i) {
        read_word(channels, 1, variable);
        reading.words.emplace_back(variable.view());
      }
    } else {
      LineSink no_output(channels, 3);  // no lines are written
      WordSource source(channels, 1, variable);
      for (std::size_t i = 0; i < reads; ++i) {
        if (test) {
          const bool at_end = source.at_end(no_output);
          EXPECT_EQ(at_end, end_of_file(channels, 1) == -1);
        }
        source.read(no_output);
        reading.words.emplace_back(source.word());
      }
    }
  } catch (const Failure& failure) {
    reading.failure = failure.code();
  }
  reading.variable = std::string(variable.view());
  reading.channel = *channels.find_channel(1);
  return reading;
}

// Files whose lines meet the record ends and the edges of what the host
// holds: plain lines next to ones that are not, a line or its CR LF split
// by a record end, and the end mark.
std::vector<std::pair<const char*, std::string>> edge_files() {
  std::vector<std::pair<const char*, std::string>> files;
  for (std::size_t first = 120; first <= 130; ++first) {
    // The first line ends at or around the end of record 0.
    files.push_back({"a line round the first record end",
                     pad_to_record(crlf_lines({letters(first), "it's", "a b",
                                               letters(first, 'b'), "c"}) +
                                   "\x1A")});
  }
  files.push_back({"plain and odd lines in turn",
                   crlf_lines({"ab", " lead", "cd", "trail ", "\"q\"", "e,f",
                               "g\th", "ok", "", "x y z"}) +
                       "\x1A"});
  files.push_back({"LF alone and CR alone", "ab\ncd\r\nef\rgh\r\n\x1A"s});
  files.push_back({"no end mark, short last record",
                   crlf_lines({letters(100), letters(40), "last"})});
  files.push_back({"the end mark right after a line",
                   pad_to_record(crlf_lines({letters(126)}) + "\x1A")});
  files.push_back({"the end mark in the last byte of a record",
                   crlf_lines({letters(125)}) + "\x1A"});
  std::string many;
  for (std::size_t i = 0; i < 200; ++i) {
    many += std::string(1 + i % 20, static_cast<char>('a' + i % 26)) +
            (i % 7 == 0 ? " x" : "") + "\r\n";
  }
  files.push_back({"many lines over many records", many + "\x1A"});
  files.push_back(
      {"long lines",
       crlf_lines({letters(254), letters(255), letters(300), "z"}) + "\x1A"});
  return files;
}

TEST(WordSource, LeavesTheChannelAsReadWordDoes) {
  for (const auto& [name, file] : edge_files()) {
    for (std::size_t reads = 0;; ++reads) {
      const Reading expected = read_file(file, reads, std::nullopt);
      for (const std::size_t held : {0u, 1u, 2u, 1000u}) {
        for (const bool test : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << name << ", " << reads << " reads, " << held << " held"
                       << (test ? ", tested" : ""));
          expect_same(expected, read_file(file, reads, held, test));
        }
      }
      if (expected.failure != 0) {
        break;
      }
    }
  }
}

// The bytes that the reads of a channel take, put together from what the
// channel tells its observer: the lines taken in place, each record a load
// leaves from where reading stood in it, and after each read in full the
// bytes it took of the record under way.
class TakenBytes final : public ReadObserver {
 public:
  void taking_in_place(const Channel& channel,
                       std::span<const std::uint8_t> at_hand,
                       std::size_t n) override {
    EXPECT_EQ(told_, position(channel));
    bytes_.append(reinterpret_cast<const char*>(at_hand.data()), n);
    told_ += n;
  }
  void leaving_record(const Channel& channel) override {
    if (got_ > 0) {
      tell_record(channel, got_);
    }
  }
  void loaded_record(const Channel&, std::size_t got) override { got_ = got; }

  // After a read in full: the bytes taken up to the channel's place, or to
  // the end of its data.
  void read_in_full(const Channel& channel) {
    // A load that found no more data leaves nothing of the file's in the
    // buffer.
    if (got_ > 0) {
      tell_record(channel, channel.buffer_fill == 0
                               ? got_
                               : kRecordSize - channel.buffer_left);
    }
  }
  const std::string& bytes() const { return bytes_; }

 private:
  static std::uint64_t position(const Channel& channel) {
    return std::uint64_t{channel.next_record - 1} * kRecordSize +
           (kRecordSize - channel.buffer_left);
  }
  // The bytes of the record under way from the place told up to `to`.
  void tell_record(const Channel& channel, std::size_t to) {
    const std::uint64_t start =
        std::uint64_t{channel.next_record - 1} * kRecordSize;
    if (told_ < start + to) {
      const auto from = static_cast<std::size_t>(told_ - start);
      bytes_.append(
          reinterpret_cast<const char*>(channel.record_buffer.data()) + from,
          to - from);
      told_ = start + to;
    }
  }

  std::string bytes_;
  std::uint64_t told_ = 0;
  std::size_t got_ = 0;
};

TEST(WordSource, TellsTheObserverEveryByteItTakes) {
  for (const auto& [name, file] : edge_files()) {
    for (const std::size_t held : {0u, 1u, 2u, 1000u}) {
      SCOPED_TRACE(testing::Message() << name << ", " << held << " held");
      MemoryFileServices files;
      files.put("words", file);
      files.hold_records_at_hand(held);
      Channels channels(files);
      TakenBytes taken;
      channels.open_channel(1, "words", Mode::input, &taken);
      Word variable;
      {
        LineSink no_output(channels, 3);
        WordSource source(channels, 1, variable);
        const Channel& channel = *channels.find_channel(1);
        while (!source.at_end(no_output)) {
          source.read(no_output);
          if (!source.in_place()) {
            taken.read_in_full(channel);
          }
        }
      }
      // Everything before the end mark, or all of a file without one.
      EXPECT_EQ(file.substr(0, file.find('\x1A')), taken.bytes());
    }
  }
}

TEST(WordSource, ServesPlainLinesInPlace) {
  const std::string file = pad_to_record(
      crlf_lines({"it's", " lead", "a b", "c", letters(30)}) + "\x1A");
  OpenWords open(file, 1);
  Channels& channels = open.channels;
  const std::span<const std::uint8_t> held =
      channels.input_at_hand(*channels.find_channel(1));
  ASSERT_EQ(kRecordSize, held.size());
  Word variable;
  LineSink no_output(channels, 3);
  WordSource source(channels, 1, variable);
  const struct {
    std::string word;
    bool in_place;
  } expected[] = {{"it's", true},
                  {"lead", false},
                  {"a b", true},
                  {"c", true},
                  {letters(30), true}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.word);
    source.read(no_output);
    EXPECT_EQ(e.word, source.word());
    EXPECT_EQ(e.in_place, source.in_place());
    if (e.in_place) {
      // The word is the line itself, in the bytes the host holds.
      const auto at = static_cast<std::ptrdiff_t>(file.find(e.word + "\r\n"));
      EXPECT_EQ(reinterpret_cast<const char*>(held.data() + at),
                source.word().data());
    }
  }
  source.settle();
  EXPECT_EQ(letters(30), variable.view());
  EXPECT_EQ(file.find("\x1A"),
            kRecordSize - channels.find_channel(1)->buffer_left);
}

TEST(WordSource, FailedLoadLeavesTheWordBefore) {
  // The second record cannot be read: the read that needs it fails, and the
  // word before it stays, in the source and in the variable.
  for (const std::size_t held : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << held << " held");
    OpenWords open(line_across_two_records(), held);
    Channels& channels = open.channels;
    open.files.fail_every(host::Service::read_record, FaultKind::media_error);
    Word variable;
    {
      LineSink no_output(channels, 3);
      WordSource source(channels, 1, variable);
      source.read(no_output);
      source.read(no_output);
      EXPECT_EQ("two", source.word());
      expect_raises(kDiskMediaError, [&] { source.read(no_output); });
      EXPECT_EQ("two", source.word());
      EXPECT_FALSE(source.in_place());
    }
    EXPECT_EQ("two", variable.view());
  }
}

TEST(WordSource, MovesTheWaitingLinesBeforeALoad) {
  // Lines written in place wait in the sink; the load that the third read
  // needs must not find them still waiting, whatever it replaces.
  OpenWords open(line_across_two_records(), 1);
  Channels& channels = open.channels;
  channels.open_channel(3, "out", Mode::output);
  Word variable;
  {
    LineSink sink(channels, 3);
    WordSource source(channels, 1, variable);
    for (int i = 0; i < 2; ++i) {
      source.read(sink);
      ASSERT_TRUE(source.in_place());
      sink.write_line(source.word(), true);
    }
    EXPECT_EQ(0, channels.find_channel(3)->buffer_fill);
    source.read(sink);  // the whole scan, loading record 1
    EXPECT_EQ(10, channels.find_channel(3)->buffer_fill);
    EXPECT_EQ(letters(120, 'x') + "three", source.word());
  }
  channels.close_all_channels();
  EXPECT_EQ(testing_support::word_file({"one", "two"}), open.files.get("out"));
}

}  // namespace
}  // namespace dictmerge
