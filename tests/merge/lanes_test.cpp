// A run in lanes gives the status, console text and files of the run in one
// lane: over plain and odd inputs, with equal and repeated words at the
// cuts, and when a call of a lane or of the first lane fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "merge/run.h"
#include "support/bytes.h"
#include "support/captured_terminal.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::word_file_of;

struct Inputs {
  std::vector<std::string> dictionary;
  std::vector<std::string> update;
  // The files' last bytes, in place of the end mark and its filler.
  std::optional<std::string> dictionary_end = std::nullopt;
  std::optional<std::string> update_end = std::nullopt;
};

// The CR LF lines of the words, then `end`, or the end mark and filler.
std::string file_of(const std::vector<std::string>& words,
                    const std::optional<std::string>& end) {
  if (!end) {
    return word_file_of(words);
  }
  std::string bytes;
  for (const std::string& word : words) {
    bytes += word + "\r\n";
  }
  return bytes + *end;
}

struct Fault {
  Service service;
  std::size_t nth;
  FaultKind kind;
};

struct Outcome {
  int status = 0;
  std::string console;
  std::vector<std::optional<std::string>> files;
  std::size_t positional_writes = 0;  // made by lanes after the first
  bool operator==(const Outcome& other) const {
    return status == other.status && console == other.console &&
           files == other.files;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "status " << o.status << ", console \"" << o.console << "\"";
  for (const auto& file : o.files) {
    out << (file ? ", " + std::to_string(file->size()) + " bytes" : ", none");
  }
  return out;
}

Outcome run(const Inputs& inputs, unsigned lanes, std::size_t at_hand = 0,
            std::optional<Fault> fault = std::nullopt,
            std::size_t letter_bytes = std::size_t{3} << 20,
            std::uint64_t part_bytes = std::uint64_t{4} << 20) {
  MemoryFileServices files;
  files.put("dictiona", file_of(inputs.dictionary, inputs.dictionary_end));
  files.put("update", file_of(inputs.update, inputs.update_end));
  files.hold_records_at_hand(at_hand);
  if (fault) {
    files.fail_nth_of(fault->service, fault->nth, fault->kind);
  }
  host::CapturedTerminal terminal;
  Outcome outcome;
  outcome.status = run_merge(files, terminal, {},
                             {.lanes = lanes,
                              .least_bytes = 0,
                              .letter_bytes = letter_bytes,
                              .part_bytes = part_bytes});
  outcome.console = terminal.text;
  for (const char* name : {"dictiona", "update", "qwertyui", "dictiona.new"}) {
    outcome.files.push_back(files.get(name));
  }
  for (const host::CallRecord& call : files.log()) {
    outcome.positional_writes += call.service == Service::write_at;
  }
  return outcome;
}

// Sorted words of `n` (dictionary) and about n / 8 (update) lines; with
// `odd`, some lines hold bytes that the scan treats apart, and some update
// words are dictionary words or repeated.
Inputs random_inputs(unsigned seed, std::size_t n, bool odd) {
  std::mt19937 random(seed);
  const auto below = [&](std::size_t k) {
    return static_cast<std::size_t>(random() % k);
  };
  const std::string plain = "abcdefghij";
  const std::string odd_bytes = " \t\",-AZ\xFF";
  const auto word = [&] {
    const bool strange = odd && below(30) == 0;
    std::string w;
    if (odd && below(60) == 0) {
      w.assign(100 + below(200), 'q');
    }
    for (std::size_t i = 1 + below(8); i > 0; --i) {
      w += strange ? (plain + odd_bytes)[below(plain.size() + odd_bytes.size())]
                   : plain[below(plain.size())];
    }
    return w;
  };
  Inputs inputs;
  inputs.dictionary.resize(n);
  std::generate(inputs.dictionary.begin(), inputs.dictionary.end(), word);
  inputs.update.resize(1 + below(n / 4 + 1));
  for (std::string& w : inputs.update) {
    w = below(5) == 0 ? inputs.dictionary[below(n)] : word();
  }
  if (odd && !inputs.update.empty()) {
    inputs.update.push_back(inputs.update.front());  // a repeat
  }
  std::sort(inputs.dictionary.begin(), inputs.dictionary.end());
  std::sort(inputs.update.begin(), inputs.update.end());
  return inputs;
}

TEST(Lanes, RandomInputsGiveTheOneLaneOutcome) {
  std::size_t in_lanes = 0;
  std::size_t many_parts = 0;
  for (unsigned seed = 0; seed < 60; ++seed) {
    const bool odd = seed % 3 == 0;
    const Inputs inputs = random_inputs(seed, 200 + seed * 40, odd);
    const Outcome one = run(inputs, 1);
    EXPECT_EQ(0u, one.positional_writes);
    for (const unsigned lanes : {2u, 3u, 4u}) {
      for (const std::size_t at_hand : {0u, 1000u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " +
                     std::to_string(lanes) + " lanes, " +
                     std::to_string(at_hand) + " records at hand");
        const Outcome split = run(inputs, lanes, at_hand);
        EXPECT_EQ(one, split);
        in_lanes += split.positional_writes > 0;
        // Lanes that run out of room for their letters stop early, and the
        // run goes on from there up to the next lane.
        EXPECT_EQ(one, run(inputs, lanes, at_hand, std::nullopt, 64));
        // Many parts for each lane, taken a few at a time, with room for
        // all their letters or for a few.
        for (const std::size_t letter_bytes :
             {std::size_t{3} << 20, std::size_t{600}}) {
          const Outcome parts =
              run(inputs, lanes, at_hand, std::nullopt, letter_bytes, 300);
          EXPECT_EQ(one, parts);
          many_parts += parts.positional_writes > 0;
        }
      }
    }
  }
  EXPECT_GT(many_parts, 400u);
  // Most of the plain inputs are cut; the test is about lanes that ran.
  EXPECT_GT(in_lanes, 200u);
}

// n words "w00000".. two apart: the update's words fall between them.
std::vector<std::string> even(int n, int first = 0) {
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "w%05d", first + 2 * i);
    words.push_back(text);
  }
  return words;
}

// The end of either file read in a lane as in one lane: blanks up to the
// end of a record are no word, blanks before it are an empty one, and an
// end mark with or without its filler ends the words; the lane after a cut
// sees the files' own records, wherever the cut falls in one.
TEST(Lanes, FileEndsAsInOneLane) {
  const std::vector<std::string> dictionary = even(3000);
  // Odd words spread over the whole dictionary.
  std::vector<std::string> update;
  for (int i = 0; i < 400; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "w%05d", 1 + 14 * i);
    update.push_back(text);
  }
  const auto lines = [](const std::vector<std::string>& words) {
    std::size_t n = 0;
    for (const std::string& word : words) {
      n += word.size() + 2;
    }
    return n;
  };
  for (const bool of_update : {false, true}) {
    const std::size_t body = lines(of_update ? update : dictionary);
    const std::size_t to_record_end = 128 - body % 128;
    for (const std::string& end :
         {std::string(to_record_end, ' '), std::string(3, ' '),
          std::string(to_record_end + 128, ' '), std::string("\x1a"),
          std::string(to_record_end, '\x1a'), std::string()}) {
      SCOPED_TRACE(std::string(of_update ? "update" : "dictionary") +
                   " ending in " + std::to_string(end.size()) + " bytes");
      Inputs inputs{dictionary, update};
      (of_update ? inputs.update_end : inputs.dictionary_end) = end;
      const Outcome one = run(inputs, 1);
      for (const unsigned lanes : {2u, 4u}) {
        const Outcome split = run(inputs, lanes);
        EXPECT_GT(split.positional_writes, 0u) << lanes << " lanes";
        EXPECT_EQ(one, split) << lanes << " lanes";
      }
    }
  }
}

TEST(Lanes, EqualAndRepeatedWordsAtTheCuts) {
  // Every update word also in the dictionary, repeated, or the update's
  // words all before, after or at one cut: wherever a cut can be placed,
  // the lanes give one lane's letters ('m' for an equal word, 'M' and 'd'
  // around a smaller one), count and bytes.
  const auto doubled = [](std::vector<std::string> words) {
    std::vector<std::string> twice;
    for (const std::string& w : words) {
      twice.push_back(w);
      twice.push_back(w);
    }
    return twice;
  };
  const std::vector<std::string> dictionary = even(3000);
  std::vector<std::string> odd_words;
  for (int i = 0; i < 3000; i += 7) {
    odd_words.push_back(even(1, 2 * i + 1).front());
  }
  // in_lanes: with 4 lanes, some cut is placed. None can be where every
  // dictionary word near it is an update word too, nor above the last
  // update word.
  const struct {
    const char* name;
    Inputs inputs;
    bool in_lanes;
  } cases[] = {
      {"every update word in the dictionary",
       {dictionary, even(1000, 0)},
       false},
      {"each update word twice", {dictionary, doubled(odd_words)}, true},
      {"each dictionary word twice", {doubled(dictionary), odd_words}, true},
      {"equal and between",
       {dictionary,
        [&] {
          std::vector<std::string> u = odd_words;
          const auto e = even(3000);
          for (std::size_t i = 0; i < e.size(); i += 11) {
            u.push_back(e[i]);
          }
          std::sort(u.begin(), u.end());
          return u;
        }()},
       true},
      {"the update before the dictionary",
       {dictionary, {"a", "b", "c"}},
       false},
      {"the update after the dictionary", {dictionary, {"x", "y", "z"}}, true},
      {"one update word in the middle", {dictionary, {"w03001"}}, true},
      {"update words only near the end", {dictionary, even(20, 5800)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one = run(c.inputs, 1);
    for (const unsigned lanes : {2u, 4u}) {
      EXPECT_EQ(one, run(c.inputs, lanes));
    }
    EXPECT_EQ(c.in_lanes, run(c.inputs, 4).positional_writes > 0);
  }
}

TEST(Lanes, AFailedCallOfALaneLeavesTheOneLaneOutcome) {
  // A lane after the first whose read or write fails is left out, and the
  // run does its part in one lane: the outcome is that of a clean run.
  const Inputs inputs = random_inputs(7, 3000, false);
  const Outcome one = run(inputs, 1);
  const Outcome split = run(inputs, 4);
  ASSERT_EQ(one, split);
  ASSERT_GT(split.positional_writes, 0u);
  for (const Service service : {Service::read_at, Service::write_at}) {
    for (std::size_t nth = 1; nth <= 12; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth) + " of service " +
                   std::to_string(static_cast<int>(service)));
      const Fault fault{service, nth, FaultKind::media_error};
      EXPECT_EQ(one, run(inputs, 4, 0, fault));
      // With a part for each 1000 bytes or so, the call falls in the plan or
      // in a part taken some way after the first ones.
      EXPECT_EQ(one, run(inputs, 4, 0, fault, std::size_t{3} << 20, 1000));
    }
  }
  for (std::size_t nth = 20; nth <= 200; nth += 30) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of many parts");
    EXPECT_EQ(one, run(inputs, 4, 0,
                       Fault{Service::write_at, nth, FaultKind::media_error},
                       std::size_t{3} << 20, 1000));
  }
}

TEST(Lanes, AFailureOfTheFirstLaneIsTheOneLaneReport) {
  // The first lane is the run itself: a record read or write that fails in
  // its part (the first 40 records or so of the output here) is reported at
  // the line and with the put-back of one lane.
  const Inputs inputs = random_inputs(11, 3000, false);
  for (const Service service : {Service::read_record, Service::write_record}) {
    for (const std::size_t nth : {1u, 2u, 3u, 10u, 20u}) {
      for (const FaultKind kind :
           {FaultKind::media_error, FaultKind::disk_full}) {
        SCOPED_TRACE("call " + std::to_string(nth) + " of service " +
                     std::to_string(static_cast<int>(service)));
        const Fault fault{service, nth, kind};
        const Outcome one = run(inputs, 1, 0, fault);
        EXPECT_NE(0, one.status);
        EXPECT_EQ(one, run(inputs, 4, 0, fault));
      }
    }
  }
}

}  // namespace
}  // namespace dictmerge
