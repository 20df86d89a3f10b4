// A failure inside the merge loop or the copy of the rest is reported at the
// line whose statement failed.

#include "merge/run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/call_log.h"
#include "support/captured_terminal.h"
#include "support/memory_file_services.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::nth_call;
using testing_support::word_file;
using testing_support::word_file_of;

// n words of six bytes, "<stem>00000" on, in order: eight bytes a line,
// so 16 lines fill a record and line 17 starts the second one.
std::vector<std::string> words(std::string_view stem, int n) {
  return testing_support::numbered_words(
      {.count = n, .stem = stem, .digits = 5});
}

void lay_out(MemoryFileServices& files, const std::vector<std::string>& d,
             const std::vector<std::string>& u) {
  files.put("dictiona", word_file_of(d));
  files.put("update", word_file_of(u));
  files.put("qwertyui", word_file({"old"}));
}

TEST(RunMerge, FailureInALoopIsReportedAtItsLine) {
  const struct {
    const char* name;
    std::vector<std::string> dictionary;
    std::vector<std::string> update;
    Service service;
    const char* file;
    int nth;
    FaultKind kind;
    const char* report;
  } cases[] = {
      // Every dictionary word leaves at line 120 and is read at line 130.
      {"dictionary path, write",
       words("d", 20),
       {"zzzzzz"},
       Service::write_record,
       "",
       1,
       FaultKind::disk_full,
       "Disk full in line 120\n\n"},
      {"dictionary path, read",
       words("d", 20),
       {"zzzzzz"},
       Service::read_record,
       "qwertyui",
       2,
       FaultKind::media_error,
       "Disk Media Error in line 130\n\n"},
      // Every update word leaves at line 190 and is read at line 200.
      {"update path, write",
       {"zzzzzz"},
       words("u", 20),
       Service::write_record,
       "",
       1,
       FaultKind::disk_full,
       "Disk full in line 190\n\n"},
      {"update path, read",
       {"zzzzzz"},
       words("u", 20),
       Service::read_record,
       "update",
       2,
       FaultKind::not_ready,
       "Disk not Ready in line 200\n\n"},
      // The update ends at once; the dictionary is copied by lines 370 to
      // 390, where the end test at 370 loads the next record.
      {"rest of the dictionary, write",
       words("d", 20),
       {"aaaaaa"},
       Service::write_record,
       "",
       1,
       FaultKind::device_error,
       "Device I/O Error in line 380\n\n"},
      {"rest of the dictionary, read",
       words("d", 20),
       {"aaaaaa"},
       Service::read_record,
       "qwertyui",
       2,
       FaultKind::write_protected,
       "Disk Write Protect in line 370\n\n"},
      // The dictionary ends at once; the update is copied by lines 300 to
      // 320, where the end test at 300 loads the next record.
      {"rest of the update, write",
       {"aaaaaa"},
       words("u", 20),
       Service::write_record,
       "",
       1,
       FaultKind::disk_full,
       "Disk full in line 310\n\n"},
      {"rest of the update, read",
       {"aaaaaa"},
       words("u", 20),
       Service::read_record,
       "update",
       2,
       FaultKind::media_error,
       "Disk Media Error in line 300\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices clean;
    lay_out(clean, c.dictionary, c.update);
    host::CapturedTerminal clean_terminal;
    ASSERT_EQ(0, run_merge(clean, clean_terminal)) << clean_terminal.text;
    const std::size_t k = nth_call(clean, c.service, c.file, c.nth);

    MemoryFileServices files;
    lay_out(files, c.dictionary, c.update);
    files.fail_call(k, c.kind);
    host::CapturedTerminal terminal;
    EXPECT_EQ(3, run_merge(files, terminal));
    const std::string report = c.report;
    ASSERT_GE(terminal.text.size(), report.size()) << terminal.text;
    EXPECT_EQ(report,
              terminal.text.substr(terminal.text.size() - report.size()))
        << terminal.text;
    EXPECT_EQ(word_file_of(c.dictionary), files.get("dictiona"));
    EXPECT_EQ(word_file_of(c.update), files.get("update"));
  }
}

// The preparation sets the scratch file aside only when the dictionary is
// plainly elsewhere, on one look at each name; a failed run gives back all
// it moved, a complete one deletes the set-aside file, and a set-aside file
// that a stopped run left is settled first. Nothing it keeps is lost.
TEST(RunMerge, PreparationSetsTheScratchFileAsideOnlyWhenItIsNotTheDictionary) {
  // What stands under a name, before and after: "D" the dictionary's words,
  // "U" the update's, "O" an old scratch file, "M" the merge of D and U, ""
  // nothing, "*" an entry that is not a regular file, "=qwertyui" a second
  // name of that file.
  const std::map<std::string, std::string> bytes = {
      {"D", word_file_of(words("d", 3))},
      {"U", word_file_of(words("u", 2))},
      {"O", word_file({"old"})},
      {"M", word_file({"d00000", "d00001", "d00002", "u00000", "u00001"})}};
  const std::string done =
      "DDDfinishing ...the dictionary now consists of 5 words\n\n";
  const std::string kept =
      " 58            30 \n\nFile already exists in line 30\n\n";
  const std::string no_update = "\nFile not found in line 60\n\n";
  struct Layout {
    std::string qwertyui, dictiona, update;  // laid out in this order
    std::string set_aside{};                 // "qwertyui.old", laid out last
  };
  struct Fault {
    const char* file;  // at the first look at it
    FaultKind kind;
  };
  const struct {
    const char* name;
    Layout before;
    std::optional<Fault> fault;
    int status;
    std::string console;
    Layout after;
  } cases[] = {
      {"a first run",
       {"", "D", "U"},
       {},
       0,
       " 53            20 \n" + done,
       {"D", "M", ""}},
      {"the old scratch file goes",
       {"O", "D", "U"},
       {},
       0,
       done,
       {"D", "M", ""}},
      {"the dictionary only under the scratch name is merged from",
       {"D", "", "U"},
       {},
       0,
       " 53            30 \n" + done,
       {"D", "M", ""}},
      // Two names of one file, as a link and unlink cut short leave them:
      // the second name goes, and the run goes on as usual.
      {"dictiona is a second name of the scratch file",
       {"D", "=qwertyui", "U"},
       {},
       0,
       " 53            20 \n" + done,
       {"D", "M", ""}},
      {"a set-aside file that is a second name of the scratch file goes",
       {"O", "D", "U", "=qwertyui"},
       {},
       0,
       done,
       {"D", "M", ""}},
      // An update under a second name would be merged with itself: no run
      // starts, and nothing changes.
      {"update is a second name of the scratch file",
       {"U", "D", "=qwertyui"},
       {},
       3,
       "",
       {"U", "D", "U"}},
      {"update is a second name of the dictionary",
       {"O", "D", "=dictiona"},
       {},
       3,
       "",
       {"O", "D", "D"}},
      // A set-aside name that is another name of the update is never given
      // back: the update is merged once.
      {"a set-aside file that is the update under a second name stays",
       {"", "D", "U", "=update"},
       {},
       0,
       " 53            20 \n" + done,
       {"D", "M", "", "U"}},
      {"a set-aside file that is the only update's second name is no "
       "dictionary",
       {"", "", "U", "=update"},
       {},
       3,
       " 53            20 \n 53            30 \n\nFile not found in line "
       "50\n\n",
       {"", "", "U", "U"}},
      {"a set-aside file that is the dictionary under a second name stays",
       {"O", "D", "U", "=dictiona"},
       {},
       3,
       " 58            20 \n" + kept,
       {"O", "D", "U", "D"}},
      {"dictiona is not a regular file",
       {"D", "*", "U"},
       {},
       0,
       " 53            30 \n" + done,
       {"D", "M", ""}},
      {"a scratch file that is not a regular file goes",
       {"*", "D", "U"},
       {},
       0,
       done,
       {"D", "M", ""}},
      {"a false 'missing' for the only copy deletes nothing",
       {"D", "", "U"},
       Fault{"qwertyui", FaultKind::not_found},
       0,
       " 53            20 \n 53            30 \n" + done,
       {"D", "M", ""}},
      {"a false 'missing' for the dictionary keeps the scratch file",
       {"O", "D", "U"},
       Fault{"dictiona", FaultKind::not_found},
       3,
       kept,
       {"O", "D", "U"}},
      {"a failed look at the update keeps the scratch file",
       {"O", "D", "U"},
       Fault{"update", FaultKind::media_error},
       3,
       " 72            20 \n" + kept,
       {"O", "D", "U"}},
      {"a failed run gives the scratch file back",
       {"O", "D", ""},
       {},
       3,
       no_update,
       {"O", "D", ""}},
      {"a failed first run leaves no scratch file",
       {"", "D", ""},
       {},
       3,
       " 53            20 \n" + no_update,
       {"", "D", ""}},
      {"a failed run puts the only copy back under dictiona",
       {"D", "", ""},
       {},
       3,
       " 53            30 \n" + no_update,
       {"", "D", ""}},
      // What a run stopped after it set the scratch file aside leaves.
      {"a set-aside file with no scratch file is the scratch file again",
       {"", "D", "U", "O"},
       {},
       0,
       done,
       {"D", "M", ""}},
      {"a set-aside file beside the only copy is the run's own",
       {"D", "", "U", "O"},
       {},
       0,
       " 53            30 \n" + done,
       {"D", "M", ""}},
      {"a failed run after a stopped one restores what was before both",
       {"D", "", "", "O"},
       {},
       3,
       " 53            30 \n" + no_update,
       {"O", "D", ""}},
      {"a set-aside file beside the dictionary and the scratch file goes",
       {"O", "D", "U", "U"},
       {},
       0,
       done,
       {"D", "M", ""}},
      {"a set-aside file that is not a regular file stays, and blocks the run",
       {"O", "D", "U", "*"},
       {},
       3,
       " 58            20 \n" + kept,
       {"O", "D", "U", "*"}},
  };
  const auto lay_out = [&](MemoryFileServices& files, const Layout& layout) {
    for (const auto& [name, what] : {std::pair{"qwertyui", layout.qwertyui},
                                     {"dictiona", layout.dictiona},
                                     {"update", layout.update},
                                     {"qwertyui.old", layout.set_aside}}) {
      if (what == "*") {
        files.put_special(name);
      } else if (what.starts_with("=")) {
        files.link(what.substr(1), name);
      } else if (!what.empty()) {
        files.put(name, bytes.at(what));
      }
    }
  };
  const auto expect_file = [&](const MemoryFileServices& files,
                               const char* name, const std::string& what) {
    SCOPED_TRACE(name);
    if (what == "*") {
      EXPECT_TRUE(files.exists(name) && !files.get(name)->size());
      return;
    }
    EXPECT_EQ(what.empty() ? std::nullopt
                           : std::optional<std::string>(bytes.at(what)),
              files.get(name));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices files;
    lay_out(files, c.before);
    if (c.fault) {
      MemoryFileServices clean;
      lay_out(clean, c.before);
      host::CapturedTerminal clean_terminal;
      run_merge(clean, clean_terminal);
      files.fail_call(nth_call(clean, Service::look, c.fault->file, 1),
                      c.fault->kind);
    }
    host::CapturedTerminal terminal;
    EXPECT_EQ(c.status, run_merge(files, terminal));
    EXPECT_EQ(c.console, terminal.text);
    expect_file(files, "qwertyui", c.after.qwertyui);
    expect_file(files, "dictiona", c.after.dictiona);
    expect_file(files, "update", c.after.update);
    expect_file(files, "qwertyui.old", c.after.set_aside);
    EXPECT_FALSE(files.exists("dictiona.new"));
  }
}

// A run that finds another run or a check holding the directory touches
// nothing, not even the console.
TEST(RunMerge, AnotherRunInTheDirectoryStopsItAtOnce) {
  for (const host::LockMode holder :
       {host::LockMode::exclusive, host::LockMode::shared}) {
    MemoryFileServices files;
    lay_out(files, words("d", 3), words("u", 2));
    files.hold_lock_elsewhere(holder);
    host::CapturedTerminal terminal;
    EXPECT_EQ(kEndOtherRun, run_merge(files, terminal));
    EXPECT_EQ(0u, files.call_count());
    EXPECT_EQ(0, terminal.begins);
    EXPECT_EQ("", terminal.text);
    EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui", "update"}),
              files.names());
  }
}

// Where the directory cannot be locked, the run says so once and does its
// work as usual.
TEST(RunMerge, UnlockableDirectoryIsSaidOnceAndMerged) {
  MemoryFileServices files;
  lay_out(files, words("d", 3), words("u", 2));
  files.make_lock_unavailable();
  host::CapturedTerminal terminal;
  std::vector<std::string> said;
  EXPECT_EQ(0, run_merge(files, terminal, [&](std::string_view line) {
              said.emplace_back(line);
            }));
  ASSERT_EQ(1u, said.size());
  EXPECT_TRUE(said[0].starts_with("dictmerge: cannot lock \".\": ")) << said[0];
  EXPECT_EQ(word_file_of({"d00000", "d00001", "d00002", "u00000", "u00001"}),
            files.get("dictiona"));
}

// The new dictionary takes the attributes of the file it was merged from,
// and until then has none but its own private ones.
TEST(RunMerge, NewDictionaryTakesTheOldOnesAttributes) {
  MemoryFileServices files;
  lay_out(files, words("d", 3), words("u", 2));
  files.set_attributes("dictiona", "mode 0640, group staff");
  host::CapturedTerminal terminal;
  ASSERT_EQ(0, run_merge(files, terminal));
  EXPECT_EQ("mode 0640, group staff", files.attributes("dictiona"));
  // Before line 330 the new file is still private.
  bool private_while_written = false;
  for (const host::CallRecord& r : files.log()) {
    if (r.service == Service::copy_attributes) {
      EXPECT_EQ("qwertyui", r.name);
      EXPECT_EQ("dictiona.new", r.to);
      private_while_written = true;
    }
  }
  EXPECT_TRUE(private_while_written);
}

// Another process in the directory, which no lock keeps out: what it does
// to the names must never cost a word or publish a file the run did not
// make.
TEST(RunMerge, AnotherHandOnTheNamesReplacesNothing) {
  const std::string dictionary = word_file_of(words("d", 3));
  const std::string update = word_file_of(words("u", 2));
  const std::string theirs = word_file({"theirs"});
  const struct {
    const char* name;
    // What the other process does, just before the n-th call of the run
    // to the service on the file.
    Service service;
    const char* file;
    int n;
    std::function<void(MemoryFileServices&)> act;
    int status;
    std::size_t said;        // lines said on standard error
    std::string first_said;  // the one of the failure that ended the run
    std::optional<std::string> dictiona, qwertyui, set_aside, new_dictionary,
        update_after;
  } cases[] = {
      // The run fails at its first record write, after another file came
      // under "dictiona": the put-back keeps it, and the dictionary stays
      // under "qwertyui", the older one under "qwertyui.old".
      {"a put-back whose name is taken", Service::write_record, "", 1,
       [&](MemoryFileServices& f) {
         f.fail_call(f.call_count() + 1, FaultKind::disk_full);
         f.put("dictiona", theirs);
       },
       3, 3,
       "dictmerge: cannot write \"dictiona.new\" (line 330): No space left "
       "on device\n",
       theirs, dictionary, word_file({"old"}), std::nullopt, update},
      // Another file under "dictiona.new" when it is to be published: the
      // run fails at the commit and publishes nothing.
      {"a new dictionary swapped before it is published", Service::look_entry,
       "dictiona.new", 1,
       [&](MemoryFileServices& f) { f.put("dictiona.new", theirs); }, 3, 1,
       "dictmerge: cannot rename \"dictiona.new\" to \"dictiona\" (line 330): "
       "it is no longer the file this run made\n",
       dictionary, word_file({"old"}), std::nullopt, std::nullopt, update},
      // Another run deleted the update after this one published its merge:
      // the failure to delete it again takes nothing back, as the new
      // dictionary holds the update's words.
      {"an update deleted by another run after the publish", Service::look,
       "update", 2, [&](MemoryFileServices& f) { f.drop("update"); }, 3, 1,
       "dictmerge: cannot delete \"update\" (line 350): No such file or "
       "directory\n",
       word_file_of({"d00000", "d00001", "d00002", "u00000", "u00001"}),
       dictionary, word_file({"old"}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices clean;
    lay_out(clean, words("d", 3), words("u", 2));
    host::CapturedTerminal clean_terminal;
    ASSERT_EQ(0, run_merge(clean, clean_terminal));

    MemoryFileServices files;
    lay_out(files, words("d", 3), words("u", 2));
    files.before_call(nth_call(clean, c.service, c.file, c.n), c.act);
    std::vector<std::string> said;
    host::CapturedTerminal terminal;
    EXPECT_EQ(c.status, run_merge(files, terminal, [&](std::string_view line) {
                said.emplace_back(line);
              }));
    ASSERT_EQ(c.said, said.size());
    EXPECT_EQ(c.first_said, said[0]);
    EXPECT_EQ(c.dictiona, files.get("dictiona"));
    EXPECT_EQ(c.qwertyui, files.get("qwertyui"));
    EXPECT_EQ(c.set_aside, files.get("qwertyui.old"));
    EXPECT_EQ(c.new_dictionary, files.get("dictiona.new"));
    EXPECT_EQ(c.update_after, files.get("update"));
  }
}

}  // namespace
}  // namespace dictmerge
