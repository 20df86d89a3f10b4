#include "files/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/failure.h"
#include "files/reader.h"
#include "files/word.h"
#include "support/byte_reading.h"
#include "support/bytes.h"
#include "support/channel_printer.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using namespace std::literals;
using host::FaultKind;
using host::HostResult;
using host::MemoryFileServices;
using host::Service;
using testing_support::ChannelPrinter;
using testing_support::column_after;
using testing_support::expect_raises;
using testing_support::letters;
using testing_support::read_byte;
using testing_support::word_file;

std::string read_next(Channels& channels, int number) {
  Word word;
  read_word(channels, number, word);
  return std::string(word.view());
}

void write_text(Channels& channels, Channel& channel, std::string_view text) {
  for (char c : text) {
    channels.write_byte(channel, static_cast<std::uint8_t>(c));
  }
}

// The services of the log, in order, from call `from` (counted from 0).
std::vector<Service> services_since(const MemoryFileServices& files,
                                    std::size_t from) {
  std::vector<Service> out;
  for (std::size_t i = from; i < files.log().size(); ++i) {
    out.push_back(files.log()[i].service);
  }
  return out;
}

// A fault injected at calls of a service and the code it raises.
struct ServiceFault {
  Service service;
  FaultKind kind;
  ErrorCode code;
};

const struct {
  FaultKind kind;
  ErrorCode code;
} kDiskFailures[] = {
    {FaultKind::write_protected, kDiskWriteProtect},
    {FaultKind::not_ready, kDiskNotReady},
    {FaultKind::media_error, kDiskMediaError},
};

TEST(OpenChannel, FileNumbers) {
  const struct {
    int number;
    ErrorCode code;  // 0: opens
  } cases[] = {{0, kBadFileNumber},
               {1, 0},
               {127, 0},
               {128, kBadFileNumber},
               {-1, kBadFileNumber},
               {256 + 1, kBadFileNumber}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "number " << c.number);
    MemoryFileServices files;
    files.put("words", "w\r\n\x1A"s);
    Channels channels(files);
    if (c.code == 0) {
      channels.open_channel(c.number, "words", Mode::input);
      EXPECT_EQ("w", read_next(channels, c.number));
    } else {
      expect_raises(c.code, [&] {
        channels.open_channel(c.number, "words", Mode::input);
      });
      EXPECT_TRUE(channels.list().empty());
      EXPECT_EQ(0u, files.call_count());
    }
  }
}

TEST(OpenChannel, MalformedNameBeforeNumber) {
  MemoryFileServices files;
  Channels channels(files);
  expect_raises(kBadFileNumber,
                [&] { channels.open_channel(1, "a:b", Mode::output); });
  EXPECT_TRUE(channels.list().empty());
  EXPECT_EQ(0u, files.call_count());
}

TEST(OpenChannel, NumberAlreadyOpen) {
  MemoryFileServices files;
  files.put("one", "first\r\nsecond\r\n\x1A"s);
  files.put("two", "other\r\n\x1A"s);
  Channels channels(files);
  channels.open_channel(1, "one", Mode::input);
  EXPECT_EQ("first", read_next(channels, 1));
  const std::size_t calls = files.call_count();
  expect_raises(kFileAlreadyOpen,
                [&] { channels.open_channel(1, "two", Mode::input); });
  expect_raises(kFileAlreadyOpen,
                [&] { channels.open_channel(1, "new", Mode::output); });
  EXPECT_EQ(calls, files.call_count());
  EXPECT_FALSE(files.exists("new"));
  EXPECT_EQ(1u, channels.list().size());
  EXPECT_EQ("second", read_next(channels, 1));
}

TEST(OpenChannel, MissingFileThenPresent) {
  MemoryFileServices files;
  Channels channels(files);
  expect_raises(kFileNotFound,
                [&] { channels.open_channel(1, "update", Mode::input); });
  ASSERT_EQ(1u, channels.list().size());
  EXPECT_EQ(Mode::none, channels.list().front().mode);
  EXPECT_EQ(nullptr, channels.find_channel(1));
  EXPECT_TRUE(channels.list().empty());

  expect_raises(kFileNotFound,
                [&] { channels.open_channel(1, "update", Mode::input); });
  files.put("update", "zebra\r\n\x1A"s);
  channels.open_channel(1, "update", Mode::input);
  EXPECT_EQ(1u, channels.list().size());
  EXPECT_EQ("zebra", read_next(channels, 1));
}

TEST(OpenChannel, EmptyNameIsNoFile) {
  MemoryFileServices files;
  Channels channels(files);
  expect_raises(kFileNotFound,
                [&] { channels.open_channel(1, "", Mode::input); });
  expect_raises(kTooManyFiles,
                [&] { channels.open_channel(2, "", Mode::output); });
  EXPECT_EQ(0u, files.call_count());
  EXPECT_TRUE(files.names().empty());
}

TEST(OpenChannel, OutputOfANameOpenElsewhere) {
  const std::string content = "keep\r\n\x1A"s;
  MemoryFileServices files;
  files.put("dictiona", content);
  Channels channels(files);
  channels.open_channel(1, "dictiona", Mode::input);
  const std::size_t calls = files.call_count();
  expect_raises(kFileAlreadyOpen,
                [&] { channels.open_channel(3, "dictiona", Mode::output); });
  EXPECT_EQ(calls, files.call_count());  // not deleted, not created
  EXPECT_EQ(content, files.get("dictiona"));
  ASSERT_EQ(2u, channels.list().size());
  EXPECT_EQ(3, channels.list().front().number);
  EXPECT_EQ(Mode::none, channels.list().front().mode);
  EXPECT_EQ(nullptr, channels.find_channel(3));
  EXPECT_EQ(1u, channels.list().size());
  EXPECT_EQ("keep", read_next(channels, 1));

  // The same name under another spelling of the same 8+3 is the same name.
  files.put("abcdefgh.ijk", "x\r\n\x1A"s);
  channels.open_channel(2, "abcdefgh.ijk", Mode::input);
  expect_raises(kFileAlreadyOpen,
                [&] { channels.open_channel(4, "abcdefghijk", Mode::output); });
}

TEST(OpenChannel, InputOfANameOpenElsewhere) {
  MemoryFileServices files;
  files.put("words", "a\r\nb\r\n\x1A"s);
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  EXPECT_EQ("a", read_next(channels, 1));
  channels.open_channel(2, "words", Mode::input);
  EXPECT_EQ("a", read_next(channels, 2));
  EXPECT_EQ("b", read_next(channels, 1));
  EXPECT_EQ(-1, end_of_file(channels, 1));
  EXPECT_EQ(0, end_of_file(channels, 2));
  EXPECT_EQ(2, channels.list().front().number);  // newest first
}

TEST(OpenChannel, OutputOfAnOutputNameOpenElsewhere) {
  MemoryFileServices files;
  Channels channels(files);
  channels.open_channel(3, "dictiona", Mode::output);
  expect_raises(kFileAlreadyOpen,
                [&] { channels.open_channel(4, "dictiona", Mode::output); });
  // An input open of it is not checked against the channels.
  channels.open_channel(5, "dictiona", Mode::input);
  EXPECT_EQ(-1, end_of_file(channels, 5));
}

// An output file is made anew by the open alone: an old one that cannot be
// removed, or an entry that comes back before the create, fails the open,
// and nothing is written into a file the open did not make.
TEST(OpenChannel, OutputFileIsOnlyEverANewOne) {
  const struct {
    const char* name;
    Service service;  // fails at its first call
    FaultKind kind;
    ErrorCode code;
    bool old_file_stays;
  } cases[] = {
      {"the old file cannot be removed", Service::remove,
       FaultKind::write_protected, kDiskWriteProtect, true},
      {"the old file's removal fails otherwise", Service::remove,
       FaultKind::disk_full, kTooManyFiles, true},
      {"an entry of the name is back at the create", Service::create_empty,
       FaultKind::create_refused, kTooManyFiles, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices files;
    files.put("dictiona", "old\r\n\x1A"s);
    Channels channels(files);
    files.fail_every(c.service, c.kind);
    expect_raises(c.code,
                  [&] { channels.open_channel(3, "dictiona", Mode::output); });
    EXPECT_EQ(c.old_file_stays ? std::optional("old\r\n\x1A"s) : std::nullopt,
              files.get("dictiona"));
    EXPECT_EQ(nullptr, channels.find_channel(3));
  }
  // With no fault, a file that stands there goes and a new one is made.
  MemoryFileServices files;
  files.put("dictiona", "old\r\n\x1A"s);
  Channels channels(files);
  channels.open_channel(3, "dictiona", Mode::output);
  channels.close_all_channels();
  EXPECT_EQ(word_file(""), files.get("dictiona"));
}

TEST(OpenChannel, OpenAndCreateFailures) {
  const ServiceFault cases[] = {
      // A file for output is deleted, then created.
      {Service::create_empty, FaultKind::create_refused, kTooManyFiles},
      {Service::create_empty, FaultKind::disk_full, kTooManyFiles},
      {Service::create_empty, FaultKind::write_protected, kDiskWriteProtect},
      {Service::create_empty, FaultKind::not_ready, kDiskNotReady},
      {Service::create_empty, FaultKind::media_error, kDiskMediaError},
      // A file for input is opened as it is.
      {Service::open_existing, FaultKind::write_protected, kDiskWriteProtect},
      {Service::open_existing, FaultKind::not_ready, kDiskNotReady},
      {Service::open_existing, FaultKind::media_error, kDiskMediaError},
      {Service::open_existing, FaultKind::create_refused, kFileNotFound},
  };
  for (const auto& c : cases) {
    const bool output = c.service == Service::create_empty;
    const Mode mode = output ? Mode::output : Mode::input;
    SCOPED_TRACE(testing::Message()
                 << (output ? "output" : "input") << ", code " << c.code);
    MemoryFileServices files;
    files.put("words", "w\r\n\x1A"s);
    Channels channels(files);
    files.fail_every(c.service, c.kind);
    expect_raises(c.code, [&] { channels.open_channel(1, "words", mode); });
    // A file for output is gone, deleted before the create.
    EXPECT_EQ(!output, files.exists("words"));
    ASSERT_EQ(1u, channels.list().size());
    EXPECT_EQ(Mode::none, channels.list().front().mode);
    EXPECT_EQ(nullptr, channels.find_channel(1));
    files.clear_faults();
    channels.open_channel(1, "words", mode);
    ASSERT_NE(nullptr, channels.find_channel(1));
    if (!output) {
      EXPECT_EQ("w", read_next(channels, 1));
    }
  }
}

TEST(OpenChannel, FailedFirstLoadLeavesChannelOpenAtItsEnd) {
  for (const auto& f : kDiskFailures) {
    SCOPED_TRACE(testing::Message() << "code " << f.code);
    MemoryFileServices files;
    files.put("words", "w\r\n\x1A"s);
    Channels channels(files);
    files.fail_every(Service::read_record, f.kind);
    expect_raises(f.code,
                  [&] { channels.open_channel(1, "words", Mode::input); });
    files.clear_faults();
    Channel* channel = channels.find_channel(1);
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(Mode::input, channel->mode);
    EXPECT_EQ(0u, channel->next_record);
    EXPECT_EQ(-1, end_of_file(channels, 1));
    expect_raises(kInputPastEnd, [&] { read_next(channels, 1); });
    expect_raises(kFileAlreadyOpen,
                  [&] { channels.open_channel(1, "words", Mode::input); });
  }
}

TEST(LoadRecord, RecordsAndTheEnd) {
  MemoryFileServices files;
  files.put("words", letters(128, 'x') + "yz");
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  Channel& channel = *channels.find_channel(1);
  EXPECT_EQ(1u, channel.next_record);
  EXPECT_EQ(128, channel.buffer_fill);
  EXPECT_EQ(128, channel.buffer_left);
  EXPECT_EQ('x', channel.record_buffer[127]);

  EXPECT_TRUE(channels.load_record(channel));
  EXPECT_EQ(2u, channel.next_record);
  EXPECT_EQ('y', channel.record_buffer[0]);
  EXPECT_EQ('z', channel.record_buffer[1]);
  EXPECT_EQ(
      0, channel.record_buffer[2]);  // the short record is completed with NULs
  EXPECT_EQ(0, channel.record_buffer[127]);

  channel.buffer_left = 0;
  EXPECT_FALSE(channels.load_record(channel));
  EXPECT_EQ(3u, channel.next_record);
  EXPECT_EQ(0, channel.buffer_fill);
  EXPECT_EQ(0, channel.buffer_left);
  EXPECT_EQ(host::Record{}, channel.record_buffer);
}

TEST(LoadRecord, FailureLeavesTheChannelAsItWas) {
  // Record 0 ends in the middle of the second Word; its load is the read
  // that fails, by read_word and by end_of_file.
  const std::string file = letters(120) + "\r\n" + "abcdef" + "ghij\r\n\x1A";
  for (bool by_test : {false, true}) {
    for (const auto& f : kDiskFailures) {
      SCOPED_TRACE(testing::Message() << (by_test ? "end_of_file" : "read_word")
                                      << " code " << f.code);
      MemoryFileServices files;
      files.put("words", file);
      Channels channels(files);
      channels.open_channel(1, "words", Mode::input);
      Channel& channel = *channels.find_channel(1);
      EXPECT_EQ(letters(120), read_next(channels, 1));
      for (int i = 0; i < 6; ++i) {
        read_byte(channels, channel);  // "abcdef", the rest of record 0
      }
      const Channel before = channel;
      files.fail_every(Service::read_record, f.kind);
      Word variable("held");
      if (by_test) {
        expect_raises(f.code, [&] { end_of_file(channels, 1); });
      } else {
        expect_raises(f.code, [&] { read_word(channels, 1, variable); });
      }
      EXPECT_EQ(Word("held"), variable);
      EXPECT_EQ(before.next_record, channel.next_record);
      EXPECT_EQ(before.buffer_fill, channel.buffer_fill);
      EXPECT_EQ(before.buffer_left, channel.buffer_left);
      EXPECT_EQ(before.record_buffer, channel.record_buffer);
      files.clear_faults();
      EXPECT_EQ(0, end_of_file(channels, 1));
      EXPECT_EQ("ghij", read_next(channels, 1));
      EXPECT_EQ(-1, end_of_file(channels, 1));
    }
  }
}

TEST(FlushRecord, WriteFailures) {
  // 128 'a' fill record 0; the next byte sets off its write, which fails.
  // Then "c" and the close.
  const std::string full = letters(128);
  const std::string last = "c\x1A" + letters(126);
  const struct {
    FaultKind kind;
    ErrorCode code;
    std::uint32_t next_record;  // after the failed write
    bool dead;
    std::string file;  // after "c" and the close
  } cases[] = {
      {FaultKind::disk_full, kDiskFull, 1, true, ""},
      {FaultKind::device_error, kDeviceIoError, 1, false,
       std::string(128, '\0') + last},
      {FaultKind::no_file_slot, kTooManyFiles, 1, false,
       std::string(128, '\0') + last},
      {FaultKind::write_protected, kDiskWriteProtect, 0, false, last},
      {FaultKind::not_ready, kDiskNotReady, 0, false, last},
      {FaultKind::media_error, kDiskMediaError, 0, false, last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    MemoryFileServices files;
    Channels channels(files);
    channels.open_channel(3, "dictiona", Mode::output);
    Channel& channel = *channels.find_channel(3);
    write_text(channels, channel, full);
    EXPECT_EQ(0u, channel.next_record);  // nothing written yet
    files.fail_call(files.call_count() + 1, c.kind);
    expect_raises(c.code, [&] { channels.write_byte(channel, 'b'); });
    EXPECT_EQ(c.next_record, channel.next_record);
    EXPECT_EQ(0, channel.buffer_fill);  // the record's bytes are dropped
    if (c.dead) {
      EXPECT_EQ(Mode::none, channel.mode);
      EXPECT_EQ(Service::close, files.log().back().service);
      EXPECT_EQ(nullptr, channels.find_channel(3));
      const std::size_t calls = files.call_count();
      channels.close_all_channels();
      EXPECT_EQ(calls, files.call_count());
    } else {
      EXPECT_EQ(Mode::output, channel.mode);
      ASSERT_EQ(&channel, channels.find_channel(3));
      channels.write_byte(channel, 'c');
      channels.close_all_channels();
    }
    EXPECT_TRUE(channels.list().empty());
    EXPECT_EQ(c.file, files.get("dictiona"));
  }
}

TEST(CloseAllChannels, NewestFirstWithEndMarks) {
  MemoryFileServices files;
  files.put("one", "a\r\n\x1A"s);
  Channels channels(files);
  channels.open_channel(1, "one", Mode::input);
  channels.open_channel(2, "two", Mode::output);
  channels.open_channel(3, "three", Mode::output);
  write_text(channels, *channels.find_channel(2), "b\r\n");
  const std::size_t from = files.log().size();
  channels.close_all_channels();
  EXPECT_TRUE(channels.list().empty());
  const std::vector<Service> expected = {Service::write_record, Service::close,
                                         Service::write_record, Service::close,
                                         Service::close};
  EXPECT_EQ(expected, services_since(files, from));
  EXPECT_EQ("three", files.log()[from].name);
  EXPECT_EQ("one", files.log().back().name);
  EXPECT_EQ(word_file(""), files.get("three"));
  EXPECT_EQ(word_file({"b"}), files.get("two"));
  EXPECT_EQ("a\r\n\x1A"s, files.get("one"));

  const std::size_t calls = files.call_count();
  channels.close_all_channels();  // nothing open: nothing to do
  EXPECT_EQ(calls, files.call_count());
}

TEST(CloseAllChannels, FullBufferIsWrittenBeforeTheEndMark) {
  MemoryFileServices files;
  Channels channels(files);
  channels.open_channel(3, "out", Mode::output);
  write_text(channels, *channels.find_channel(3), letters(128, 'q'));
  channels.close_all_channels();
  EXPECT_EQ(letters(128, 'q') + "\x1A" + letters(127, 'q'), files.get("out"));
}

TEST(CloseAllChannels, FailureStopsThereAndRemovesTheFailingChannel) {
  const ServiceFault cases[] = {
      {Service::write_record, FaultKind::disk_full, kDiskFull},
      {Service::write_record, FaultKind::device_error, kDeviceIoError},
      {Service::write_record, FaultKind::not_ready, kDiskNotReady},
      // A close that finds earlier records lost is no success either.
      {Service::close, FaultKind::disk_full, kDiskFull},
      {Service::close, FaultKind::device_error, kDeviceIoError},
      {Service::close, FaultKind::no_file_slot, kTooManyFiles},
      {Service::close, FaultKind::write_protected, kDiskWriteProtect},
      {Service::close, FaultKind::media_error, kDiskMediaError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    MemoryFileServices files;
    files.put("one", "a\r\n\x1A"s);
    Channels channels(files);
    channels.open_channel(1, "one", Mode::input);
    channels.open_channel(2, "two", Mode::output);
    channels.open_channel(3, "three", Mode::output);
    files.fail_call(files.call_count() + (c.service == Service::close ? 2 : 1),
                    c.kind);
    expect_raises(c.code, [&] { channels.close_all_channels(); });
    ASSERT_EQ(2u, channels.list().size());
    EXPECT_EQ(nullptr, channels.find_channel(3));
    EXPECT_NE(nullptr, channels.find_channel(2));
    EXPECT_NE(nullptr, channels.find_channel(1));
    channels.close_all_channels();
    EXPECT_TRUE(channels.list().empty());
    EXPECT_EQ(word_file(""), files.get("two"));
  }
}

TEST(CloseAllChannels, InputCloseFailureIsIgnored) {
  MemoryFileServices files;
  files.put("one", "a\r\n\x1A"s);
  Channels channels(files);
  channels.open_channel(1, "one", Mode::input);
  files.fail_every(Service::close, FaultKind::media_error);
  channels.close_all_channels();
  EXPECT_TRUE(channels.list().empty());
}

TEST(CloseAllAndReset, WritesOutFilesThenTheDirectory) {
  MemoryFileServices files;
  files.put("one", "a\r\n\x1A"s);
  Channels channels(files);
  channels.open_channel(1, "one", Mode::input);
  channels.open_channel(3, "three", Mode::output);
  write_text(channels, *channels.find_channel(3), "w\r\n");
  const std::size_t from = files.log().size();
  channels.close_all_and_reset();
  const std::vector<Service> expected = {
      Service::write_record, Service::write_out, Service::close, Service::close,
      Service::write_out_directory};
  EXPECT_EQ(expected, services_since(files, from));
  EXPECT_TRUE(channels.list().empty());
  files.power_cut();  // what was written out survives
  EXPECT_EQ(word_file({"w"}), files.get("three"));
  EXPECT_EQ("a\r\n\x1A"s, files.get("one"));
}

TEST(CloseAllAndReset, NoChannelOnlyWritesOutTheDirectory) {
  MemoryFileServices files;
  Channels channels(files);
  channels.close_all_and_reset();
  const std::vector<Service> expected = {Service::write_out_directory};
  EXPECT_EQ(expected, services_since(files, 0));
}

TEST(CloseAllAndReset, Failures) {
  const struct {
    Service service;
    FaultKind kind;
    ErrorCode code;
    bool other_closed;  // channel 1 was closed before the failure
  } cases[] = {
      {Service::write_out, FaultKind::disk_full, kDiskFull, false},
      {Service::write_out, FaultKind::device_error, kDeviceIoError, false},
      {Service::write_out, FaultKind::not_ready, kDiskNotReady, false},
      {Service::write_out_directory, FaultKind::write_protected,
       kDiskWriteProtect, true},
      {Service::write_out_directory, FaultKind::media_error, kDiskMediaError,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    MemoryFileServices files;
    files.put("one", "a\r\n\x1A"s);
    Channels channels(files);
    channels.open_channel(1, "one", Mode::input);
    channels.open_channel(3, "three", Mode::output);
    files.fail_every(c.service, c.kind);
    expect_raises(c.code, [&] { channels.close_all_and_reset(); });
    EXPECT_EQ(nullptr, channels.find_channel(3));
    EXPECT_EQ(c.other_closed, channels.find_channel(1) == nullptr);
  }
}

TEST(CloseAllAtEnd, AbandonsTheFailingChannelAndClosesTheRest) {
  MemoryFileServices files;
  Channels channels(files);
  channels.open_channel(1, "one", Mode::output);
  channels.open_channel(2, "two", Mode::output);
  channels.open_channel(3, "three", Mode::output);
  write_text(channels, *channels.find_channel(1), "x\r\n");
  // The record write of channel 3, the newest, fails.
  files.fail_call(files.call_count() + 1, FaultKind::not_ready);
  EXPECT_FALSE(channels.close_all_at_end());
  EXPECT_TRUE(channels.list().empty());
  EXPECT_EQ("", files.get("three"));
  EXPECT_EQ(word_file(""), files.get("two"));
  EXPECT_EQ(word_file({"x"}), files.get("one"));
  // Every file was closed once.
  int closes = 0;
  for (const host::CallRecord& call : files.log()) {
    closes += call.service == Service::close ? 1 : 0;
  }
  EXPECT_EQ(3, closes);

  channels.open_channel(1, "one", Mode::output);
  EXPECT_TRUE(channels.close_all_at_end());
}

TEST(CloseAllAtEnd, RemovesDeadChannelsWithoutFileAccess) {
  MemoryFileServices files;
  Channels channels(files);
  channels.open_channel(3, "three", Mode::output);
  Channel& channel = *channels.find_channel(3);
  write_text(channels, channel, letters(128));
  files.fail_every(Service::write_record, FaultKind::disk_full);
  expect_raises(kDiskFull, [&] { channels.write_byte(channel, 'x'); });
  const std::size_t calls = files.call_count();
  EXPECT_TRUE(channels.close_all_at_end());
  EXPECT_EQ(calls, files.call_count());
  EXPECT_TRUE(channels.list().empty());
}

TEST(Channels, DestructorWritesNothing) {
  MemoryFileServices files;
  {
    Channels channels(files);
    files.put("one", "a\r\n\x1A"s);
    channels.open_channel(1, "one", Mode::input);
    channels.open_channel(3, "three", Mode::output);
    write_text(channels, *channels.find_channel(3), "unwritten\r\n");
  }
  EXPECT_EQ("", files.get("three"));
  std::vector<std::string> closed;
  for (const host::CallRecord& call : files.log()) {
    EXPECT_NE(Service::write_record, call.service);
    if (call.service == Service::close) {
      closed.push_back(call.name);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"three", "one"}), closed);
}

// A word file on channel 1 of services of its own that hold `held` records
// at hand.
struct OpenInput {
  OpenInput(const std::string& file, std::size_t held) : channels(files) {
    files.put("words", file);
    files.hold_records_at_hand(held);
    channels.open_channel(1, "words", Mode::input);
    channel = channels.find_channel(1);
  }
  // Reads n bytes one at a time; none of them may be the end of the data.
  void advance(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NE(-1, read_byte(channels, *channel)) << "byte " << i;
    }
  }
  // The bytes read_byte gives from here on, up to and with the -1 that ends
  // them, or the first `limit` of them.
  std::vector<int> rest(std::size_t limit = 5 * kRecordSize) {
    std::vector<int> bytes;
    do {
      bytes.push_back(read_byte(channels, *channel));
    } while (bytes.back() != -1 && bytes.size() < limit);
    return bytes;
  }
  MemoryFileServices files;
  Channels channels;
  Channel* channel = nullptr;
};

void expect_same_input_state(const Channel& expected, const Channel& actual) {
  EXPECT_EQ(expected.next_record, actual.next_record);
  EXPECT_EQ(expected.buffer_fill, actual.buffer_fill);
  EXPECT_EQ(expected.buffer_left, actual.buffer_left);
  EXPECT_EQ(expected.record_buffer, actual.record_buffer);
}

// Lines of 1 to 14 letters over three records and a bit; the first one puts
// a CR at the last position of record 0.
std::vector<std::string> at_hand_words() {
  std::vector<std::string> words = {letters(13, 'q')};
  for (std::size_t i = 0; i < 40; ++i) {
    std::string word;
    for (std::size_t j = 0; j < 1 + i * 5 % 14; ++j) {
      word.push_back(static_cast<char>('a' + (i + j) % 26));
    }
    words.push_back(word);
  }
  return words;
}

// The files the at-hand tests read: one closed by the end mark with zero
// filler, and one with no end mark whose last record is short.
struct AtHandFile {
  const char* name;
  std::string bytes;
};
std::vector<AtHandFile> at_hand_files() {
  const std::string lines = testing_support::crlf_lines(at_hand_words());
  EXPECT_EQ('\r', lines[127]);
  return {{"end mark", testing_support::pad_to_record(lines + "\x1A")},
          {"short last record", lines}};
}

constexpr std::size_t kHeldCounts[] = {0, 1, 2, 100};

// The number of bytes read_byte gives from a fresh channel before its -1.
std::size_t data_length(const std::string& file) {
  OpenInput input(file, 0);
  return input.rest().size() - 1;
}

TEST(InputAtHand, GivesTheBytesTheChannelGivesNext) {
  for (const AtHandFile& file : at_hand_files()) {
    const std::size_t length = data_length(file.bytes);
    const std::size_t whole_records = file.bytes.size() / kRecordSize;
    for (const std::size_t held : kHeldCounts) {
      for (std::size_t m = 0; m <= length; ++m) {
        SCOPED_TRACE(testing::Message() << file.name << ", " << held
                                        << " held, " << m << " bytes read");
        OpenInput input(file.bytes, held);
        input.advance(m);
        const std::span<const std::uint8_t> at_hand =
            input.channels.input_at_hand(*input.channel);
        const std::string view(at_hand.begin(), at_hand.end());
        // From the next byte to the end of the records the host holds from
        // the record under way on.
        const std::size_t end =
            std::min(m / kRecordSize + held, whole_records) * kRecordSize;
        ASSERT_EQ(end > m ? file.bytes.substr(m, end - m) : "", view);
        for (std::size_t i = 0; i < view.size(); ++i) {
          const int byte = read_byte(input.channels, *input.channel);
          if (view[i] == '\x1A') {
            EXPECT_EQ(-1, byte) << "at the end mark, byte " << i;
            break;
          }
          ASSERT_EQ(static_cast<std::uint8_t>(view[i]), byte) << "byte " << i;
        }
      }
    }
  }
}

TEST(InputAtHand, EmptyAtTheEndOfData) {
  std::vector<AtHandFile> files = at_hand_files();
  // The host holds records beyond the end mark's: they are no data.
  files.push_back(
      {"records after the end mark",
       testing_support::pad_to_record(letters(126) + "\r\n" + "ab\r\n\x1A") +
           testing_support::crlf_lines({letters(126, 'y')})});
  for (const AtHandFile& file : files) {
    SCOPED_TRACE(file.name);
    OpenInput input(file.bytes, 100);
    input.advance(data_length(file.bytes));
    EXPECT_EQ(-1, read_byte(input.channels, *input.channel));
    EXPECT_TRUE(input.channels.input_at_hand(*input.channel).empty());
    const Channel before = *input.channel;
    input.channels.take_at_hand(*input.channel, {}, 0);
    expect_same_input_state(before, *input.channel);
    EXPECT_EQ(-1, end_of_file(input.channels, 1));
    EXPECT_EQ(-1, read_byte(input.channels, *input.channel));
  }
}

// take_at_hand of n bytes after m bytes read leaves the channel as reading
// m + n bytes one at a time does; n = 0 leaves it as it was. The bytes read
// after it run past the next record load.
TEST(TakeAtHand, LeavesTheChannelAsReadingByteByByte) {
  constexpr std::size_t kBytesAfter = kRecordSize + 2;
  struct Reference {
    Channel channel;
    std::int16_t at_end;
    std::vector<int> rest;
  };
  for (const AtHandFile& file : at_hand_files()) {
    const std::size_t length = data_length(file.bytes);
    std::vector<Reference> after;  // after p bytes read one at a time
    for (std::size_t p = 0; p <= length; ++p) {
      OpenInput input(file.bytes, 0);
      input.advance(p);
      Reference reference{*input.channel, 0, {}};
      reference.at_end = end_of_file(input.channels, 1);
      reference.rest = input.rest(kBytesAfter);
      after.push_back(reference);
    }
    // Two records held take across one record end, a hundred across all.
    for (const std::size_t held : {2u, 100u}) {
      for (std::size_t m = 0; m <= length; ++m) {
        OpenInput input(file.bytes, held);
        input.advance(m);
        // The channel is all the position there is: each n starts from it.
        const Channel advanced = *input.channel;
        for (std::size_t n = 0; m + n <= length; ++n) {
          SCOPED_TRACE(testing::Message()
                       << file.name << ", " << held << " held, " << m
                       << " read, " << n << " taken");
          *input.channel = advanced;
          const std::span<const std::uint8_t> at_hand =
              input.channels.input_at_hand(*input.channel);
          if (n > at_hand.size()) {
            break;
          }
          input.channels.take_at_hand(*input.channel, at_hand, n);
          const Reference& expected = after[m + n];
          expect_same_input_state(expected.channel, *input.channel);
          ASSERT_EQ(expected.at_end, end_of_file(input.channels, 1));
          ASSERT_EQ(expected.rest, input.rest(kBytesAfter));
        }
      }
    }
  }
}

TEST(WriteByte, Column) {
  const struct {
    std::string bytes;
    std::uint8_t column;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\t", 2},
      {"ab\rc", 1},
      {"ab\r\n", 0},
      {"a\x1A\x7F\xFF", 3},
      {"x\n", 1},
      {letters(257), 1},  // counted modulo 256, across two records
      {letters(100) + "\r" + letters(40), 40},
  };
  // Byte by byte, and as one piece, through the channel printer's
  // write_bytes, which counts the column.
  for (const bool at_once : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (at_once ? "write_bytes " : "")
                                      << c.bytes.size() << " bytes");
      MemoryFileServices files;
      Channels channels(files);
      ChannelPrinter printer(channels);
      channels.open_channel(3, "out", Mode::output);
      Channel& channel = *channels.find_channel(3);
      if (at_once) {
        printer.write_bytes(channel, c.bytes);
      } else {
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
          printer.write_bytes(channel, std::string_view(c.bytes).substr(i, 1));
        }
      }
      EXPECT_EQ(c.column, printer.column(channel));
      EXPECT_EQ(c.bytes.size() % 128 == 0 && !c.bytes.empty()
                    ? 128
                    : c.bytes.size() % 128,
                channel.buffer_fill);
      channels.close_all_channels();
      EXPECT_EQ(word_file(c.bytes), files.get("out"));
    }
  }
}

// What a channel and its services show after a write: the channel's state,
// the calls with their records and results, and the file after the close.
struct AfterWrite {
  ErrorCode raised = 0;
  Mode mode = Mode::none;
  std::uint32_t next_record = 0;
  std::uint8_t buffer_fill = 0;
  std::string record;
  std::string calls;
  std::string file;
  bool operator==(const AfterWrite&) const = default;
};

// A record of 'p' written, `fill` bytes of 'f' over it, then `write` of
// the channel, with write call `failing` (from 1; 0 for none) given the
// fault. `write` also gets a channel printer over the channels, whose
// column for the channel starts at 7.
template <typename Write>
AfterWrite after_write(std::size_t fill, std::size_t failing, FaultKind kind,
                       Write write) {
  MemoryFileServices files;
  Channels channels(files);
  ChannelPrinter printer(channels);
  channels.open_channel(3, "out", Mode::output);
  Channel& channel = *channels.find_channel(3);
  write_text(channels, channel, letters(kRecordSize, 'p') + "-");
  channel.buffer_fill = 0;
  write_text(channels, channel, letters(fill, 'f'));
  printer.set_column(channel, 7);
  const std::size_t before = files.call_count();
  if (failing > 0) {
    files.fail_call(before + failing, kind);
  }
  AfterWrite after;
  try {
    write(channels, channel, printer);
  } catch (const Failure& failure) {
    after.raised = failure.code();
  }
  after.mode = channel.mode;
  after.next_record = channel.next_record;
  after.buffer_fill = channel.buffer_fill;
  after.record.assign(channel.record_buffer.begin(),
                      channel.record_buffer.end());
  for (std::size_t i = before; i < files.log().size(); ++i) {
    const host::CallRecord& call = files.log()[i];
    after.calls += std::to_string(static_cast<int>(call.service)) + "/" +
                   std::to_string(call.k) + "/" +
                   std::to_string(static_cast<int>(call.result)) + " ";
  }
  channels.close_all_at_end();
  after.file = files.get("out").value_or("<missing>");
  return after;
}

TEST(WriteLineAcross, AsWriteBytesOfTheLineAndItsEnd) {
  // Texts of each length around the pieces' moves of 16 bytes and the
  // record's 128, with a CR and a control byte that the channel printer's
  // column counts differently when a record write fails.
  std::vector<std::string> texts;
  for (const std::size_t n :
       {0u,  1u,   2u,   13u,  14u,  15u,  16u,  17u,  18u,  31u, 32u,
        33u, 100u, 125u, 126u, 127u, 128u, 129u, 200u, 254u, 255u}) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text.push_back(static_cast<char>(i % 37 == 5   ? '\r'
                                       : i % 11 == 3 ? '\t'
                                                     : 'A' + i % 26));
    }
    texts.push_back(text);
  }
  const FaultKind kinds[] = {FaultKind::disk_full, FaultKind::media_error,
                             FaultKind::device_error};
  for (const std::string& text : texts) {
    // Room for the 16 bytes that may be read from the text's start.
    const std::string held = text + std::string(16, '\0');
    const std::string line = text + "\r\n";
    // The line with its CR LF and, where that is under 16 bytes, the bytes
    // that may be read after it: a block of its own, so that the sanitizer
    // sees a byte read outside it.
    const std::vector<char> in_place = [&] {
      std::vector<char> block(line.begin(), line.end());
      block.resize(std::max<std::size_t>(block.size(), 16), '\0');
      return block;
    }();
    for (std::size_t fill = 0; fill <= kRecordSize; ++fill) {
      if (fill + line.size() <= kRecordSize) {
        continue;  // the line fits: it does not cross
      }
      for (std::size_t failing = 0; failing <= 2; ++failing) {
        for (const FaultKind kind : kinds) {
          SCOPED_TRACE(testing::Message()
                       << text.size() << " bytes after " << fill << ", write "
                       << failing << " fails with " << static_cast<int>(kind));
          const AfterWrite expected = after_write(
              fill, failing, kind,
              [&](Channels& c, Channel& ch, ChannelPrinter&) {
                c.write_bytes(
                    ch, reinterpret_cast<const std::uint8_t*>(line.data()),
                    line.size());
              });
          for (const bool end_follows : {false, true}) {
            SCOPED_TRACE(end_follows ? "CR LF in memory" : "the text alone");
            const char* const bytes =
                end_follows ? in_place.data() : held.data();
            const AfterWrite got = after_write(
                fill, failing, kind,
                [&](Channels& c, Channel& ch, ChannelPrinter&) {
                  c.write_line_across(ch, std::string_view(bytes, text.size()),
                                      end_follows);
                });
            ASSERT_EQ(expected.raised, got.raised);
            ASSERT_EQ(expected.calls, got.calls);
            ASSERT_EQ(expected, got);
          }
          // The channel printer sends the line in pieces and counts the
          // column from the bytes moved before a failing record write: the
          // rest of the record under way, then a record's worth each.
          std::uint8_t column = 0;
          const AfterWrite by_pieces =
              after_write(fill, failing, kind,
                          [&](Channels&, Channel& ch, ChannelPrinter& p) {
                            try {
                              p.write_bytes(ch, line);
                            } catch (const Failure&) {
                              column = p.column(ch);
                              throw;
                            }
                            column = p.column(ch);
                          });
          ASSERT_EQ(expected, by_pieces);
          const std::size_t moved =
              expected.raised == 0
                  ? line.size()
                  : kRecordSize - fill + (failing - 1) * kRecordSize;
          ASSERT_EQ(column_after(7, std::string_view(line).substr(0, moved)),
                    column);
          if (failing == 0) {
            break;  // no fault: one pass will do
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dictmerge
