// Writing Words as lines to an output channel, and reading them back.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/printer.h"
#include "errors/failure.h"
#include "files/channels.h"
#include "files/line_sink.h"
#include "files/reader.h"
#include "files/word.h"
#include "support/bytes.h"
#include "support/channel_printer.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using namespace std::literals;
using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::crlf_lines;
using testing_support::expect_raises;
using testing_support::letters;
using testing_support::word_file;
using testing_support::word_file_of;

void write_line(Channels& channels, Channel& channel, std::string_view word) {
  for (char c : word) {
    channels.write_byte(channel, static_cast<std::uint8_t>(c));
  }
  channels.write_byte(channel, '\r');
  channels.write_byte(channel, '\n');
}

// The file that channel 3 leaves after these lines and its close.
std::string written(const std::vector<std::string>& words) {
  MemoryFileServices files;
  Channels channels(files);
  channels.open_channel(3, "dictiona", Mode::output);
  for (const std::string& word : words) {
    write_line(channels, *channels.find_channel(3), word);
  }
  channels.close_all_channels();
  return files.get("dictiona").value_or("<missing>");
}

// count words "<stem>0001" on.
std::vector<std::string> numbered(int count, std::string_view stem) {
  return testing_support::numbered_words(
      {.count = count, .first = 1, .stem = stem, .digits = 4});
}

TEST(WriteWord, FileBytes) {
  const std::vector<std::string> thirteen = numbered(13, "word");  // 10 bytes
  const std::string t13 = crlf_lines(thirteen);
  const std::vector<std::string> sixteen = numbered(16, "wd");  // 8 bytes
  const std::string t16 = crlf_lines(sixteen);
  ASSERT_EQ(130u, t13.size());
  ASSERT_EQ(128u, t16.size());

  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string file;
  } cases[] = {
      {"nothing written", {}, "\x1A" + std::string(127, '\0')},
      {"an empty Word", {""}, "\r\n\x1A" + std::string(125, '\0')},
      {"a 255-byte Word",
       {letters(255)},
       letters(255) + "\r\n\x1A" + letters(125) + "\r"},
      {"13 lines of 10 bytes", thirteen, t13 + "\x1A" + t13.substr(3, 125)},
      {"exactly 128 bytes of lines", sixteen,
       t16 + "\x1A" + t16.substr(1, 127)},
      {"bytes written as held",
       {"a,b", "\"q", "  x\t ", "\xff\x01"},
       "a,b\r\n\"q\r\n  x\t \r\n\xff\x01\r\n\x1A" + std::string(107, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.file, written(c.words));
  }
}

TEST(WriteWord, FileLengthIsWholeRecords) {
  // T bytes of lines give ceil((T + 1) / 128) records.
  for (std::size_t total : {0u, 2u, 125u, 126u, 127u, 128u, 129u, 254u, 255u,
                            256u, 257u, 383u, 384u, 1000u}) {
    SCOPED_TRACE(testing::Message() << total << " bytes of lines");
    // Lines of at most 100 bytes; a line is at least CR LF.
    std::vector<std::string> words;
    std::size_t left = total;
    while (left > 0) {
      std::size_t line = std::min<std::size_t>(left, 100);
      if (left - line == 1) {
        --line;
      }
      words.push_back(
          letters(line - 2, static_cast<char>('a' + words.size() % 26)));
      left -= line;
    }
    const std::string file = written(words);
    EXPECT_EQ(128 * ((total + 1 + 127) / 128), file.size());
    EXPECT_EQ(word_file_of(words), file);
  }
}

TEST(WriteWord, OpenForOutputEmptiesTheFile) {
  MemoryFileServices files;
  files.put("dictiona", letters(300, 'o'));
  Channels channels(files);
  channels.open_channel(3, "dictiona", Mode::output);
  EXPECT_EQ("", files.get("dictiona"));
  channels.close_all_channels();
  EXPECT_EQ("\x1A" + std::string(127, '\0'), files.get("dictiona"));
}

TEST(WriteWord, RecordIsWrittenByTheNextByte) {
  MemoryFileServices files;
  Channels channels(files);
  channels.open_channel(3, "out", Mode::output);
  Channel& channel = *channels.find_channel(3);
  write_line(channels, channel, letters(126));  // exactly one record
  EXPECT_EQ("", files.get("out"));
  channels.write_byte(channel, 'x');
  EXPECT_EQ(letters(126) + "\r\n", files.get("out"));
  EXPECT_EQ(1, channel.buffer_fill);
}

struct PrinterSetup {
  MemoryFileServices files;
  Channels channels{files};
  testing_support::ChannelPrinter printer{channels};
};

TEST(WriteWord, ThroughTheSinkAndThePrinter) {
  const std::vector<std::string> words = {"", "apple", letters(255), "b c",
                                          letters(90, 'z')};
  PrinterSetup by_line, by_item;
  by_line.channels.open_channel(3, "dictiona", Mode::output);
  by_item.channels.open_channel(3, "dictiona", Mode::output);
  by_item.printer.select(3);
  for (const std::string& word : words) {
    // A Word may be read 16 bytes from its start, as the sink reads it.
    LineSink(by_line.channels, 3).write_line(Word(word).view(), false);
    by_item.printer.print_item(Item::of_text(word), Separator::end);
  }
  by_line.channels.close_all_channels();
  by_item.channels.close_all_channels();
  EXPECT_EQ(written(words), by_line.files.get("dictiona"));
  EXPECT_EQ(written(words), by_item.files.get("dictiona"));
}

TEST(WriteWord, DiskFullKillsTheChannel) {
  PrinterSetup s;
  s.channels.open_channel(3, "dictiona", Mode::output);
  s.printer.select(3);
  // 30 lines of 10 bytes: records 0 and 1 are written, 44 bytes wait.
  const std::vector<std::string> words = numbered(30, "word");
  const std::string lines = crlf_lines(words);
  for (const std::string& word : words) {
    s.printer.print_item(Item::of_text(word), Separator::end);
  }
  EXPECT_EQ(lines.substr(0, 256), s.files.get("dictiona"));
  s.files.fail_every(Service::write_record, FaultKind::disk_full);
  int raised_at = -1;
  for (int i = 0; i < 20 && raised_at < 0; ++i) {
    try {
      s.printer.print_item(Item::of_text("abcdefgh"), Separator::end);
    } catch (const Failure& failure) {
      EXPECT_EQ(kDiskFull, failure.code());
      raised_at = i;
    }
  }
  EXPECT_EQ(8, raised_at);  // 44 + 8 * 10 bytes fill the record
  expect_raises(kBadFileNumber, [&] { s.printer.select(3); });
  const std::size_t calls = s.files.call_count();
  s.channels.close_all_channels();
  EXPECT_EQ(calls, s.files.call_count());
  EXPECT_EQ(lines.substr(0, 256), s.files.get("dictiona"));  // no end mark
}

// Bytes that reading gives back unchanged anywhere in an unquoted field.
std::vector<char> plain_bytes() {
  std::vector<char> bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != 0x0A && b != 0x0D && b != kEndMark && b != ',') {
      bytes.push_back(static_cast<char>(b));
    }
  }
  return bytes;
}

// A Word that reads back as itself: no NUL, LF, CR, end mark or comma; no
// quote, space or TAB first (they would open a quoted field or be dropped);
// no space last (dropped; a TAB last stays).
std::string random_word(std::mt19937& random) {
  static const std::vector<char> bytes = plain_bytes();
  std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
  std::uniform_int_distribution<int> length_of(0, 255 + 20);
  const int drawn = length_of(random);
  const std::size_t length = static_cast<std::size_t>(std::min(drawn, 255));
  std::string word;
  while (word.size() < length) {
    const char c = bytes[pick(random)];
    const bool first = word.empty();
    const bool last = word.size() + 1 == length;
    if (first && (c == '"' || c == ' ' || c == '\t')) {
      continue;
    }
    if (last && c == ' ') {
      continue;
    }
    word.push_back(c);
  }
  return word;
}

// The words of an input channel up to its end, testing for the end before
// each read; more than `expected` words only when reading does not end.
std::vector<std::string> read_to_end(Channels& channels, int number,
                                     std::size_t expected) {
  std::vector<std::string> read;
  Word word;
  while (end_of_file(channels, number) == 0 && read.size() <= expected) {
    read_word(channels, number, word);
    read.emplace_back(word.view());
  }
  return read;
}

TEST(WordFile, RoundTrip) {
  std::mt19937 random(20240611);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    words.push_back(random_word(random));
  }
  words.push_back(letters(255));
  words.push_back("");
  words.push_back("a\t");

  MemoryFileServices files;
  files.put("dictiona", written(words));
  ASSERT_GT(files.get("dictiona")->size(), 128u * 1000);
  Channels channels(files);

  // A 255-byte field ends at its limit, so its line end reads as one more
  // empty field.
  std::vector<std::string> expected;
  for (const std::string& word : words) {
    expected.push_back(word);
    if (word.size() == 255) {
      expected.emplace_back();
    }
  }
  channels.open_channel(1, "dictiona", Mode::input);
  const std::vector<std::string> read =
      read_to_end(channels, 1, expected.size());
  ASSERT_EQ(expected.size(), read.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i], read[i]) << "Word " << i;
  }
  Word word;
  expect_raises(kInputPastEnd, [&] { read_word(channels, 1, word); });
}

// A written file cut at every length, as a crash or a full disk may leave
// it: it reads as the words whose lines it holds whole, then the bytes of
// the cut line, if any. A last record cut short reads on as NULs, which are
// dropped within a word and after a line end make one more, empty, word.
// Nothing before the cut is lost or changed, and reading ends.
TEST(WordFile, EveryPrefixReadsBack) {
  std::vector<std::string> words = {"a",
                                    letters(125, 'b'),
                                    letters(126, 'c'),
                                    letters(127, 'd'),
                                    "ef",
                                    letters(254, 'g'),
                                    "hij"};
  for (const std::string& w : numbered(20, "k")) {
    words.push_back(w);
  }
  const std::string file = written(words);
  ASSERT_GT(file.size(), 128u * 6);
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut at " << length);
    const bool filler = length % 128 != 0;
    std::vector<std::string> expected;
    std::size_t at = 0;  // the start of the next line
    bool cut = false;
    for (const std::string& w : words) {
      if (at + w.size() + 2 <= length) {
        expected.push_back(w);
        at += w.size() + 2;
        continue;
      }
      const std::size_t kept = length - at;
      if (kept > 0) {
        expected.push_back(w.substr(0, std::min(kept, w.size())));
      }
      // Cut after a line end, or after a CR without its LF.
      if (filler && (kept == 0 || kept == w.size() + 1)) {
        expected.emplace_back();
      }
      cut = true;
      break;
    }
    if (!cut && at == length && filler) {
      expected.emplace_back();  // every line, but not the end mark
    }

    MemoryFileServices files;
    files.put("words", file.substr(0, length));
    Channels channels(files);
    channels.open_channel(1, "words", Mode::input);
    ASSERT_EQ(expected, read_to_end(channels, 1, expected.size()));
    Word word;
    expect_raises(kInputPastEnd, [&] { read_word(channels, 1, word); });
  }
}

}  // namespace
}  // namespace dictmerge
