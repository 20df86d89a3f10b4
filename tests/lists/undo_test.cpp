// dictmerge --undo: back to the dictionary before the last merge or
// removal, and a run then gives the undone dictionary back byte for byte;
// refusals change nothing; a fault or a stop at any call loses no word.

#include "lists/undo.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "merge/run.h"
#include "support/bytes.h"
#include "support/captured_terminal.h"
#include "support/memory_file_services.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using testing_support::word_file;
using testing_support::word_file_of;
using Words = std::vector<std::string>;

int run(MemoryFileServices& files) {
  host::CapturedTerminal terminal;
  return run_merge(files, terminal, [](std::string_view) {});
}

// The words of a file as a run reads them.
Words words_of(MemoryFileServices& files, const std::string& name) {
  std::string text;
  const ToolResult listed = list_words(files, name, [&](std::string_view s) {
    text += s;
    return true;
  });
  EXPECT_EQ(0, listed.status) << name << ": " << listed.err;
  Words words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// How the host gives the two names each other's files.
enum class Swap { exchange, renames, split_renames };

void set_swap(MemoryFileServices& files, Swap swap) {
  if (swap != Swap::exchange) {
    files.refuse_exchange();
  }
  if (swap == Swap::split_renames) {
    files.split_renames_without_replace();
  }
}

// A directory as a merge or a removal leaves it: "dictiona", "qwertyui".
struct History {
  const char* name;
  Words start;                // the first dictionary
  std::vector<Words> merged;  // updates merged in turn
  Words removed;              // then words left out of the dictionary
};

// Lays out the history: each update merged by a run; a removal made by
// writing the dictionary without the words, the one before under
// "qwertyui", as a removal leaves them.
void lay_out(MemoryFileServices& files, const History& h) {
  files.put("dictiona", word_file_of(h.start));
  for (const Words& update : h.merged) {
    files.put("update", word_file_of(update));
    ASSERT_EQ(0, run(files));
  }
  if (!h.removed.empty()) {
    const std::set<std::string> out(h.removed.begin(), h.removed.end());
    Words kept;
    for (const std::string& w : words_of(files, "dictiona")) {
      if (!out.contains(w)) {
        kept.push_back(w);
      }
    }
    files.put("qwertyui", *files.get("dictiona"));
    files.put("dictiona", word_file_of(kept));
  }
  // The history is on the device: a power cut goes back to it, not before.
  files.write_out_directory();
}

const History kHistories[] = {
    {"after a merge", {"apple", "kiwi", "lemon"}, {{"banana", "zebra"}}, {}},
    {"after a merge into an empty dictionary", {}, {{"fig"}}, {}},
    {"after a merge of words it held",
     {"apple", "kiwi"},
     {{"apple", "apple", "kiwi", "mango"}},
     {}},
    {"after two merges", {"apple"}, {{"fig", "kiwi"}, {"banana", "lemon"}}, {}},
    {"after a removal",
     {"apple", "fig", "kiwi"},
     {{"banana"}},
     {"apple", "kiwi"}},
    {"after removing the only word", {}, {{"fig"}}, {"fig"}},
};

class UndoThenRun : public ::testing::TestWithParam<Swap> {};

TEST_P(UndoThenRun, GivesTheUndoneDictionaryBackByteForByte) {
  for (const History& h : kHistories) {
    SCOPED_TRACE(h.name);
    MemoryFileServices files;
    lay_out(files, h);
    set_swap(files, GetParam());
    const std::string newer = *files.get("dictiona");
    const std::string older = *files.get("qwertyui");
    // What the newer holds beyond the older, each word as often as more.
    std::map<std::string, int> counts;
    for (const std::string& w : words_of(files, "qwertyui")) {
      ++counts[w];
    }
    Words again;
    for (const std::string& w : words_of(files, "dictiona")) {
      if (counts[w]-- <= 0) {
        again.push_back(w);
      }
    }
    const std::size_t back_to = words_of(files, "qwertyui").size();

    const ToolResult undone = undo_files(files);
    ASSERT_EQ(0, undone.status) << undone.err;
    EXPECT_EQ("", undone.err);
    EXPECT_EQ("dictiona: back to " + std::to_string(back_to) +
                  (back_to == 1 ? " word" : " words") +
                  "; update: " + std::to_string(again.size()) +
                  (again.size() == 1 ? " word" : " words") +
                  " to merge again\n",
              undone.out);
    EXPECT_EQ(older, files.get("dictiona"));
    EXPECT_EQ(newer, files.get("qwertyui"));
    EXPECT_EQ(again.empty() ? std::nullopt : std::optional(word_file_of(again)),
              files.get("update"));
    const std::vector<std::string> names =
        again.empty()
            ? std::vector<std::string>{"dictiona", "qwertyui"}
            : std::vector<std::string>{"dictiona", "qwertyui", "update"};
    EXPECT_EQ(names, files.names());

    if (!again.empty()) {
      ASSERT_EQ(0, run(files));
      EXPECT_EQ(newer, files.get("dictiona"));
      EXPECT_EQ(older, files.get("qwertyui"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, UndoThenRun,
                         ::testing::Values(Swap::exchange, Swap::renames,
                                           Swap::split_renames));

TEST(Undo, RefusesAndChangesNothing) {
  const std::string ordered = word_file({"apple", "kiwi"});
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    bool lock_elsewhere;
    int status;
    std::string err;
  } cases[] = {
      {"an update waiting",
       {{"dictiona", ordered}, {"qwertyui", ordered}, {"update", ordered}},
       false,
       3,
       "dictmerge: cannot undo \"dictiona\": an update is waiting in "
       "\"update\"\ndictmerge: merge it first (dictmerge); nothing was "
       "changed\n"},
      {"no previous dictionary",
       {{"dictiona", ordered}},
       false,
       3,
       "dictmerge: cannot open \"qwertyui\": No such file or directory\n"
       "dictmerge: there is no previous dictionary to go back to; nothing "
       "was changed\n"},
      {"no dictionary",
       {{"qwertyui", ordered}},
       false,
       3,
       "dictmerge: cannot open \"dictiona\": No such file or directory\n"
       "dictmerge: there is no dictionary to undo; nothing was changed\n"},
      {"a dictionary out of order",
       {{"dictiona", word_file({"kiwi", "apple"})}, {"qwertyui", ordered}},
       false,
       1,
       "dictmerge: cannot undo \"dictiona\": \"apple\" is out of order: it "
       "comes after \"kiwi\"\ndictmerge: a merge does not test the order of "
       "its inputs: see dictmerge --check; nothing was changed\n"},
      {"a previous dictionary out of order",
       {{"dictiona", ordered}, {"qwertyui", word_file({"b", "b", "a"})}},
       false,
       1,
       "dictmerge: cannot undo \"qwertyui\": \"a\" is out of order: it comes "
       "after \"b\"\ndictmerge: a merge does not test the order of its "
       "inputs: see dictmerge --check; nothing was changed\n"},
      {"a set-aside file a stopped run left",
       {{"dictiona", ordered}, {"qwertyui", ordered}, {"qwertyui.old", ""}},
       false,
       3,
       "dictmerge: cannot undo \"qwertyui.old\": a stopped run or undo left "
       "it\ndictmerge: a run settles it (dictmerge); nothing was changed\n"},
      {"another run",
       {{"dictiona", ordered}, {"qwertyui", ordered}},
       true,
       5,
       "dictmerge: cannot lock \".\": another run is working in this "
       "directory; nothing was changed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices files;
    for (const auto& [name, bytes] : c.files) {
      files.put(name, bytes);
    }
    if (c.lock_elsewhere) {
      files.hold_lock_elsewhere();
    }
    const ToolResult result = undo_files(files);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ("", result.out);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) {
      names.push_back(name);
      EXPECT_EQ(bytes, files.get(name)) << name;
    }
    EXPECT_EQ(names, files.names());
  }
}

// The update that an undo writes, or the first word out of order that it
// refuses, for dictionaries of many records, held against the words as a
// run reads them: plain lines served in place, quoted lines and long lines
// read in full, a word out of order at the start, inside or at the end of
// either file, and the records read one at a time or many at hand.
TEST(Undo, WritesTheDifferenceOrFindsTheFirstWordOutOfOrder) {
  using testing_support::crlf_lines;
  using testing_support::merged_words;
  using testing_support::numbered_words;
  // Both hold the even numbers; the older one three words that were removed
  // since, the last of them after all of the newer one's, the newer one 63 that
  // were merged since, repeats among them.
  const Words both = numbered_words({.count = 300, .step = 2});
  Words extra = numbered_words({.count = 60, .first = 1, .step = 10});
  extra.insert(extra.end(), {"w000004", "w000004", "w000598"});
  const Words older_words =
      merged_words(both, {"w000007", "w000303", "w000999"});
  const Words newer_words = merged_words(both, extra);
  const struct {
    const char* name;
    std::string (*line)(const std::string& word, std::size_t i);
  } shapes[] = {
      {"plain lines", [](const std::string& w, std::size_t) { return w; }},
      {"every third line quoted",
       [](const std::string& w, std::size_t i) {
         return i % 3 == 0 ? "\"" + w + "\"" : w;
       }},
      {"long lines",
       [](const std::string& w, std::size_t) {
         return w + std::string(100 + std::stoul(w.substr(1)) % 140, 'x');
       }},
  };
  // Where two neighbours change places: 0 for nowhere, or the later index.
  const struct {
    const char* name;
    std::size_t newer, older;
  } disorders[] = {
      {"in order", 0, 0},
      {"the dictionary's first two", 1, 0},
      {"inside the dictionary", 150, 0},
      {"the dictionary's last two", newer_words.size() - 1, 0},
      {"the previous dictionary's first two", 0, 1},
      {"inside the previous dictionary", 0, 200},
      {"the previous dictionary's last two", 0, older_words.size() - 1},
      {"both", 300, 1},
  };
  const auto lines_of = [](Words words, std::size_t swap, const auto& shape) {
    if (swap != 0) {
      std::swap(words[swap - 1], words[swap]);
    }
    Words lines;
    for (std::size_t i = 0; i < words.size(); ++i) {
      lines.push_back(shape.line(words[i], i));
    }
    return word_file(crlf_lines(lines));
  };
  // The first word that comes after a larger one, as the refusal says it.
  const auto disorder_in =
      [](const Words& words) -> std::optional<std::string> {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i - 1] > words[i]) {
        return "\"" + words[i] + "\" is out of order: it comes after \"" +
               words[i - 1] + "\"";
      }
    }
    return std::nullopt;
  };
  for (const auto& shape : shapes) {
    for (const auto& d : disorders) {
      for (const std::size_t at_hand : {0u, 1u, 2u, 1000u}) {
        SCOPED_TRACE(testing::Message() << shape.name << ", " << d.name << ", "
                                        << at_hand << " records at hand");
        MemoryFileServices files;
        const std::string newer = lines_of(newer_words, d.newer, shape);
        const std::string older = lines_of(older_words, d.older, shape);
        files.put("dictiona", newer);
        files.put("qwertyui", older);
        const Words newer_read = words_of(files, "dictiona");
        const Words older_read = words_of(files, "qwertyui");
        files.hold_records_at_hand(at_hand);
        const ToolResult undone = undo_files(files);
        const std::optional<std::string> newer_disorder =
            disorder_in(newer_read);
        const std::optional<std::string> older_disorder =
            disorder_in(older_read);
        if (newer_disorder || older_disorder) {
          EXPECT_EQ(1, undone.status);
          EXPECT_EQ("dictmerge: cannot undo " +
                        std::string(newer_disorder ? "\"dictiona\": "
                                                   : "\"qwertyui\": ") +
                        (newer_disorder ? *newer_disorder : *older_disorder) +
                        "\ndictmerge: a merge does not test the order of its "
                        "inputs: see dictmerge --check; nothing was changed\n",
                    undone.err);
          EXPECT_EQ(newer, files.get("dictiona"));
          EXPECT_EQ(older, files.get("qwertyui"));
          EXPECT_EQ((Words{"dictiona", "qwertyui"}), files.names());
          continue;
        }
        std::map<std::string, int> counts;
        for (const std::string& w : older_read) {
          ++counts[w];
        }
        Words again;
        for (const std::string& w : newer_read) {
          if (counts[w]-- <= 0) {
            again.push_back(w);
          }
        }
        ASSERT_EQ(0, undone.status) << undone.err;
        EXPECT_EQ(extra.size(), again.size());
        EXPECT_EQ(
            "dictiona: back to 303 words; update: 63 words to merge "
            "again\n",
            undone.out);
        EXPECT_EQ(word_file_of(again), files.get("update"));
        EXPECT_EQ(older, files.get("dictiona"));
        EXPECT_EQ(newer, files.get("qwertyui"));
      }
    }
  }
}

// A read that fails in one dictionary is told of that dictionary, even
// where the other one was found out of order first.
TEST(Undo, NamesTheFileWhoseReadFailed) {
  Words many;
  for (int i = 0; i < 200; ++i) {
    many.push_back("word" + std::to_string(1000 + i));
  }
  const auto lay = [&](MemoryFileServices& files) {
    files.put("dictiona", word_file_of(many));
    files.put("qwertyui", word_file({"b", "a"}));
  };
  std::size_t last_read = 0;
  {
    MemoryFileServices files;
    lay(files);
    ASSERT_EQ(1, undo_files(files).status);
    for (std::size_t k = 0; k < files.log().size(); ++k) {
      const host::CallRecord& call = files.log()[k];
      if (call.service == host::Service::read_record &&
          call.name == "dictiona") {
        last_read = k + 1;
      }
    }
  }
  ASSERT_GT(last_read, 0u);
  MemoryFileServices files;
  lay(files);
  files.fail_call(last_read, FaultKind::media_error);
  const ToolResult result = undo_files(files);
  EXPECT_EQ(3, result.status);
  EXPECT_NE(std::string::npos, result.err.find("read \"dictiona\""))
      << result.err;
  EXPECT_EQ(std::string::npos, result.err.find("qwertyui")) << result.err;
  EXPECT_EQ(word_file_of(many), files.get("dictiona"));
}

// What an undo that swaps by renames through "qwertyui.new" leaves where it
// stops between them, or between the link and the unlink of one of them:
// the next run gives the dictionary of a merge, and the next undo finishes
// the swap, then finds the update waiting.
TEST(Undo, StopBetweenItsRenamesIsFinishedByTheNextRunOrUndo) {
  const Words older_words = {"apple", "kiwi"};
  const Words update_words = {"fig"};
  const std::string older = word_file_of(older_words);
  const std::string newer = word_file_of({"apple", "fig", "kiwi"});
  const std::string update = word_file_of(update_words);
  const std::string twice = word_file_of({"apple", "fig", "fig", "kiwi"});
  const struct {
    const char* name;
    const char* newer_under;  // the dictionary being undone
    const char* older_under;  // the one it goes back to
    // A second name of one of them, {the name, the second name}, or none.
    std::pair<const char*, const char*> link;
    bool swapped;  // the undo's swap is done, or taken back
  } cases[] = {
      {"\"qwertyui.new\" a second name of \"dictiona\"",
       "dictiona",
       "qwertyui",
       {"dictiona", "qwertyui.new"},
       false},
      {"\"dictiona\" moved to \"qwertyui.new\"",
       "qwertyui.new",
       "qwertyui",
       {},
       true},
      {"\"dictiona\" a second name of \"qwertyui\"",
       "qwertyui.new",
       "qwertyui",
       {"qwertyui", "dictiona"},
       true},
      {"\"qwertyui\" moved to \"dictiona\"",
       "qwertyui.new",
       "dictiona",
       {},
       true},
      {"\"qwertyui\" a second name of \"qwertyui.new\"",
       "qwertyui.new",
       "dictiona",
       {"qwertyui.new", "qwertyui"},
       true},
  };
  const auto lay_out_stop = [&](MemoryFileServices& files, const auto& c) {
    files.put(c.newer_under, newer);
    files.put(c.older_under, older);
    if (c.link.first != nullptr) {
      files.link(c.link.first, c.link.second);
    }
    files.put("update", update);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("a run");
      MemoryFileServices files;
      lay_out_stop(files, c);
      ASSERT_EQ(0, run(files));
      // Taken back, the update is merged into the dictionary it came from.
      EXPECT_EQ(c.swapped ? newer : twice, files.get("dictiona"));
      EXPECT_EQ(c.swapped ? older : newer, files.get("qwertyui"));
      EXPECT_EQ((Words{"dictiona", "qwertyui"}), files.names());
    }
    {
      SCOPED_TRACE("an undo");
      MemoryFileServices files;
      lay_out_stop(files, c);
      const ToolResult undone = undo_files(files);
      EXPECT_EQ(3, undone.status);
      EXPECT_EQ(
          "dictmerge: cannot undo \"dictiona\": an update is waiting in "
          "\"update\"\ndictmerge: merge it first (dictmerge); nothing was "
          "changed\n",
          undone.err);
      EXPECT_EQ(c.swapped ? older : newer, files.get("dictiona"));
      EXPECT_EQ(c.swapped ? newer : older, files.get("qwertyui"));
      EXPECT_EQ((Words{"dictiona", "qwertyui", "update"}), files.names());
    }
  }
}

// Every distinct word of both dictionaries before the undo stands in
// "dictiona" or "qwertyui"; with `settled`, none of the program's names is
// left either.
void expect_every_word(MemoryFileServices& files, const Words& before,
                       bool settled) {
  std::set<std::string> now;
  for (const char* name : {"dictiona", "qwertyui"}) {
    ASSERT_TRUE(files.exists(name)) << name;
    for (const std::string& w : words_of(files, name)) {
      now.insert(w);
    }
  }
  for (const std::string& w : before) {
    EXPECT_TRUE(now.contains(w)) << w;
  }
  for (const char* name : {"update", "update.new", "dictiona.new",
                           "qwertyui.old", "qwertyui.new"}) {
    EXPECT_TRUE(!settled || !files.exists(name)) << name;
  }
}

struct SweepCase {
  Swap swap;
  bool power_cut;
};

class UndoSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(UndoSweep, FailedOrStoppedAtEveryCallThenARunLosesNoWord) {
  const History histories[] = {kHistories[0], kHistories[2], kHistories[4]};
  for (const History& h : histories) {
    SCOPED_TRACE(h.name);
    std::size_t calls = 0;
    Words before;
    std::string newer, older;
    {
      MemoryFileServices files;
      lay_out(files, h);
      set_swap(files, GetParam().swap);
      before = words_of(files, "dictiona");
      for (const std::string& w : words_of(files, "qwertyui")) {
        before.push_back(w);
      }
      newer = *files.get("dictiona");
      older = *files.get("qwertyui");
      const std::size_t start = files.call_count();
      ASSERT_EQ(0, undo_files(files).status);
      calls = files.call_count() - start;
    }
    ASSERT_GT(calls, 8u);
    for (std::size_t k = 1; k <= calls; ++k) {
      for (const std::optional<FaultKind> kind :
           {std::optional<FaultKind>(), std::optional(FaultKind::media_error),
            std::optional(FaultKind::write_protected),
            std::optional(FaultKind::not_found),
            std::optional(FaultKind::disk_full)}) {
        SCOPED_TRACE(testing::Message()
                     << "call " << k << (kind ? " failed" : " stopped"));
        MemoryFileServices files;
        lay_out(files, h);
        set_swap(files, GetParam().swap);
        const std::size_t at = files.call_count() + k;
        int status = -1;
        if (kind) {
          files.fail_call(at, *kind);
          status = undo_files(files).status;
          EXPECT_TRUE(status == 0 || status == 3) << status;
        } else {
          files.stop_at(at);
          EXPECT_THROW(undo_files(files), host::Stopped);
          files.forget_open_files();
          if (GetParam().power_cut) {
            files.power_cut();
          }
        }
        files.clear_faults();
        if (status == 0) {
          // A fault that the undo passed over leaves the undo done.
          EXPECT_EQ(older, files.get("dictiona"));
          EXPECT_EQ(newer, files.get("qwertyui"));
        }
        run(files);
        expect_every_word(files, before, false);
        // A stop while "update.new" was written leaves it, as a stopped
        // --make-update does: the next undo replaces it.
        undo_files(files);
        run(files);
        expect_every_word(files, before, true);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, UndoSweep,
    ::testing::Values(SweepCase{Swap::exchange, false},
                      SweepCase{Swap::exchange, true},
                      SweepCase{Swap::renames, false},
                      SweepCase{Swap::renames, true},
                      SweepCase{Swap::split_renames, false},
                      SweepCase{Swap::split_renames, true}));

}  // namespace
}  // namespace dictmerge
