#include "files/line_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/printer.h"
#include "errors/failure.h"
#include "files/channels.h"
#include "files/word.h"
#include "support/bytes.h"
#include "support/channel_printer.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::crlf_lines;
using testing_support::letters;
using testing_support::word_file;

// One write: the word, and whether it is written from its line in memory.
struct Line {
  std::string word;
  bool in_place;
};

// The words of the lines as CR LF lines.
std::string words_as_lines(const std::vector<Line>& lines) {
  std::vector<std::string_view> words;
  for (const Line& line : lines) {
    words.push_back(line.word);
  }
  return crlf_lines(words);
}

// The lines' bytes as a source would hold them: the in-place lines one
// after another with their CR LF, each other word in a buffer of its own
// with room for 16 bytes.
struct Held {
  explicit Held(const std::vector<Line>& lines) {
    words.reserve(lines.size());
    for (const Line& line : lines) {
      if (line.in_place) {
        memory += line.word + "\r\n";
      }
    }
    memory += std::string(16, '\0');
    std::size_t at = 0;
    for (const Line& line : lines) {
      if (line.in_place) {
        texts.emplace_back(memory.data() + at, line.word.size());
        at += line.word.size() + 2;
      } else {
        words.push_back(line.word + std::string(16, '\0'));
        texts.emplace_back(words.back().data(), line.word.size());
      }
    }
  }
  std::string memory;
  std::vector<std::string> words;  // reserved, so that no word moves
  std::vector<std::string_view> texts;
};

std::vector<Line> lines_of(std::initializer_list<Line> lines) {
  return lines;
}

TEST(LineSink, SameBytesAsTextItemsWithEnd) {
  std::vector<Line> many;
  for (int i = 0; i < 60; ++i) {
    many.push_back({"word" + std::to_string(i), i % 5 != 0});
  }
  const struct {
    const char* name;
    std::vector<Line> lines;
  } cases[] = {
      {"one word", lines_of({{"apple", false}})},
      {"one word in place", lines_of({{"apple", true}})},
      {"empty word", lines_of({{"", false}})},
      {"255 bytes", lines_of({{letters(255, 'q'), false}})},
      {"126 bytes: CR LF ends the record", lines_of({{letters(126), true}})},
      {"127 bytes: LF starts the next record",
       lines_of({{letters(127), false}})},
      {"lines in place up to the record end, then one across",
       lines_of({{letters(60), true},
                 {letters(64, 'b'), true},
                 {"cd", true},
                 {"e", true}})},
      {"lines in place that fill the record exactly",
       lines_of({{letters(62), true}, {letters(62, 'b'), true}, {"c", true}})},
      {"in place, then a copy, then in place again",
       lines_of({{"ab", true}, {"cd", false}, {"ef", true}})},
      {"a copy between two lines that lie one after the other",
       lines_of({{letters(50), true},
                 {letters(40, 'c'), false},
                 {letters(50, 'b'), true},
                 {"d", true}})},
      {"a line in place longer than a record",
       lines_of({{"x", true}, {letters(200), true}, {"y", true}})},
      {"bytes above 0x7F and control bytes",
       lines_of({{"\xE9t\xE9", true}, {"a\tb", false}})},
      {"many lines over several records", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lines = words_as_lines(c.lines);
    Held held(c.lines);
    MemoryFileServices files;
    Channels channels(files);
    channels.open_channel(3, "dictiona", Mode::output);
    {
      LineSink sink(channels, 3);
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        sink.write_line(held.texts[i], c.lines[i].in_place);
      }
    }

    // The same words as text items with separator end.
    MemoryFileServices by_item;
    Channels item_channels(by_item);
    testing_support::ChannelPrinter printer(item_channels);
    item_channels.open_channel(3, "dictiona", Mode::output);
    printer.select(3);
    for (const Line& line : c.lines) {
      printer.print_item(Item::of_text(line.word), Separator::end);
    }
    // Each line ends with CR LF, and the channels are left alike.
    const Channel& by_sink = *channels.find_channel(3);
    const Channel& by_items = *item_channels.find_channel(3);
    EXPECT_EQ(0, printer.column(by_items));
    EXPECT_EQ(by_items.next_record, by_sink.next_record);
    EXPECT_EQ(by_items.buffer_fill, by_sink.buffer_fill);
    EXPECT_TRUE(
        std::equal(by_items.record_buffer.begin(),
                   by_items.record_buffer.begin() + by_items.buffer_fill,
                   by_sink.record_buffer.begin()));
    channels.close_all_channels();
    EXPECT_EQ(word_file(lines), files.get("dictiona").value_or("<missing>"));
    item_channels.close_all_channels();
    EXPECT_EQ(files.get("dictiona"), by_item.get("dictiona"));
  }
}

TEST(LineSink, AFailingRecordWriteBelongsToTheLineThatCrossesIt) {
  // 10-byte lines in place: the 13th crosses the end of record 0, the 26th
  // that of record 1. Whichever record write fails, the write of the line
  // that needs it raises, and the lines before it are in the record.
  std::vector<Line> lines;
  for (int i = 0; i < 30; ++i) {
    lines.push_back({"line" + std::to_string(1000 + i), i % 3 != 2});
  }
  Held held(lines);
  for (const std::size_t record : {0u, 1u}) {
    for (const FaultKind kind :
         {FaultKind::disk_full, FaultKind::media_error}) {
      SCOPED_TRACE(testing::Message() << "record " << record << ", fault "
                                      << static_cast<int>(kind));
      MemoryFileServices files;
      Channels channels(files);
      channels.open_channel(3, "dictiona", Mode::output);
      LineSink sink(channels, 3);
      std::size_t failed_at = lines.size();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == (record == 0 ? 0u : 13u)) {
          files.fail_every(Service::write_record, kind);
        }
        try {
          sink.write_line(held.texts[i], lines[i].in_place);
        } catch (const Failure& failure) {
          EXPECT_EQ(kind == FaultKind::disk_full ? kDiskFull : kDiskMediaError,
                    failure.code());
          failed_at = i;
          break;
        }
      }
      EXPECT_EQ(record == 0 ? 12u : 25u, failed_at);
      // The record that failed holds the lines before it and the head of
      // the line that crosses its end.
      const Channel* const channel = channels.find_channel(3);
      if (kind == FaultKind::media_error) {
        ASSERT_NE(nullptr, channel);
        EXPECT_EQ(
            words_as_lines(lines).substr(record * kRecordSize, kRecordSize),
            std::string(channel->record_buffer.begin(),
                        channel->record_buffer.end()));
      } else {
        EXPECT_EQ(nullptr, channel);  // a full disk kills the channel
      }
    }
  }
}

TEST(LineSink, ANumberNotOpenForOutput) {
  MemoryFileServices files;
  files.put("words", word_file({"a"}));
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  LineSink input(channels, 1);
  testing_support::expect_raises(
      kBadFileMode, [&] { input.write_line(Word("a").view(), false); });
  LineSink none(channels, 3);
  testing_support::expect_raises(
      kBadFileNumber, [&] { none.write_line(Word("a").view(), false); });
  // Opened later, the channel takes the lines.
  channels.open_channel(3, "out", Mode::output);
  none.write_line(Word("late").view(), false);
  channels.close_all_channels();
  EXPECT_EQ(word_file({"late"}), files.get("out"));
}

}  // namespace
}  // namespace dictmerge
