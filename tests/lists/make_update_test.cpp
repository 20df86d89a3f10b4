// dictmerge --make-update and --list on an in-memory directory: the line
// ends and end marks of lists, the lines that cannot be words, the words
// the dictionary or an update already there holds, the lock, and every
// host call failed or stopped in turn.

#include "lists/make_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "check/findings.h"
#include "errors/diagnostic.h"
#include "lists/run_files.h"
#include "support/bytes.h"
#include "support/failing_allocator.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

// What is said where there is no dictionary at all.
const std::string kNoDictionary =
    std::string(
        "dictmerge: cannot open \"dictiona\": No such file or directory\n"
        "dictmerge: there is no dictionary: to start one, create an empty "
        "\"dictiona\" (") +
    kEmptyDictionaryCommand + "); the first run merges the update into it\n";

using host::FaultKind;
using host::MemoryFileServices;
using testing_support::letters;
using testing_support::pad_to_record;
using testing_support::word_file;
using testing_support::word_file_of;

using Files = std::map<std::string, std::string>;

// A list named `name` of these bytes, handed out `piece` bytes at a time.
ListSource list_of(std::string name, std::string bytes, std::size_t piece) {
  // The position is shared through a pointer because the reader may be copied and its captures are
  // const: copies then go on from the same place. A list is therefore spent once read, and each
  // run needs a new one.
  auto at = std::make_shared<std::size_t>(0);
  return {std::move(name),
          [bytes = std::move(bytes), piece, at](
              std::uint8_t* into, std::size_t room, std::string&) {
            // The smallest of the caller's room, the piece and what is left decides the length.
            // Ten bytes in pieces of 3 come out as 3, 3, 3, 1 and then 0, which marks the end. The
            // position never passes the size, so the unsigned subtraction cannot wrap.
            const std::size_t n = std::min({room, piece, bytes.size() - *at});
            std::copy_n(bytes.data() + *at, n, into);
            *at += n;
            return static_cast<std::ptrdiff_t>(n);
          }};
}

// Sets up a directory before a run. These puts are no host calls in the sense of call_count(), as
// the test of the lock relies on when it expects a count of 0 afterwards.
void put_all(MemoryFileServices& memory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    memory.put(name, bytes);
  }
}

// Takes the whole directory, not just "update", so that comparing two of these maps also catches a
// stray file left behind or a dictionary that was changed.
Files files_of(const MemoryFileServices& memory) {
  Files out;
  for (const std::string& name : memory.names()) {
    out[name] = *memory.get(name);
  }
  return out;
}

// make_update of one list "list" in a directory of `files`, the list given
// whole and in pieces of 1 and 3 bytes, which must all come out the same.
ToolResult make(const Files& files, const std::string& list,
                Files* after = nullptr,
                std::size_t memory_bound = kDefaultSortMemory) {
  // The result and directory of the first pass, against which the later passes are held.
  std::optional<ToolResult> first;
  std::optional<Files> first_files;
  // The first size is larger than the lists given here, so it hands them out whole. Pieces of 1
  // byte part each CR from its LF, and pieces of 3 put the cuts at shifting places within lines.
  for (const std::size_t piece :
       {std::size_t{1} << 20, std::size_t{1}, std::size_t{3}}) {
    // Each pass starts from a new directory. In a reused one the second pass would find the first
    // one's "update", and its summary would count words as kept instead of new.
    MemoryFileServices memory;
    put_all(memory, files);
    const ListSource lists[] = {list_of("list", list, piece)};
    ToolResult result = make_update(memory, lists, memory_bound);
    // A difference between passes is reported here, with the piece size, and does not stop the
    // test; the caller still gets the first pass's result to check.
    if (first) {
      EXPECT_EQ(first->out, result.out) << "in pieces of " << piece;
      EXPECT_EQ(first->err, result.err) << "in pieces of " << piece;
      EXPECT_EQ(first->status, result.status) << "in pieces of " << piece;
      EXPECT_EQ(*first_files, files_of(memory)) << "in pieces of " << piece;
    } else {
      first = std::move(result);
      first_files = files_of(memory);
    }
  }
  if (after != nullptr) {
    *after = *first_files;
  }
  return *first;
}

const std::string kEmptyDictionary = word_file("");

// Each case runs against an empty dictionary with no update there, so the words of the list,
// sorted and without repeats, are the whole update.
TEST(MakeUpdate, ReadsLinesOfEveryEnd) {
  // A null `out` leaves the summary unchecked. The literals with the end mark are split after \x1a
  // because a hex escape takes every hex digit that follows, and the "a" of "apple" is one.
  const struct {
    const char* name;
    std::string list;
    std::vector<std::string> words;
    const char* out;
  } cases[] = {
      {"LF",
       "pear\napple\nfig\n",
       {"apple", "fig", "pear"},
       "update: 3 new words (0 already in the dictionary, 0 repeated in the "
       "list)\n"},
      {"CR LF", "pear\r\napple\r\nfig\r\n", {"apple", "fig", "pear"}, nullptr},
      {"mixed", "pear\r\napple\nfig\r\n", {"apple", "fig", "pear"}, nullptr},
      {"no final end", "pear\napple\r\nfig", {"apple", "fig", "pear"}, nullptr},
      {"no final end after CR",
       "pear\napple\r\nfig\r",
       {"apple", "fig", "pear"},
       nullptr},
      {"end mark",
       "pear\r\nfig\r\n\x1a"
       "apple\r\n,,\"\n",
       {"fig", "pear"},
       nullptr},
      {"end mark ends a line",
       "pear\nfig\x1a"
       "apple\n",
       {"fig", "pear"},
       nullptr},
      {"a word file",
       word_file({"apple", "fig", "pear"}),
       {"apple", "fig", "pear"},
       nullptr},
      {"empty lines", "\n\r\npear\n\n\nfig\r\n\r\n", {"fig", "pear"}, nullptr},
      {"repeats",
       "fig\nfig\r\npear\nfig",
       {"fig", "pear"},
       "update: 2 new words (0 already in the dictionary, 2 repeated in the "
       "list)\n"},
      {"nothing",
       "",
       {},
       "update: 0 new words (0 already in the dictionary, "
       "0 repeated in the list)\n"},
      {"254 bytes", letters(254) + "\n", {letters(254)}, nullptr},
      {"blank and quote inside",
       "a b\ndon't\na\"b\n",
       {"a b", "a\"b", "don't"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files after;
    const ToolResult result =
        make({{"dictiona", kEmptyDictionary}}, c.list, &after);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    if (c.out != nullptr) {
      EXPECT_EQ(c.out, result.out);
    }
    // Comparing the full directory requires that the dictionary keeps its bytes and that "update"
    // is the one file added.
    const Files expected = {{"dictiona", kEmptyDictionary},
                            {"update", word_file_of(c.words)}};
    EXPECT_EQ(expected, after);
  }
}

// One bad line refuses the whole list: status 1, an empty standard output, and a directory equal
// to the one before, even where other lines such as "ok" are good words.
TEST(MakeUpdate, ReportsTheLinesThatCannotBeWordsAndWritesNothing) {
  // The expected reports are compared whole, so wording, line numbers, escapes and order all
  // count. The case with a NUL passes a length of 4, since a string built from the bare literal
  // would end at the NUL and lose "b" and the line end.
  const struct {
    const char* name;
    std::string list;
    std::string err;
  } cases[] = {
      {"comma", "ok\nzz,top\n",
       "list:2: a comma ends the word, so the line reads as more than one: "
       "\"zz,top\"\n"},
      {"leading quote", "\"q\"\n",
       "list:1: starts with a double quote: the word is what the quotes "
       "enclose: \"\\\"q\\\"\"\n"},
      {"unclosed quote", "ok\r\n\"q\r\n",
       "list:2: starts with a double quote that the line does not close: the "
       "line end and what follows go into the word: \"\\\"q\"\n"},
      {"NUL", std::string("a\0b\n", 4),
       "list:1: NUL bytes (\\x00), which reading drops: \"a\\x00b\"\n"},
      {"CR inside", "a\rb\r\n",
       "list:1: CR without LF: it ends the word, so the line reads as more "
       "than one: \"a\\x0db\"\n"},
      {"two CRs before the LF", "ab\r\r\n",
       "list:1: CR without LF: it ends the word, so the line reads as more "
       "than one: \"ab\\x0d\"\n"},
      {"255 bytes", "a\n" + letters(255) + "\n",
       "list:2: line of 255 bytes: a word ends at 255 bytes, so the line reads "
       "as more than one\n"},
      {"5,000 bytes, no final end", "a\n" + letters(5000),
       "list:2: line of 5,000 bytes: a word ends at 255 bytes, so the line "
       "reads as more than one\n"},
      {"5,000 bytes, CR LF", letters(5000) + "\r\nb\n",
       "list:1: line of 5,000 bytes: a word ends at 255 bytes, so the line "
       "reads as more than one\n"},
      {"leading blanks", " a\n",
       "list:1: leading blanks, which reading drops: \" a\"\n"},
      {"leading tab", "\ta\n",
       "list:1: leading blanks, which reading drops: \"\\x09a\"\n"},
      {"trailing blanks", "a  \r\n",
       "list:1: trailing blanks, which reading drops: \"a  \"\n"},
      {"both", " a \n",
       "list:1: leading and trailing blanks, which reading drops: \" a \"\n"},
      {"blanks only", "a\n   \n",
       "list:2: blanks only, which reading drops: the line reads as an empty "
       "word: \"   \"\n"},
      {"several kinds", "b,c\n\n d\n",
       "list:1: a comma ends the word, so the line reads as more than one: "
       "\"b,c\"\nlist:3: leading blanks, which reading drops: \" d\"\n"},
      {"more than ten of a kind",
       [] {
         // Twelve bad lines of one kind are two more than the report shows one by one.
         std::string s;
         for (int i = 0; i < 12; ++i) {
           s += "a,b\n";
         }
         return s;
       }(),
       [] {
         std::string s;
         // Counts from 1, as the line numbers of the report do, and stops at the tenth line; the
         // other two appear only as a number in the closing line.
         for (int i = 1; i <= 10; ++i) {
           s += "list:" + std::to_string(i) +
                ": a comma ends the word, so the line reads as more than one: "
                "\"a,b\"\n";
         }
         return s + "list: 2 more lines with a comma not shown\n";
       }()},
  };
  // An update is there beforehand so that a run that replaced or removed it in spite of the bad
  // line would show.
  const Files files = {{"dictiona", kEmptyDictionary},
                       {"update", word_file({"old"})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files after;
    const ToolResult result = make(files, c.list, &after);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(files, after);
  }
}

// The new update is the list and the old update together, less the words of the dictionary. The
// files other than "update" must keep their bytes.
TEST(MakeUpdate, DropsTheDictionarysWordsAndKeepsTheUpdates) {
  const std::string dictionary = word_file({"apple", "fig", "kiwi"});
  // The summary counts a word by where it was found first. With "cherry" and "fig" in the update
  // and a list of fig, banana, cherry and apple, only apple counts as already in the dictionary;
  // fig and cherry are already in the update, fig is also the one update word in the dictionary,
  // banana is new and cherry is kept.
  const struct {
    const char* name;
    Files files;
    std::string list;
    std::vector<std::string> update;
    const char* out;
  } cases[] = {
      {"dictionary words dropped",
       {{"dictiona", dictionary}},
       "fig\nbanana\napple\nbanana\nzucchini\n",
       {"banana", "zucchini"},
       "update: 2 new words (2 already in the dictionary, 1 repeated in the "
       "list)\n"},
      {"from qwertyui where the run merges from it",
       {{"qwertyui", dictionary}},
       "fig\nbanana\n",
       {"banana"},
       "update: 1 new word (1 already in the dictionary, 0 repeated in the "
       "list)\n"},
      {"dictiona before qwertyui",
       {{"dictiona", word_file({"banana"})}, {"qwertyui", dictionary}},
       "fig\nbanana\n",
       {"fig"},
       "update: 1 new word (1 already in the dictionary, 0 repeated in the "
       "list)\n"},
      {"an update there already",
       {{"dictiona", dictionary}, {"update", word_file({"cherry", "fig"})}},
       "fig\nbanana\ncherry\napple\n",
       {"banana", "cherry"},
       "update: 1 new word and 1 kept (1 already in the dictionary, 2 already "
       "in the update, 1 of the update's words in the dictionary, 0 repeated "
       "in the list)\n"},
      {"an update out of order, with repeats and an empty word",
       {{"dictiona", dictionary},
        {"update", pad_to_record("pear\r\ncherry\r\npear\r\n")}},
       "date\n",
       {"cherry", "date", "pear"},
       "update: 1 new word and 2 kept (0 already in the dictionary, 0 already "
       "in the update, 0 repeated in the list)\n"},
      {"an empty dictionary word",
       {{"dictiona", pad_to_record("fig\r\n")}},
       "fig\napple\n",
       {"apple"},
       "update: 1 new word (1 already in the dictionary, 0 repeated in the "
       "list)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files after;
    const ToolResult result = make(c.files, c.list, &after);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(c.out, result.out);
    // Starts from the case's own files, so a "qwertyui" beside or in place of "dictiona" is
    // expected to stay, and no "dictiona" may appear where there was none.
    Files expected = c.files;
    // Adds the entry where the case had no update and replaces it where it had one.
    expected["update"] = word_file_of(c.update);
    EXPECT_EQ(expected, after);
  }
}

// The new file is made afresh, so its attributes have to be carried over: from the old update if
// there is one, else from the dictionary.
TEST(MakeUpdate, TakesTheAttributesOfTheFileItReplacesOrTheDictionary) {
  for (const bool old_update : {false, true}) {
    SCOPED_TRACE(old_update ? "update there" : "no update");
    MemoryFileServices memory;
    memory.put("dictiona", kEmptyDictionary);
    memory.set_attributes("dictiona", "dictionary's");
    // With an update there, the two files carry different attributes, so the check can tell which
    // of them was the source.
    if (old_update) {
      memory.put("update", word_file({"a"}));
      memory.set_attributes("update", "update's");
    }
    const ListSource lists[] = {list_of("list", "b\n", 10)};
    // Nothing can be said about the attributes of an update that was not written, so a failed run
    // ends the test here.
    ASSERT_EQ(0, make_update(memory, lists).status);
    EXPECT_EQ(old_update ? "update's" : "dictionary's",
              memory.attributes("update"));
  }
}

// Both cases end with status 3 before anything is written, though the list itself is good.
TEST(MakeUpdate, StopsWhereThereIsNothingToMergeWith) {
  const struct {
    const char* name;
    Files files;
    // Names put into the directory as something other than a regular file; they are kept apart
    // from `files`, which holds only names with bytes.
    std::vector<std::string> specials;
    std::string err;
  } cases[] = {
      {"no dictionary", {}, {}, kNoDictionary},
      {"an update that is no file",
       {{"dictiona", kEmptyDictionary}},
       {"update"},
       "dictmerge: cannot open \"update\": not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices memory;
    put_all(memory, c.files);
    for (const auto& name : c.specials) {
      memory.put_special(name);
    }
    const ListSource lists[] = {list_of("list", "b\n", 10)};
    const ToolResult result = make_update(memory, lists);
    EXPECT_EQ(3, result.status);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ("", result.out);
    Files after = files_of(memory);
    // The special names are still in the directory after the run but not in the case's files, so
    // they are taken out before the two are compared.
    for (const auto& name : c.specials) {
      after.erase(name);
    }
    EXPECT_EQ(c.files, after);
  }
}

// The first list reads well and the second fails at once. A negative count together with a reason
// is how a source tells of a failure, and the reason ends up in the report after the list's name.
// The good list's word must not be written on its own.
TEST(MakeUpdate, ReportsAListThatCannotBeRead) {
  MemoryFileServices memory;
  memory.put("dictiona", kEmptyDictionary);
  const ListSource lists[] = {
      list_of("good", "a\n", 10),
      {"bad", [](std::uint8_t*, std::size_t, std::string& reason) {
         reason = "Is a directory";
         return std::ptrdiff_t{-1};
       }}};
  const ToolResult result = make_update(memory, lists);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("dictmerge: cannot read \"bad\": Is a directory\n", result.err);
  EXPECT_FALSE(memory.exists("update"));
}

// The second run works in the directory the first one left, so the refusal is checked against an
// update that make_update wrote itself.
TEST(MakeUpdate, MergesSeveralListsAndNamesEachInItsReport) {
  MemoryFileServices memory;
  memory.put("dictiona", kEmptyDictionary);
  // "b" is in both lists and must come out once, and the lists are handed out in pieces of
  // different sizes.
  const ListSource good[] = {list_of("one", "b\na\n", 1),
                             list_of("two", "c\nb\n", 2)};
  const ToolResult made = make_update(memory, good);
  EXPECT_EQ(0, made.status);
  EXPECT_EQ(word_file({"a", "b", "c"}), memory.get("update"));
  const ListSource bad[] = {list_of("one", "x\n y\n", 1),
                            list_of("two", "z,\n", 2)};
  const ToolResult refused = make_update(memory, bad);
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ(
      "one:2: leading blanks, which reading drops: \" y\"\n"
      "two:1: a comma ends the word, so the line reads as more than one: "
      "\"z,\"\n",
      refused.err);
  // "x" was a good word, yet it is not added: a bad line in either list holds back the words of
  // both.
  EXPECT_EQ(word_file({"a", "b", "c"}), memory.get("update"));
}

// The lock has to be tried before any other work, so that a second run neither reads nor changes
// files the first one is working on.
TEST(MakeUpdate, LeavesTheDirectoryToAnotherRun) {
  MemoryFileServices memory;
  const Files files = {{"dictiona", kEmptyDictionary},
                       {"update", word_file({"a"})}};
  put_all(memory, files);
  memory.hold_lock_elsewhere();
  const ListSource lists[] = {list_of("list", "b\n", 10)};
  const ToolResult result = make_update(memory, lists);
  EXPECT_EQ(5, result.status);
  EXPECT_EQ(
      "dictmerge: cannot lock \".\": another run is working in this directory; "
      "nothing was "
      "changed\n",
      result.err);
  // Stronger than comparing the files: not even a read or an open may have been made without the
  // lock.
  EXPECT_EQ(0u, memory.call_count());
  EXPECT_EQ(files, files_of(memory));
}

// The run files a make_update left in the directory.
std::vector<std::string> run_files_in(const MemoryFileServices& memory) {
  // An empty result is what a finished run should give; after a failed removal or a stop, names
  // may be left.
  std::vector<std::string> out;
  for (const std::string& name : memory.names()) {
    if (name.starts_with(kRunNamePrefix)) {
      out.push_back(name);
    }
  }
  return out;
}

// Counts the run files created, from the log of calls. The directory cannot tell, because a run
// that ends well has removed them by then. The comparison adds 1 or 0 for each call.
std::size_t runs_made(const MemoryFileServices& memory) {
  std::size_t n = 0;
  for (const host::CallRecord& call : memory.log()) {
    n += call.service == host::Service::create_empty &&
         call.name.starts_with(kRunNamePrefix);
  }
  return n;
}

// Words of `size` letters, numbered: word(i) < word(j) when i < j.
std::string numbered(std::size_t i, std::size_t size = 6) {
  // Writes i in base 26 from the last letter backwards, with 'a' as zero: 27 gives "aaaabb". The
  // fixed width makes the order of the strings that of the numbers. Six letters hold numbers below
  // 26^6, about 308 million; higher digits would be lost and words would repeat.
  std::string w(size, 'a');
  for (std::size_t k = size; k-- > 0 && i != 0; i /= 26) {
    w[k] = static_cast<char>('a' + i % 26);
  }
  return w;
}

// A list, a dictionary and an update there already, sorted with a bound of
// a few KiB, against a sort of sets: each word once, in order, none of the
// dictionary's; the counts of the summary; no run file left.
TEST(MakeUpdate, SortsInRunsOfBoundedMemory) {
  // One case of the sort. A missing `update` means that no such file is there, which is not the
  // same as an empty one, since the summary then has a shorter form. The bounds on the number of
  // run files are inclusive.
  struct Case {
    const char* name;
    std::vector<std::string> list;
    std::vector<std::string> dictionary;
    std::optional<std::vector<std::string>> update;
    std::size_t fewest_runs;
    std::size_t most_runs;
  };
  // A fixed seed, with the remainder taken directly, gives the same words on every platform, as
  // the standard fixes the engine's sequence but not that of its distributions. The cases draw
  // from the one engine in turn, so a new case that draws changes the words of those after it.
  std::mt19937 random(28);
  // Fewer distinct words than lines force repeats: 20,000 lines from 50 words are nearly all
  // repeats, while 5,000 from 100,000 have few.
  const auto words_from = [&](std::size_t lines, std::size_t distinct) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines; ++i) {
      out.push_back(numbered(random() % distinct));
    }
    return out;
  };
  // The words numbered from, from + step and so on below n; every(300, 7, 1) gives 1, 8, 15 and so
  // on, which puts a known share of the list into the dictionary.
  const auto every = [](std::size_t n, std::size_t step, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < n; i += step) {
      out.push_back(numbered(i));
    }
    return out;
  };
  // Each run takes every R-th word, so that its first and last words are
  // among the R first and the R last of all: the dictionary holds those.
  const auto interleaved = [](std::size_t n, std::size_t r) {
    // With n = 2000 and r = 10 the first block is 0, 10, ... 1990, the next 1, 11, ... 1991, each
    // of 200 words. Each block starts below 10 and ends at 1990 or above.
    std::vector<std::string> out;
    for (std::size_t j = 0; j < r; ++j) {
      for (std::size_t i = j; i < n; i += r) {
        out.push_back(numbered(i));
      }
    }
    return out;
  };
  // Gives the r lowest and r highest words, for 2000 and 10 the numbers 0 to 9 and 1990 to 1999,
  // alternating from both ends. The order does not matter, as the words go through a set before
  // they are written.
  const auto edges = [](std::size_t n, std::size_t r) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r; ++i) {
      out.push_back(numbered(i));
      out.push_back(numbered(n - 1 - i));
    }
    return out;
  };
  // The bounds hold for the 4,096 bytes given below and have to be looked at again if that or the
  // word size changes. The case of repeats only asks for no run file at all: 20,000 lines must not
  // spill when just 50 different words have to be kept.
  const std::vector<Case> cases = {
      {"no word", {}, every(50, 2, 0), std::nullopt, 0, 0},
      {"one run", words_from(100, 80), every(80, 3, 0), std::nullopt, 0, 0},
      {"two runs", every(300, 1, 0), every(300, 7, 1), std::nullopt, 1, 1},
      {"many runs", words_from(5000, 100000), every(100000, 5, 0), std::nullopt,
       10, 40},
      {"repeats across runs", words_from(5000, 1500), every(1500, 4, 2),
       std::nullopt, 5, 40},
      {"repeats only: no run", words_from(20000, 50), every(50, 5, 0),
       std::nullopt, 0, 0},
      {"dictionary words at the edges of runs", interleaved(2000, 10),
       edges(2000, 10), std::nullopt, 5, 20},
      {"an update of many runs, with dictionary words", words_from(2000, 6000),
       every(6000, 3, 0), words_from(3000, 6000), 5, 40},
      {"an update in one run", words_from(40, 60), every(60, 3, 0),
       words_from(30, 60), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sets are the model: they sort and drop repeats on their own, without any bound on
    // memory.
    const std::set<std::string> listed(c.list.begin(), c.list.end());
    const std::set<std::string> in_dictionary(c.dictionary.begin(),
                                              c.dictionary.end());
    std::set<std::string> old;
    if (c.update) {
      old.insert(c.update->begin(), c.update->end());
    }
    std::vector<std::string> expected;
    // The counts of the summary, worked out apart from the code under test: new words, words kept
    // from the update, list words and update words found in the dictionary, and list words that
    // the update already held.
    std::size_t fresh = 0, kept = 0, dropped = 0, dropped_kept = 0, both = 0;
    std::set<std::string> all = listed;
    all.insert(old.begin(), old.end());
    for (const std::string& w : all) {
      const bool is_old = old.count(w) != 0;
      // Counted whether or not the dictionary has the word too. A word in all three places adds to
      // `both` and `dropped_kept`, but not to `dropped`.
      both += is_old && listed.count(w) != 0;
      if (in_dictionary.count(w) != 0) {
        // The conditional picks the variable itself, so the increment goes to one of the two
        // counters.
        ++(is_old ? dropped_kept : dropped);
      } else {
        ++(is_old ? kept : fresh);
        // The set is walked in order, so the expected words come out sorted with no further step.
        expected.push_back(w);
      }
    }
    // Only exactly one word takes the singular; zero takes the plural.
    std::string out = "update: " + with_commas(fresh) +
                      (fresh == 1 ? " new word" : " new words");
    if (c.update) {
      out += " and " + with_commas(kept) + " kept";
    }
    out += " (" + with_commas(dropped) + " already in the dictionary";
    if (c.update) {
      out += ", " + with_commas(both) + " already in the update";
      // This part of the summary is left out when it would be zero, while the count of words
      // already in the update is printed even then.
      if (dropped_kept != 0) {
        out += ", " + with_commas(dropped_kept) +
               " of the update's words in the dictionary";
      }
    }
    // Every line beyond the first of its word is a repeat: four lines with two different words
    // give 2.
    out += ", " + with_commas(c.list.size() - listed.size()) +
           " repeated in the list)\n";

    std::vector<std::string> dictionary(in_dictionary.begin(),
                                        in_dictionary.end());
    // The dictionary is written in order and without repeats, while the update below goes in as it
    // was drawn, unsorted and with repeats, so make_update has to sort that file as well.
    Files files = {{"dictiona", word_file_of(dictionary)}};
    if (c.update) {
      files["update"] = word_file_of(*c.update);
    }
    std::string list;
    for (const std::string& w : c.list) {
      list += w + "\n";
    }
    MemoryFileServices memory;
    put_all(memory, files);
    // A line takes 7 bytes, and 1,000 is no multiple of 7, so pieces end in the middle of words.
    const ListSource lists[] = {list_of("list", list, 1000)};
    // The small bound is what makes the longer lists spill; the default would not exercise the
    // merging of run files in the same way.
    const ToolResult result = make_update(memory, lists, 4096);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(out, result.out);
    EXPECT_EQ(word_file_of(expected), memory.get("update"));
    EXPECT_EQ(std::vector<std::string>{}, run_files_in(memory));
    EXPECT_LE(c.fewest_runs, runs_made(memory));
    EXPECT_GE(c.most_runs, runs_made(memory));
  }
}

// Every call of a clean make_update failed in turn, with each kind: the
// update is the old one or the new one, whole, and no "update.new" is left;
// a failure that changes the outcome gives status 3. Then each call stopped
// in turn, as by a kill: the same, and the next make_update completes. Once
// with the words in memory, once with a bound that spills them to run
// files, of which none is left but by a stop, and the next make_update
// removes those.
TEST(MakeUpdate, FailedOrStoppedAtEveryCallLeavesAWholeUpdate) {
  std::vector<std::string> many_listed, many_old, many_new;
  std::string many_list;
  for (std::size_t i = 0; i < 240; ++i) {
    // 7 and 240 have no common factor, so this visits each number below 240 once and out of order:
    // 0, 7, ... 238, 5, 12 and so on.
    const std::string w = numbered(i * 7 % 240);
    many_list += w + "\n";
    if (i % 3 == 0) {
      many_old.push_back(numbered(i));
    }
  }
  for (std::size_t i = 0; i < 240; ++i) {
    // The list holds all 240 words and the dictionary those divisible by 5, so 192 are left. The
    // old update, the words divisible by 3, adds nothing new, but some of its words, such as
    // number 15, have to go.
    if (i % 5 != 0) {
      many_new.push_back(numbered(i));
    }
  }
  std::vector<std::string> many_dictionary;
  for (std::size_t i = 0; i < 240; i += 5) {
    many_dictionary.push_back(numbered(i));
  }
  const struct {
    const char* name;
    Files files;
    std::string list;
    std::string new_update;
    std::size_t memory;
    std::size_t fewest_runs;
  } scenarios[] = {
      {"in memory",
       {{"dictiona", word_file({"apple", "kiwi"})},
        {"update", word_file({"fig"})}},
       "kiwi\nbanana\n",
       word_file({"banana", "fig"}),
       kDefaultSortMemory,
       0},
      {"spilled to runs",
       {{"dictiona", word_file_of(many_dictionary)},
        {"update", word_file_of(many_old)}},
       many_list,
       word_file_of(many_new),
       1024,
       3},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    const std::string old_update = s.files.at("update");
    // The clean run counts the calls, and the loops below take their range from it. A run with a
    // fault at call k makes the same calls up to that one, so each number from 1 to this count is
    // reached.
    std::size_t calls = 0;
    {
      MemoryFileServices memory;
      put_all(memory, s.files);
      const ListSource lists[] = {list_of("list", s.list, 100)};
      ASSERT_EQ(0, make_update(memory, lists, s.memory).status);
      ASSERT_EQ(s.new_update, memory.get("update"));
      // Makes sure that the small bound really spills; otherwise the second scenario would only
      // repeat the first.
      ASSERT_LE(s.fewest_runs, runs_made(memory));
      calls = memory.call_count();
    }
    // Guards against loops that pass because they have next to nothing to go through.
    ASSERT_GT(calls, 5u);
    for (std::size_t k = 1; k <= calls; ++k) {
      for (const FaultKind kind :
           {FaultKind::media_error, FaultKind::disk_full,
            FaultKind::write_protected, FaultKind::not_found}) {
        SCOPED_TRACE(testing::Message()
                     << "call " << k << " kind " << static_cast<int>(kind));
        MemoryFileServices memory;
        put_all(memory, s.files);
        memory.fail_call(k, kind);
        const ListSource lists[] = {list_of("list", s.list, 100)};
        const ToolResult result = make_update(memory, lists, s.memory);
        // Checked for a value before it is read: losing the update altogether is the worst
        // outcome, and the other checks would mean nothing then.
        const auto update = memory.get("update");
        ASSERT_TRUE(update.has_value());
        // Status and file have to agree. Status 0 is allowed where the failure did not matter to
        // the outcome, but then the new update must be in place; with status 3 the old one must be
        // untouched and the reason given.
        if (result.status == 0) {
          EXPECT_EQ(s.new_update, *update);
        } else {
          EXPECT_EQ(3, result.status);
          EXPECT_EQ(old_update, *update);
          EXPECT_NE("", result.err);
        }
        EXPECT_FALSE(memory.exists("update.new"));
        // A run that could not be removed is the one failed remove.
        EXPECT_GE(1u, run_files_in(memory).size());
      }
    }
    for (std::size_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(testing::Message() << "stopped at call " << k);
      MemoryFileServices memory;
      put_all(memory, s.files);
      memory.stop_at(k);
      const ListSource lists[] = {list_of("list", s.list, 100)};
      // A stop leaves make_update by an exception instead of a status, so there is no result to
      // check, only the directory.
      EXPECT_THROW(make_update(memory, lists, s.memory), host::Stopped);
      // The next run is to start as a new process would, with no file still open from the stopped
      // one and no stop still set.
      memory.forget_open_files();
      memory.clear_faults();
      const auto update = memory.get("update");
      ASSERT_TRUE(update.has_value());
      // Either is right, depending on whether the stop came before or after the new file took the
      // old one's place; a mixture or a part of one is not.
      EXPECT_TRUE(*update == old_update || *update == s.new_update);
      // The first source may have been read already and keeps its position, so the second run gets
      // a new one.
      const ListSource again[] = {list_of("list", s.list, 100)};
      const ToolResult result = make_update(memory, again, s.memory);
      EXPECT_EQ(0, result.status) << result.err;
      // This holds even if the stopped run had already put the new update in place: merging the
      // same list into it and dropping the same dictionary words gives the same bytes.
      EXPECT_EQ(s.new_update, memory.get("update"));
      EXPECT_FALSE(memory.exists("update.new"));
      EXPECT_EQ(std::vector<std::string>{}, run_files_in(memory));
    }
  }
}

// Each allocation of a make_update that spills failed in turn: status 3, a
// report that memory ran out, no run file or "update.new" left, and the
// update as it was, or complete where the report says so; or, where the
// failure was met on the way, status 0 and the new update.
TEST(MakeUpdate, AnAllocationThatFailsIsAReport) {
  if (!testing_support::allocations_can_fail()) {
    GTEST_SKIP() << "the sanitizer keeps its own operator new";
  }
  std::string list;
  for (std::size_t i = 0; i < 300; ++i) {
    // 11 and 300 have no common factor, so each of the 300 words is listed once, out of order.
    list += numbered(i * 11 % 300) + "\n";
  }
  // Word 4 is in the dictionary and in the old update, so the new update must drop it. Old and new
  // thus differ, and the checks below can tell them apart.
  const Files files = {{"dictiona", word_file({numbered(4)})},
                       {"update", word_file({numbered(2), numbered(4)})}};
  std::string new_update;
  std::size_t allocations = 0;
  {
    MemoryFileServices memory;
    put_all(memory, files);
    const ListSource lists[] = {list_of("list", list, 64)};
    // Armed with 0, the allocator only counts. It is armed after the directory and list are built
    // and disarmed right after the call, so the numbers cover just what happens within
    // make_update.
    testing_support::arm_allocations(0);
    const ToolResult result = make_update(memory, lists, 2048);
    allocations = testing_support::disarm_allocations();
    ASSERT_EQ(0, result.status);
    // At least two run files are needed, so that allocations made while spilling and merging are
    // among those that fail.
    ASSERT_LE(2u, runs_made(memory));
    new_update = *memory.get("update");
  }
  ASSERT_GT(allocations, 10u);
  std::size_t reports = 0;
  for (std::size_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k);
    MemoryFileServices memory;
    put_all(memory, files);
    const ListSource lists[] = {list_of("list", list, 64)};
    testing_support::arm_allocations(k);
    const ToolResult result = make_update(memory, lists, 2048);
    // Disarmed before the checks, which allocate memory themselves.
    testing_support::disarm_allocations();
    EXPECT_EQ(std::vector<std::string>{}, run_files_in(memory));
    EXPECT_FALSE(memory.exists("update.new"));
    // The failure was got round, and that counts as a success only if the complete new update is
    // there.
    if (result.status == 0) {
      EXPECT_EQ(new_update, memory.get("update"));
      continue;
    }
    EXPECT_EQ(3, result.status);
    EXPECT_EQ("", result.out);
    // An allocation can fail after the new file is in place, for instance while the outcome is
    // being reported. The report then has to say so, and that last line decides which of the two
    // updates is expected.
    const bool complete =
        result.err.ends_with("dictmerge: \"update\" is complete\n");
    EXPECT_EQ(complete ? new_update : files.at("update"), memory.get("update"));
    if (result.err.find(": not enough memory\n") != std::string::npos) {
      ++reports;
      EXPECT_TRUE(
          result.err.starts_with("dictmerge: cannot sort \"") ||
          result.err.starts_with("dictmerge: cannot write \"update.new\""))
          << result.err;
    }
  }
  // More than half of the failures must end in a report of missing memory. Without this the test
  // would pass even if nearly all of them were silently got round.
  EXPECT_LT(allocations / 2, reports);
}

// An empty `host_name` asks for the dictionary that a run would merge from; otherwise the named
// file is listed.
TEST(ListWords, GivesTheWordsAsTheRunReadsThem) {
  // A comma parts words except within quotes, so a,b gives two lines and "c,d" one, and the blanks
  // around e are dropped.
  const struct {
    const char* name;
    Files files;
    std::string host_name;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {"the dictionary",
       {{"dictiona", word_file({"apple", "fig"})}},
       "",
       "apple\nfig\n",
       0,
       ""},
      {"qwertyui where the run merges from it",
       {{"qwertyui", word_file({"pear"})}},
       "",
       "pear\n",
       0,
       ""},
      {"a file named",
       {{"words.backup", word_file({"a", "b"})}},
       "words.backup",
       "a\nb\n",
       0,
       ""},
      {"as the reader reads: comma, quotes, blanks, NUL padding",
       {{"dictiona", pad_to_record("a,b\r\n\"c,d\"\r\n  e \r\n")}},
       "",
       "a\nb\nc,d\ne\n\n",
       0,
       ""},
      // A run that copies such a file's rest fails at its blanks.
      {"blanks after the last line: the words before them, then status 3",
       {{"dictiona", pad_to_record("a\r\n\r\n   \x1a")}},
       "",
       "a\n\n",
       3,
       "dictmerge: cannot read \"dictiona\": nothing but blanks follows its "
       "last line\n"},
      {"no dictionary", {}, "", "", 3, kNoDictionary},
      {"no such file",
       {},
       "gone",
       "",
       3,
       "dictmerge: cannot open \"gone\": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices memory;
    put_all(memory, c.files);
    std::string out;
    // The bytes may come in several writes, so they are gathered and compared as a whole.
    // Returning true asks for more.
    const ToolResult result =
        list_words(memory, c.host_name, [&](std::string_view bytes) {
          out.append(bytes);
          return true;
        });
    // The output is checked for failing cases too: words read before the failure have been written
    // by then, so a caller has to look at the status before relying on the list.
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.err, result.err);
  }
}

// A writer that fails stops the reading; it says why itself.
TEST(ListWords, AWriterThatFailsStopsTheReading) {
  // Starting at 100000 keeps the numbers at six digits, so the words are in order. They come to
  // over 200,000 bytes, which leaves much to write after the first refusal.
  std::vector<std::string> words;
  for (int i = 0; i < 20000; ++i) {
    words.push_back("word" + std::to_string(100000 + i));
  }
  MemoryFileServices memory;
  memory.put("dictiona", word_file_of(words));
  int writes = 0;
  const ToolResult result = list_words(memory, "", [&](std::string_view) {
    ++writes;
    return false;
  });
  // Exactly one call: the refusal must end the listing, with neither another attempt nor a last
  // write of what is left over.
  EXPECT_EQ(1, writes);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("", result.err);
}

TEST(ListWords, ReportsAReadThatFails) {
  std::vector<std::string> words;
  for (int i = 0; i < 100; ++i) {
    words.push_back("word" + std::to_string(1000 + i));
  }
  MemoryFileServices memory;
  memory.put("dictiona", word_file_of(words));
  // Every read fails, not just the first, so trying again cannot hide the failure.
  memory.fail_every(host::Service::read_record, FaultKind::media_error);
  const ToolResult result =
      list_words(memory, "", [](std::string_view) { return true; });
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("dictmerge: cannot read \"dictiona\": Input/output error\n",
            result.err);
}

}  // namespace
}  // namespace dictmerge
