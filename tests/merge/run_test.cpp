// A failure inside the merge loop or the copy of the rest is reported at the
// line whose statement failed.

#include "merge/run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/captured_terminal.h"
#include "host/memory_file_services.h"
#include "support/bytes.h"
#include "support/call_log.h"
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

// The preparation deletes the scratch file only when the dictionary is
// plainly elsewhere, on one look at each name; nothing it keeps is lost.
TEST(RunMerge, PreparationDeletesTheScratchFileOnlyWhenItIsNotTheDictionary) {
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
  struct Layout {
    std::string qwertyui, dictiona, update;  // laid out in this order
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
      {"dictiona is a second name of the scratch file",
       {"D", "=qwertyui", "U"},
       {},
       3,
       kept,
       {"D", "D", "U"}},
      {"update is a second name of the scratch file",
       {"U", "D", "=qwertyui"},
       {},
       3,
       kept,
       {"U", "D", "U"}},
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
  };
  const auto lay_out = [&](MemoryFileServices& files, const Layout& layout) {
    for (const auto& [name, what] : {std::pair{"qwertyui", layout.qwertyui},
                                     {"dictiona", layout.dictiona},
                                     {"update", layout.update}}) {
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
    EXPECT_FALSE(files.exists("dictiona.new"));
  }
}

// A run that finds another run holding the directory touches nothing, not
// even the console.
TEST(RunMerge, AnotherRunInTheDirectoryStopsItAtOnce) {
  MemoryFileServices files;
  lay_out(files, words("d", 3), words("u", 2));
  files.hold_lock_elsewhere();
  host::CapturedTerminal terminal;
  EXPECT_EQ(kEndOtherRun, run_merge(files, terminal));
  EXPECT_EQ(0u, files.call_count());
  EXPECT_EQ(0, terminal.begins);
  EXPECT_EQ("", terminal.text);
  EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui", "update"}),
            files.names());
}

}  // namespace
}  // namespace dictmerge
