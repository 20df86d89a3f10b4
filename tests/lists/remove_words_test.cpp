// dictmerge --remove on an in-memory directory: the words taken out of the
// dictionary and the update, every copy, the backup kept as a run keeps it,
// nothing written where nothing is listed, and every host call failed or
// stopped in turn.

#include "lists/remove_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors/diagnostic.h"
#include "lists/run_files.h"
#include "support/bytes.h"
#include "support/faults.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::kFaultKinds;
using testing_support::word_file;
using testing_support::word_file_of;

using Files = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

// Serves the bytes as a list source named "list", the name that reports about a bad line then
// carry, as in "list:2:".
ListSource list_of(std::string bytes) {
  // The read position sits behind a shared pointer because the closure's own captures are const
  // when it is called; copies of the closure also go on from the same place instead of starting
  // over.
  auto at = std::make_shared<std::size_t>(0);
  return {"list", [bytes = std::move(bytes), at](
                      std::uint8_t* into, std::size_t room, std::string&) {
            // Hands out no more than the caller has room for or than is left. Once all bytes are
            // out, n is 0, and so is the result of each later call, which marks the end; an empty
            // list gives 0 at the first call.
            const std::size_t n = std::min(room, bytes.size() - *at);
            std::copy_n(bytes.data() + *at, n, into);
            *at += n;
            return static_cast<std::ptrdiff_t>(n);
          }};
}

// Ends each word with LF, the last one too, so no words give an empty list.
std::string lines_of(const Words& words) {
  std::string out;
  for (const std::string& w : words) {
    out += w + "\n";
  }
  return out;
}

// A snapshot of the whole directory by name. Tests that compare it with the files they expect
// therefore also fail on a file too many, such as a leftover run file.
Files files_of(const MemoryFileServices& memory) {
  Files out;
  for (const std::string& name : memory.names()) {
    out[name] = *memory.get(name);
  }
  return out;
}

// The files of the removal, with what a failed or stopped one may leave of
// its run files said apart: a run file whose remove failed (the next
// removal removes it).
Files removal_files(const MemoryFileServices& memory, std::size_t& runs) {
  Files out;
  runs = 0;
  for (const std::string& name : memory.names()) {
    // Run files are told by their name prefix alone. They are counted through `runs` and kept out
    // of the map, so the rest can still be compared exactly.
    if (name.starts_with(kRunNamePrefix)) {
      ++runs;
    } else {
      out[name] = *memory.get(name);
    }
  }
  return out;
}

// Whole files compared by name and size first, so that a failure names the
// file without printing it; then byte for byte.
testing::AssertionResult same_files(const Files& expected,
                                    const Files& actual) {
  if (expected == actual) {
    return testing::AssertionSuccess();
  }
  // Gives each file as name and size. When both lists in a failure read the same, the names and
  // sizes agree and only the bytes of some file differ.
  const auto sizes = [](const Files& files) {
    std::string out;
    for (const auto& [name, bytes] : files) {
      out += " " + name + ":" + std::to_string(bytes.size());
    }
    return out;
  };
  return testing::AssertionFailure()
         << "expected" << sizes(expected) << "; found" << sizes(actual);
}

// Runs one removal with a single list. The source is built afresh on each call, so a second
// removal with the same text reads it from the start.
ToolResult remove(MemoryFileServices& memory, const std::string& list,
                  std::size_t bound = kDefaultSortMemory) {
  const ListSource lists[] = {list_of(list)};
  return remove_words(memory, lists, bound);
}

// The words of `from` that `listed` does not hold, in their order.
Words without(const Words& from, const Words& listed) {
  const std::set<std::string> out(listed.begin(), listed.end());
  Words kept;
  for (const std::string& w : from) {
    if (out.count(w) == 0) {
      kept.push_back(w);
    }
  }
  return kept;
}

// Words of six letters, numbered in order.
std::string numbered(std::size_t i) {
  std::string w(6, 'a');
  // Writes i in base 26 from the last letter backwards and leaves the rest as 'a'. For 300, 300 %
  // 26 is 14, 'o', then 11 is 'l', which gives "aaaalo". The fixed width makes byte order the same
  // as number order, which the sorted dictionaries built from these words rely on.
  for (std::size_t k = 6; k-- > 0 && i != 0; i /= 26) {
    w[k] = static_cast<char>('a' + i % 26);
  }
  return w;
}

// Here n bounds the numbers and is not the count of words: with a step, only each step-th number
// below n is taken, so many(6000, 2) gives 3,000 words, the even numbers.
Words many(std::size_t n, std::size_t step = 1) {
  Words out;
  for (std::size_t i = 0; i < n; i += step) {
    out.push_back(numbered(i));
  }
  return out;
}

// A call that made, renamed or removed a file.
bool wrote_anything(const MemoryFileServices& memory) {
  // Goes by the log of calls instead of the files, since a file replaced by an equal one would
  // look untouched. Calls that did not succeed are passed over, as they changed nothing.
  return std::any_of(memory.log().begin(), memory.log().end(),
                     [](const host::CallRecord& call) {
                       return call.result == host::HostResult::ok &&
                              (call.service == Service::create_empty ||
                               call.service == Service::rename ||
                               call.service == Service::rename_no_replace ||
                               call.service == Service::remove);
                     });
}

TEST(RemoveWords, TakesEveryCopyOfTheListedWordsOut) {
  const Words fruit = {"apple", "fig", "kiwi", "pear"};
  const struct {
    const char* name;
    Words dictionary;
    // Without a value no "update" is laid out at all, and then none may appear afterwards.
    std::optional<Words> update;
    std::string list;
    // The first number counts copies taken out, the second the listed words that this file lacks:
    // "fig" against three copies of it gives 3 and 0. Each file is counted by itself, and the
    // update has a line only where it lost a word.
    const char* out;
  } cases[] = {
      {"a word in it", fruit, std::nullopt, "fig\n",
       "dictiona: 1 word removed (0 listed words were not in it)\n"},
      {"first and last", fruit, std::nullopt, "pear\r\napple\r\n",
       "dictiona: 2 words removed (0 listed words were not in it)\n"},
      {"repeated in the dictionary",
       {"apple", "fig", "fig", "fig", "kiwi"},
       std::nullopt,
       "fig\nfig\n",
       "dictiona: 3 words removed (0 listed words were not in it)\n"},
      {"some not in it", fruit, std::nullopt, "zucchini\nkiwi\nbanana\n",
       "dictiona: 1 word removed (2 listed words were not in it)\n"},
      {"the only word of one record",
       {"fig"},
       std::nullopt,
       "fig\n",
       "dictiona: 1 word removed (0 listed words were not in it)\n"},
      {"of many records", many(600), std::nullopt,
       lines_of({numbered(0), numbered(300), numbered(599), "zzz"}),
       "dictiona: 3 words removed (1 listed word was not in it)\n"},
      {"out of order",
       {"pear", "fig", "apple", "fig"},
       std::nullopt,
       "fig\n",
       "dictiona: 2 words removed (0 listed words were not in it)\n"},
      {"from both", fruit, Words{"banana", "fig", "plum"}, "fig\nplum\n",
       "dictiona: 1 word removed (1 listed word was not in it)\n"
       "update: 2 words removed (0 listed words were not in it)\n"},
      {"from the update only", fruit, Words{"banana", "plum"}, "plum\n",
       "dictiona: 0 words removed (1 listed word was not in it)\n"
       "update: 1 word removed (0 listed words were not in it)\n"},
      {"from an update out of order, with repeats", fruit,
       Words{"plum", "banana", "plum"}, "plum\n",
       "dictiona: 0 words removed (1 listed word was not in it)\n"
       "update: 2 words removed (0 listed words were not in it)\n"},
      {"an update that does not hold it", fruit, Words{"banana"}, "kiwi\n",
       "dictiona: 1 word removed (0 listed words were not in it)\n"},
      // Neighbours that share their first 8 bytes with a listed word, or
      // are a listed word less its last bytes.
      {"words alike in their first 8 bytes",
       {"abcdef", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghij", "abcdefgz",
        "abcdefh", "abcdefhij"},
       std::nullopt,
       "abcdefghi\nabcdefh\nabcdefg\n",
       "dictiona: 3 words removed (0 listed words were not in it)\n"},
      {"bytes above 0x7F",
       {"abc", "\xc3\xa9t\xc3\xa9", "\xff\xff\xff\xff\xff\xff\xff\xff",
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff"},
       std::nullopt,
       "\xff\xff\xff\xff\xff\xff\xff\xff\n\xc3\xa9t\xc3\xa9\n",
       "dictiona: 2 words removed (0 listed words were not in it)\n"},
  };
  // A backup unlike any dictionary of the table, so that keeping it and replacing it can be told
  // apart.
  const std::string older = word_file({"older"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices memory;
    memory.put("dictiona", word_file_of(c.dictionary));
    memory.put("qwertyui", older);
    if (c.update) {
      memory.put("update", word_file_of(*c.update));
    }
    // The lines of the list, LF or CR LF, as make_update reads them.
    std::vector<std::string> listed;
    // Relies on each line of the table's lists ending in LF, so that find succeeds every time. In
    // "pear\r\napple\r\n" the first LF is at 5, the line is "pear\r", and the next one starts at
    // 6.
    for (std::size_t at = 0, end; at < c.list.size(); at = end + 1) {
      end = c.list.find('\n', at);
      std::string line = c.list.substr(at, end - at);
      if (line.ends_with('\r')) {
        line.pop_back();
      }
      listed.push_back(line);
    }
    const ToolResult result = remove(memory, c.list);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(c.out, result.out);
    const Words dictionary = without(c.dictionary, listed);
    // The expected files are built from nothing and compared as a whole, so a run file left
    // behind, or an update made where there was none, fails the case too.
    Files expected = {{"dictiona", word_file_of(dictionary)}};
    // The dictionary of before is the backup where it changed.
    expected["qwertyui"] =
        dictionary == c.dictionary ? older : word_file_of(c.dictionary);
    if (c.update) {
      // Only the dictionary has a backup; the words taken out of the update are kept nowhere.
      expected["update"] = word_file_of(without(*c.update, listed));
    }
    EXPECT_EQ(expected, files_of(memory));
  }
}

TEST(RemoveWords, WritesNothingWhereNoListedWordIsThere) {
  const Files files = {{"dictiona", word_file({"apple", "fig"})},
                       {"qwertyui", word_file({"older"})},
                       {"update", word_file({"kiwi"})}};
  // Three ways to find nothing: words that neither file holds, a list of no bytes, and one of
  // blank lines only, ended by LF and by CR LF.
  for (const char* list : {"banana\nzucchini\n", "", "\n\r\n"}) {
    SCOPED_TRACE(list);
    MemoryFileServices memory;
    for (const auto& [name, bytes] : files) {
      memory.put(name, bytes);
    }
    const ToolResult result = remove(memory, list);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    // Only the start is compared, as the count of listed words that follows differs from list to
    // list.
    EXPECT_TRUE(result.out.starts_with("dictiona: 0 words removed ("))
        << result.out;
    EXPECT_EQ(files, files_of(memory));
    // Equal files alone would not show a rewrite with the same bytes, so the calls are checked as
    // well.
    EXPECT_FALSE(wrote_anything(memory));
  }
}

TEST(RemoveWords, ChangesNothingWhereItCannotStart) {
  const Files files = {{"dictiona", word_file({"apple", "fig"})},
                       {"update", word_file({"kiwi"})}};
  const struct {
    const char* name;
    Files files;
    std::string list;
    // True where the directory's lock is taken by another run before the removal starts.
    bool held;
    // The status tells the causes apart: 1 for a line of the list that is no word, 5 for a lock
    // held elsewhere, 3 for a dictionary that cannot be opened or read.
    int status;
    std::string err;
  } cases[] = {
      {"a line that cannot be a word", files, "fig\nzz,top\n", false, 1,
       "list:2: a comma ends the word, so the line reads as more than one: "
       "\"zz,top\"\n"},
      {"another run", files, "fig\n", true, 5,
       "dictmerge: cannot lock \".\": another run is working in this "
       "directory; nothing was changed\n"},
      {"no dictionary",
       {},
       "fig\n",
       false,
       3,
       std::string("dictmerge: cannot open \"dictiona\": No such file or "
                   "directory\n"
                   "dictmerge: there is no dictionary: to start one, create an "
                   "empty \"dictiona\" (") +
           kEmptyDictionaryCommand +
           "); the first run merges the update into it\n"},
      {"blanks after the last line",
       {{"dictiona", testing_support::pad_to_record("fig\r\n  \x1a")}},
       "apple\n",
       false,
       3,
       "dictmerge: cannot read \"dictiona\": nothing but blanks follows its "
       "last line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices memory;
    for (const auto& [name, bytes] : c.files) {
      memory.put(name, bytes);
    }
    if (c.held) {
      memory.hold_lock_elsewhere();
    }
    const ToolResult result = remove(memory, c.list);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ("", result.out);
    // For the case without a dictionary this means that the directory is still empty: the removal
    // does not start one itself.
    EXPECT_EQ(c.files, files_of(memory));
  }
}

TEST(RemoveWords, GivesTheNewFilesTheAttributesOfTheOld) {
  MemoryFileServices memory;
  memory.put("dictiona", word_file({"apple", "fig"}));
  memory.set_attributes("dictiona", "dictionary's");
  memory.put("update", word_file({"fig", "kiwi"}));
  memory.set_attributes("update", "update's");
  // "fig" is in both files, so both are written anew; a file without a listed word would keep its
  // attributes simply by being left alone.
  ASSERT_EQ(0, remove(memory, "fig\n").status);
  EXPECT_EQ("dictionary's", memory.attributes("dictiona"));
  EXPECT_EQ("update's", memory.attributes("update"));
}

// A list that spills to run files, against sets: the same files as with
// the words in memory, and no run file left.
TEST(RemoveWords, ListsInRunsOfBoundedMemory) {
  Words list;
  for (std::size_t i = 0; i < 3000; ++i) {
    // 7 and 3000 share no factor, so each number from 0 to 2999 comes exactly once, but not in
    // order: after 2996 at i = 428 comes 3003 % 3000 = 3. The list thus needs sorting and holds no
    // repeats.
    list.push_back(numbered(i * 7 % 3000));
  }
  const Words dictionary = many(6000, 2);
  Words update = many(3000, 5);
  update.push_back(numbered(2));  // out of order
  Files outcome[2];
  std::string out[2];
  // The 3,000 words have 18,000 letters, far more than 4,096 bytes can hold, so the second bound
  // forces the list out to run files.
  for (const std::size_t bound : {kDefaultSortMemory, std::size_t{4096}}) {
    SCOPED_TRACE(bound);
    MemoryFileServices memory;
    memory.put("dictiona", word_file_of(dictionary));
    memory.put("update", word_file_of(update));
    const ToolResult result = remove(memory, lines_of(list), bound);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    // Slot 0 is the removal in memory, slot 1 the one with run files.
    const int i = bound == kDefaultSortMemory ? 0 : 1;
    outcome[i] = files_of(memory);
    out[i] = result.out;
  }
  // The bounded result is checked against the sets first; the comparison with slot 0 below then
  // vouches for the removal in memory as well.
  EXPECT_EQ(word_file_of(without(dictionary, list)), outcome[1]["dictiona"]);
  EXPECT_EQ(word_file_of(without(update, list)), outcome[1]["update"]);
  EXPECT_EQ(word_file_of(dictionary), outcome[1]["qwertyui"]);
  EXPECT_EQ(outcome[0], outcome[1]);
  // The list holds 0 to 2999. The dictionary has the even numbers below 6000, of which 1,500 are
  // listed, so 1,500 listed words are missing from it. The update has the 600 multiples of 5 below
  // 3000 and the number 2, which makes 601 and leaves 3,000 - 601 = 2,399.
  EXPECT_EQ(
      "dictiona: 1,500 words removed (1,500 listed words were not in it)\n"
      "update: 601 words removed (2,399 listed words were not in it)\n",
      out[1]);
  EXPECT_EQ(out[0], out[1]);
}

// One starting directory for the sweeps, with the removal to run on it and its known result.
struct Scenario {
  const char* name;
  Files files;
  std::string list;
  std::size_t bound;
  Files removed;  // the files after a clean removal
};

std::vector<Scenario> scenarios() {
  const std::string dictionary = word_file({"apple", "fig", "kiwi", "pear"});
  const std::string older = word_file({"older"});
  Words list;
  for (std::size_t i = 0; i < 200; ++i) {
    // The greatest number is 199 * 3 = 597, so the remainder never wraps and the list is every
    // third word of `big`, 200 of its 600. Their 1,200 letters exceed the scenario's bound of 1024
    // bytes, so they spill.
    list.push_back(numbered(i * 3 % 600));
  }
  const Words big = many(600);
  const Words big_update = many(600, 7);
  // The backup expected after a removal is the dictionary of before, made anew where there was
  // none. Where only the update changes, no backup appears.
  return {
      {"dictionary, backup and update",
       {{"dictiona", dictionary},
        {"qwertyui", older},
        {"update", word_file({"banana", "fig"})}},
       "fig\n",
       kDefaultSortMemory,
       {{"dictiona", word_file({"apple", "kiwi", "pear"})},
        {"qwertyui", dictionary},
        {"update", word_file({"banana"})}}},
      {"no backup, no update",
       {{"dictiona", dictionary}},
       "apple\npear\n",
       kDefaultSortMemory,
       {{"dictiona", word_file({"fig", "kiwi"})}, {"qwertyui", dictionary}}},
      {"the update only",
       {{"dictiona", dictionary}, {"update", word_file({"banana", "plum"})}},
       "plum\n",
       kDefaultSortMemory,
       {{"dictiona", dictionary}, {"update", word_file({"banana"})}}},
      {"spilled to runs",
       {{"dictiona", word_file_of(big)},
        {"qwertyui", older},
        {"update", word_file_of(big_update)}},
       lines_of(list),
       1024,
       {{"dictiona", word_file_of(without(big, list))},
        {"qwertyui", word_file_of(big)},
        {"update", word_file_of(without(big_update, list))}}},
  };
}

// Runs both sweeps over each scenario. A clean removal is counted first; its number of calls then
// sets how many points there are to fail or stop at.
class RemoveSweep : public testing::TestWithParam<Scenario> {
 protected:
  void lay_out(MemoryFileServices& memory) const {
    for (const auto& [name, bytes] : GetParam().files) {
      memory.put(name, bytes);
    }
  }
  // Counts the host calls of a removal without faults and checks its result on the way. The sweeps
  // lay out the same files and pass the same list and bound, so call k is the same call there, up
  // to the fault.
  std::size_t clean_calls() const {
    MemoryFileServices memory;
    lay_out(memory);
    const ToolResult result = remove(memory, GetParam().list, GetParam().bound);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_TRUE(same_files(GetParam().removed, files_of(memory)));
    return memory.call_count();
  }
  // Each file of the removal is the old or the new one, whole: "dictiona"
  // may stand under "qwertyui" alone, where a run merges from it.
  void expect_old_or_new(const MemoryFileServices& memory) const {
    const Scenario& s = GetParam();
    // A file that is absent is compared as no value, so a missing "update" passes only where the
    // scenario lacks one before or after the removal.
    const auto either = [&](const std::string& name,
                            const std::optional<std::string>& bytes) {
      const auto old_one =
          s.files.count(name) ? std::optional(s.files.at(name)) : std::nullopt;
      const auto new_one = s.removed.count(name)
                               ? std::optional(s.removed.at(name))
                               : std::nullopt;
      EXPECT_TRUE(bytes == old_one || bytes == new_one) << name;
    };
    // With "dictiona" gone, its content must stand whole under "qwertyui". A backup from an
    // earlier time would not pass there, as it is neither the old nor the new dictionary.
    const bool moved = !memory.exists("dictiona");
    either("dictiona", memory.get(moved ? "qwertyui" : "dictiona"));
    either("update", memory.get("update"));
  }
};

// Every call of a clean removal failed in turn, with each kind: status 0
// and the new files, or status 3, a report and every file as it was; none
// of the program's own files is left.
TEST_P(RemoveSweep, FailedAtEveryCall) {
  const Scenario& s = GetParam();
  const std::size_t calls = clean_calls();
  // Keeps the sweep from passing with hardly a call to fail.
  ASSERT_GT(calls, 5u);
  // Calls are numbered from 1, so k runs up to and including the count.
  for (std::size_t k = 1; k <= calls; ++k) {
    for (const FaultKind kind : kFaultKinds) {
      SCOPED_TRACE(testing::Message()
                   << "call " << k << " kind " << static_cast<int>(kind));
      MemoryFileServices memory;
      lay_out(memory);
      memory.fail_call(k, kind);
      const ToolResult result = remove(memory, s.list, s.bound);
      std::size_t runs = 0;
      const Files after = removal_files(memory, runs);
      // Allows one run file at the most, the one whose own remove was the failed call.
      EXPECT_GE(1u, runs);
      // A failed call need not fail the removal, but status 0 then promises the complete result,
      // not a part of it.
      if (result.status == 0) {
        EXPECT_TRUE(same_files(s.removed, after));
        continue;
      }
      EXPECT_EQ(3, result.status);
      EXPECT_NE("", result.err);
      // Only the last write-out of the directory fails after the words are
      // out of both files, and then the summary stands.
      const bool done =
          result.err.ends_with("dictmerge: the words are removed\n");
      // A summary is printed exactly when the words are out. A removal that failed earlier must
      // not report counts for files it left as they were.
      EXPECT_EQ(done, result.out != "");
      // There is no state between the two: a failure before the end must have put back whatever
      // had already been moved.
      EXPECT_TRUE(same_files(done ? s.removed : s.files, after)) << result.err;
    }
  }
}

// Every call stopped in turn, as by a kill, with or without a power cut
// after it: each file old or new and whole, and one clean removal then
// leaves the files of a clean removal and nothing else.
TEST_P(RemoveSweep, StoppedAtEveryCall) {
  const Scenario& s = GetParam();
  const std::size_t calls = clean_calls();
  for (const bool cut : {false, true}) {
    for (std::size_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(testing::Message()
                   << "stopped at call " << k << (cut ? ", power cut" : ""));
      MemoryFileServices memory;
      lay_out(memory);
      memory.stop_at(k);
      // The stop is thrown through remove_words instead of being returned as a failure, so no
      // status comes back and what counts is the state of the directory.
      EXPECT_THROW(remove(memory, s.list, s.bound), host::Stopped);
      // Handles left from the stopped removal are dropped, as the end of a process would do, and
      // the fault is cleared so that the next removal can run to its end.
      memory.forget_open_files();
      memory.clear_faults();
      if (cut) {
        memory.power_cut();
      }
      // Has to come before the second removal, which would finish the work and hide a torn or lost
      // file.
      expect_old_or_new(memory);
      // The stop may have come after the dictionary was replaced. This removal then finds none of
      // the words in it and must not write it again, or the backup would become the new dictionary
      // instead of the one of before.
      const ToolResult again = remove(memory, s.list, s.bound);
      EXPECT_EQ(0, again.status) << again.err;
      // Compares all files, run files included, so whatever the stopped removal left must be gone
      // by now.
      EXPECT_TRUE(same_files(s.removed, files_of(memory)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Removals, RemoveSweep, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& row) {
                           std::string name;
                           for (const char c : std::string(row.param.name)) {
                             // Test names may hold only letters, digits and underscores, so
                             // "dictionary, backup and update" becomes
                             // "dictionary__backup_and_update". The cast is needed because isalnum
                             // is undefined for negative values, which a plain char can have.
                             name += std::isalnum(static_cast<unsigned char>(c))
                                         ? c
                                         : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace dictmerge
