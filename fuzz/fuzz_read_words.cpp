// Arbitrary bytes as a word file: reading never crashes, never runs away,
// keeps every Word within 255 bytes, and the end-of-file test neither takes
// a byte nor answers anything but 0 and -1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/failure.h"
#include "files/channels.h"
#include "files/reader.h"
#include "files/word.h"
#include "fuzz_support.h"
#include "support/memory_file_services.h"

namespace dictmerge::fuzz {
namespace {

constexpr char kFileName[] = "dictiona";
constexpr int kChannel = 1;

// A read at the end raises 62 and leaves the variable as it was.
void expect_input_past_end(Channels& channels, Word& variable) {
  const Word before = variable;
  bool raised = false;
  try {
    read_word(channels, kChannel, variable);
  } catch (const Failure& failure) {
    check(failure.code() == kInputPastEnd, "a read at the end raised not 62");
    raised = true;
  }
  check(raised, "a read at the end yielded a word");
  check(variable == before, "a failed read changed its variable");
}

void check_word(const Word& word) {
  check(word.size() <= Word::kMaxLength, "a Word longer than 255 bytes");
  check(word.view().find('\0') == std::string_view::npos, "a NUL in a Word");
  check(word.view().find('\x1A') == std::string_view::npos,
        "an end mark in a Word");
}

// The bytes as a file in memory, open for input on kChannel.
struct InputFile {
  explicit InputFile(const std::string& bytes) {
    files.put(kFileName, bytes);
    channels.open_channel(kChannel, kFileName, Mode::input);
  }
  host::MemoryFileServices files;
  Channels channels{files};
};

// Reads without testing for the end, up to the read that raises 62.
std::vector<std::string> read_until_past_end(const std::string& bytes,
                                             std::size_t bound) {
  InputFile input(bytes);
  Channels& channels = input.channels;
  std::vector<std::string> words;
  Word variable(std::string_view("unchanged"));
  for (;;) {
    check(words.size() <= bound, "reading does not end");
    const Word before = variable;
    try {
      read_word(channels, kChannel, variable);
    } catch (const Failure& failure) {
      check(failure.code() == kInputPastEnd, "a read raised not 62");
      check(variable == before, "a failed read changed its variable");
      break;
    }
    check_word(variable);
    words.emplace_back(variable.view());
  }
  // The end is final.
  check(end_of_file(channels, kChannel) == -1, "no end after 62");
  expect_input_past_end(channels, variable);
  return words;
}

// Tests for the end before each read, as the copy of the completion does.
std::vector<std::string> read_testing_for_end(const std::string& bytes,
                                              std::size_t bound) {
  InputFile input(bytes);
  Channels& channels = input.channels;
  std::vector<std::string> words;
  Word variable;
  for (;;) {
    check(words.size() <= bound, "reading does not end");
    const std::int16_t answer = end_of_file(channels, kChannel);
    check(answer == 0 || answer == -1, "end_of_file gave neither 0 nor -1");
    if (answer == -1) {
      expect_input_past_end(channels, variable);
      check(end_of_file(channels, kChannel) == -1, "the end did not last");
      expect_input_past_end(channels, variable);
      break;
    }
    try {
      read_word(channels, kChannel, variable);
    } catch (const Failure& failure) {
      // Only blanks were left after the last line end.
      check(failure.code() == kInputPastEnd, "a read raised not 62");
      check(end_of_file(channels, kChannel) == -1, "no end after 62");
      break;
    }
    check_word(variable);
    words.emplace_back(variable.view());
  }
  return words;
}

}  // namespace
}  // namespace dictmerge::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dictmerge;
  using namespace dictmerge::fuzz;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Each read that yields a word takes at least one byte of the records,
  // the NULs that complete the last one included.
  const std::size_t records = (size + kRecordSize - 1) / kRecordSize;
  const std::size_t bound = records * kRecordSize + 1;

  const std::vector<std::string> plain = read_until_past_end(bytes, bound);
  const std::vector<std::string> tested = read_testing_for_end(bytes, bound);
  check(plain == tested, "testing for the end changed what was read");

  std::size_t total = 0;
  for (const std::string& word : plain) {
    total += word.size();
  }
  check(total <= size, "the words hold more bytes than the file");
  return 0;
}
