// The check in lanes gives the report, the reasons and the status of the
// check in one lane, over random files with findings of every kind at and
// near the places where the lanes cut, and reads clean files in lanes.

#include "check/check_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "support/bytes.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using host::MemoryFileServices;
using testing_support::crlf_lines;
using testing_support::word_file;

// A sorted list of random words, with repeats, some of them drawn from
// `shared` so that the two files have words in both.
std::vector<std::string> random_words(std::mt19937& random, std::size_t n,
                                      const std::vector<std::string>& shared) {
  std::vector<std::string> words;
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> length(1, 12);
  std::uniform_int_distribution<int> pick(0, 9);
  for (std::size_t i = 0; i < n; ++i) {
    if (!shared.empty() && pick(random) == 0) {
      words.push_back(shared[random() % shared.size()]);
      continue;
    }
    std::string word;
    for (int k = length(random); k > 0; --k) {
      word.push_back(static_cast<char>(letter(random)));
    }
    words.push_back(word);
    if (pick(random) == 0) {
      words.push_back(word);  // a repeat
    }
  }
  std::sort(words.begin(), words.end());
  return words;
}

// The index of the line that holds byte `at` of the lines' file.
std::size_t line_at_byte(const std::vector<std::string>& lines,
                         std::size_t at) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    offset += lines[i].size() + 2;
    if (offset > at) {
      return i;
    }
  }
  return lines.size() - 1;
}

// What spoils a file, given its lines (each without its CR LF) and the line
// it is placed at; it gives the file's bytes.
struct Spoiler {
  const char* name;
  std::function<std::string(std::vector<std::string>, std::size_t)> spoil;
};

std::string joined(const std::vector<std::string>& lines) {
  return crlf_lines(lines);
}

// A spoiler that changes the line it is placed at.
std::function<std::string(std::vector<std::string>, std::size_t)> edit_line(
    std::function<void(std::string&)> edit) {
  return [edit](std::vector<std::string> lines, std::size_t at) {
    edit(lines[at]);
    return word_file(joined(lines));
  };
}

const Spoiler kSpoilers[] = {
    {"clean", [](auto lines, std::size_t) { return word_file(joined(lines)); }},
    {"repeat",
     [](auto lines, std::size_t at) {
       lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[at]);
       return word_file(joined(lines));
     }},
    {"out of order",
     [](auto lines, std::size_t at) {
       // Above the next word, or for the last one below the one before.
       lines[at] = (at + 1 < lines.size() ? "zzzz" : "0") + lines[at];
       return word_file(joined(lines));
     }},
    {"comma", edit_line([](std::string& line) { line += ",x"; })},
    {"leading blank", edit_line([](std::string& line) { line = " " + line; })},
    {"trailing blank", edit_line([](std::string& line) { line += " "; })},
    {"tab", edit_line([](std::string& line) { line += "\tx"; })},
    {"quote", edit_line([](std::string& line) { line = "\"" + line + "\""; })},
    {"blank line",
     [](auto lines, std::size_t at) {
       lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "");
       return word_file(joined(lines));
     }},
    {"long line",
     edit_line([](std::string& line) { line += std::string(300, 'q'); })},
    {"NUL", edit_line([](std::string& line) { line += std::string(1, '\0'); })},
    {"end mark inside", edit_line([](std::string& line) { line += "\x1A"; })},
    {"LF end",
     [](auto lines, std::size_t at) {
       std::string bytes = joined(lines);
       std::size_t offset = 0;
       for (std::size_t i = 0; i < at; ++i) {
         offset += lines[i].size() + 2;
       }
       bytes.erase(offset + lines[at].size(), 1);  // its CR
       return word_file(bytes);
     }},
    {"all LF ends",
     [](auto lines, std::size_t) {
       std::string bytes;
       for (const std::string& line : lines) {
         bytes += line + "\n";
       }
       return word_file(bytes);
     }},
    {"bytes after the end mark",
     [](auto lines, std::size_t) {
       return word_file(joined(lines)) + "left over\r\n";
     }},
    {"end marks to the end",
     [](auto lines, std::size_t) {
       std::string bytes = joined(lines) + "\x1A";
       bytes.append(127 - (bytes.size() - 1) % 128, '\x1A');
       return bytes;
     }},
    {"short last record",
     [](auto lines, std::size_t) { return joined(lines) + "\x1A\x1A"; }},
    {"short last record, other filler",
     [](auto lines, std::size_t) { return joined(lines) + "\x1A" + "ab"; }},
    {"no end mark",
     [](auto lines, std::size_t) {
       return testing_support::pad_to_record(joined(lines));
     }},
    {"no end mark, short",
     [](auto lines, std::size_t) { return joined(lines); }},
};

// The spoilers that leave both files clean, repeats aside, and closed by
// filler alone: the lanes settle them.
bool read_in_lanes(const Spoiler& spoiler) {
  for (const std::string_view name :
       {"clean", "repeat", "end marks to the end", "short last record"}) {
    if (name == spoiler.name) {
      return true;
    }
  }
  return false;
}

struct Checked {
  CheckResult result;
  std::size_t positional_reads = 0;
  std::size_t record_reads = 0;
};

Checked check(const std::string& dictionary, const std::string* update,
              unsigned lanes) {
  MemoryFileServices memory;
  memory.put("dictiona", dictionary);
  if (update != nullptr) {
    memory.put("update", *update);
  }
  Checked checked;
  checked.result = check_files(memory, {.lanes = lanes, .least_bytes = 0});
  for (const auto& call : memory.log()) {
    checked.positional_reads += call.service == host::Service::read_at ? 1 : 0;
    checked.record_reads += call.service == host::Service::read_record ? 1 : 0;
  }
  return checked;
}

void expect_same(const CheckResult& one, const CheckResult& laned) {
  EXPECT_EQ(one.out, laned.out);
  EXPECT_EQ(one.err, laned.err);
  EXPECT_EQ(one.findings, laned.findings);
  EXPECT_EQ(one.status, laned.status);
  EXPECT_EQ(one.in_both, laned.in_both);
}

TEST(CheckLanes, FindingsAtAndNearTheCutsAsInOneLane) {
  std::mt19937 random(30);
  for (int round = 0; round < 3; ++round) {
    const std::vector<std::string> update_words = random_words(random, 400, {});
    const std::vector<std::string> dictionary_words =
        random_words(random, 3000, update_words);
    std::size_t dictionary_bytes = 0;
    for (const std::string& word : dictionary_words) {
      dictionary_bytes += word.size() + 2;
    }
    for (const unsigned lanes : {2u, 3u, 4u}) {
      // The lines at each share of the dictionary, and those on either side.
      std::vector<std::size_t> places;
      for (unsigned i = 1; i < lanes; ++i) {
        const std::size_t at =
            line_at_byte(dictionary_words, dictionary_bytes * i / lanes);
        for (std::size_t near : {at - 1, at, at + 1, at + 2}) {
          places.push_back(near);
        }
      }
      places.push_back(0);
      places.push_back(dictionary_words.size() - 1);
      for (const Spoiler& spoiler : kSpoilers) {
        for (const std::size_t at : places) {
          SCOPED_TRACE(testing::Message()
                       << "round " << round << ", " << lanes << " lanes, "
                       << spoiler.name << " at dictionary line " << at);
          const std::string dictionary = spoiler.spoil(dictionary_words, at);
          const std::string update = word_file(joined(update_words));
          const Checked one = check(dictionary, &update, 1);
          const Checked laned = check(dictionary, &update, lanes);
          expect_same(one.result, laned.result);
          EXPECT_EQ(0u, one.positional_reads);
          // What lanes settle is not read again in one lane.
          EXPECT_EQ(read_in_lanes(spoiler),
                    laned.record_reads * 10 < one.record_reads);
        }
        // The update spoiled at random lines, the dictionary clean.
        for (int k = 0; k < 4; ++k) {
          const std::size_t at = random() % update_words.size();
          SCOPED_TRACE(testing::Message()
                       << "round " << round << ", " << lanes << " lanes, "
                       << spoiler.name << " at update line " << at);
          const std::string dictionary = word_file(joined(dictionary_words));
          const std::string update = spoiler.spoil(update_words, at);
          expect_same(check(dictionary, &update, 1).result,
                      check(dictionary, &update, lanes).result);
        }
      }
    }
  }
}

TEST(CheckLanes, CleanFilesAreReadInLanes) {
  std::mt19937 random(31);
  const std::vector<std::string> update_words = random_words(random, 500, {});
  const std::vector<std::string> dictionary_words =
      random_words(random, 4000, update_words);
  const std::string dictionary = word_file(joined(dictionary_words));
  const std::string update = word_file(joined(update_words));
  const std::string empty;
  const struct {
    const char* name;
    const std::string* update;
  } cases[] = {{"with an update", &update},
               {"empty update", &empty},
               {"no update", nullptr}};
  for (const auto& c : cases) {
    for (const unsigned lanes : {2u, 3u, 4u, 7u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << lanes << " lanes");
      const Checked one = check(dictionary, c.update, 1);
      const Checked laned = check(dictionary, c.update, lanes);
      expect_same(one.result, laned.result);
      // Read by position, not again record by record after the lanes.
      EXPECT_GT(laned.positional_reads, 0u);
      EXPECT_LT(laned.record_reads * 10, one.record_reads);
      EXPECT_EQ(one.result.dictionary.words, laned.result.dictionary.words);
      EXPECT_EQ(one.result.update.words, laned.result.update.words);
    }
  }
  // Words in both and repeats are there to be counted.
  const CheckResult one = check(dictionary, &update, 1).result;
  EXPECT_GT(one.in_both, 0u);
  EXPECT_NE(std::string::npos, one.out.find("repeat"));
}

TEST(CheckLanes, RepeatsAcrossACutAndEveryWordEqual) {
  // The cut passes over equal words; where every word is the same, no cut
  // can be placed and one lane reads it all.
  const struct {
    const char* name;
    std::vector<std::string> dictionary;
    std::vector<std::string> update;
  } cases[] = {
      {"all equal", std::vector<std::string>(2000, "same"), {"same", "same"}},
      {"two runs",
       [] {
         std::vector<std::string> words(1000, "aaa");
         words.insert(words.end(), 1000, "bbb");
         return words;
       }(),
       {"aaa", "bbb", "bbb", "ccc"}},
  };
  for (const auto& c : cases) {
    for (const unsigned lanes : {2u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << lanes << " lanes");
      const std::string dictionary = word_file(joined(c.dictionary));
      const std::string update = word_file(joined(c.update));
      expect_same(check(dictionary, &update, 1).result,
                  check(dictionary, &update, lanes).result);
    }
  }
}

TEST(CheckLanes, SmallOrOneLaneReadsNothingByPosition) {
  const std::string dictionary = word_file({"apple", "cherry", "plum"});
  const Checked below = [&] {
    MemoryFileServices memory;
    memory.put("dictiona", dictionary);
    Checked checked;
    checked.result = check_files(memory, {.lanes = 4, .least_bytes = 1 << 20});
    for (const auto& call : memory.log()) {
      checked.positional_reads +=
          call.service == host::Service::read_at ? 1 : 0;
    }
    return checked;
  }();
  EXPECT_EQ(0u, below.positional_reads);
  EXPECT_EQ(check(dictionary, nullptr, 1).result.out, below.result.out);
}

}  // namespace
}  // namespace dictmerge
