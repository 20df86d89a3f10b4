// A run that ends with its report says on standard error which file failed
// and why, and what to do where one plain step exists; the console stays as
// it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/as_user.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::kOtherGroup;
using testing_support::kOtherUser;
using testing_support::ProgramStart;
using testing_support::run_program_with;
using testing_support::running_as_root;
using testing_support::TempDir;
using testing_support::word_file;

const std::string kDictionary = word_file({"ant", "cow"});
const std::string kUpdate = word_file({"bee"});
const std::string kOldScratch = word_file({"old"});

struct Row {
  const char* name;
  std::function<void(const TempDir&)> lay_out;
  std::string out;
  int status;
  std::string err;
  bool as_other_user = false;  // run by a user who is not root
  // Renames that must not replace fail with this errno (through the
  // preloaded shim), 0 for none.
  int no_replace_errno = 0;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

void put(const TempDir& dir, bool dictionary, bool update, bool scratch) {
  if (dictionary) {
    dir.write("dictiona", kDictionary);
  }
  if (update) {
    dir.write("update", kUpdate);
  }
  if (scratch) {
    dir.write("qwertyui", kOldScratch);
  }
}

// All three files, then `name` made a directory or a FIFO in their place.
std::function<void(const TempDir&)> with_entry(const char* name, bool fifo) {
  return [name, fifo](const TempDir& dir) {
    put(dir, true, true, true);
    ::unlink(dir.file(name).c_str());
    const int made = fifo ? ::mkfifo(dir.file(name).c_str(), 0600)
                          : ::mkdir(dir.file(name).c_str(), 0700);
    ASSERT_EQ(0, made);
  };
}

// The files of `put`, owned by the other user, in a directory of `mode`.
std::function<void(const TempDir&)> owned_by_other(mode_t directory_mode,
                                                   mode_t dictionary_mode) {
  return [=](const TempDir& dir) {
    put(dir, true, true, false);
    for (const char* name : {"dictiona", "update"}) {
      ASSERT_EQ(0, ::chown(dir.file(name).c_str(), kOtherUser, kOtherGroup));
    }
    ASSERT_EQ(0, ::chmod(dir.file("dictiona").c_str(), dictionary_mode));
    ASSERT_EQ(0, ::chown(dir.path().c_str(), kOtherUser, kOtherGroup));
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), directory_mode));
  };
}

// All three files, and at "qwertyui.old" what `make` makes in `dir`.
std::function<void(const TempDir&)> with_set_aside(
    std::function<int(const TempDir&)> make) {
  return [make](const TempDir& dir) {
    put(dir, true, true, true);
    ASSERT_EQ(0, make(dir));
  };
}

int hard_link(const TempDir& dir, const char* existing, const char* name) {
  return ::link(dir.file(existing).c_str(), dir.file(name).c_str());
}

const std::string kMissing = " 53            20 \n";
// A scratch file that cannot be set aside keeps the dictionary from taking
// its name: nothing changes.
const std::string kBlocked =
    " 58            20 \n 58            30 \n\nFile already exists in line "
    "30\n\n";
const std::string kBlockedAtLine20 =
    "dictmerge: cannot rename \"qwertyui\" to \"qwertyui.old\" (line 20): "
    "File exists\n"
    "dictmerge: cannot rename \"dictiona\" to \"qwertyui\" (line 30): File "
    "exists\n";
std::string in_the_way(const std::string& name, const std::string& what) {
  return "dictmerge: cannot use \"" + name + "\": " + what +
         "; removing it lets runs go on\n";
}
const std::string kNotSetAside = ", not the file this program set aside";
const std::string kNothingToMerge =
    "dictmerge: there is nothing to merge: put the new words in \"update\"\n";

class Diagnostics : public testing::TestWithParam<Row> {};

TEST_P(Diagnostics, StandardErrorNamesTheFileAndTheReason) {
  const Row& row = GetParam();
  if (row.as_other_user && !running_as_root()) {
    GTEST_SKIP() << "running as another user needs root";
  }
  TempDir dir;
  row.lay_out(dir);
  ProgramStart start;
  if (row.as_other_user) {
    start.uid = kOtherUser;
    start.gid = kOtherGroup;
  }
  if (row.no_replace_errno != 0) {
    start.environment = {
        {"LD_PRELOAD", DICTMERGE_FAIL_SHIM},
        {"NOREPLACE_ERRNO", std::to_string(row.no_replace_errno)},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
    };
  }
  const auto run = run_program_with(dir.path(), start);
  // Let the temporary directory go again.
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(row.out, run.out);
  EXPECT_EQ(row.status, run.status);
  EXPECT_EQ(row.err, run.err);
}

INSTANTIATE_TEST_SUITE_P(
    FailingDirectories, Diagnostics,
    testing::Values(
        Row{"NoUpdate", [](const TempDir& dir) { put(dir, true, false, true); },
            "\nFile not found in line 60\n\n", 3,
            "dictmerge: cannot open \"update\" (line 60): No such file or "
            "directory\n" +
                kNothingToMerge},
        Row{"EmptyDirectory", [](const TempDir&) {},
            kMissing + " 53            30 \n\nFile not found in line 50\n\n", 3,
            "dictmerge: cannot open \"qwertyui\" (line 50): No such file or "
            "directory\n"
            "dictmerge: there is no dictionary: to start one, create an "
            "empty \"dictiona\" (touch dictiona) and run again\n"},
        Row{"UpdateIsADirectory", with_entry("update", false),
            "\nFile not found in line 60\n\n", 3,
            "dictmerge: cannot open \"update\" (line 60): Is a directory\n"},
        Row{"UpdateIsAFifo", with_entry("update", true),
            "\nFile not found in line 60\n\n", 3,
            "dictmerge: cannot open \"update\" (line 60): Not a regular "
            "file\n"},
        Row{"ScratchIsADirectory", with_entry("qwertyui", false),
            kMissing +
                " 58            30 \n\nFile already exists in line 30\n\n",
            3,
            "dictmerge: cannot rename \"dictiona\" to \"qwertyui\" (line 30): "
            "File exists\n"},
        // The old scratch file is merged from, as the only dictionary there
        // is, and the new dictionary cannot take the directory's name.
        Row{"DictionaryIsADirectory", with_entry("dictiona", false),
            " 53            30 \nfinishing ...\nDisk Media Error in line "
            "400\n\n",
            3,
            "dictmerge: cannot rename \"dictiona.new\" to \"dictiona\" (line "
            "400): Is a directory\n"
            "dictmerge: cannot rename \"qwertyui\" to \"dictiona\": File "
            "exists\n"
            "dictmerge: the dictionary stays under \"qwertyui\" until what "
            "stands under \"dictiona\" is removed\n"},
        Row{"NewDictionaryIsADirectory", with_entry("dictiona.new", false),
            "\nDisk Media Error in line 70\n\n", 3,
            "dictmerge: cannot remove the old \"dictiona.new\" (line 70): Is "
            "a directory\n"},
        // A FIFO in place of the scratch file is set aside like a file, and
        // the run ends well: nothing on standard error.
        Row{"ScratchIsAFifo", with_entry("qwertyui", true),
            "Dmfinishing ...the dictionary now consists of 3 words\n\n", 0, ""},
        Row{"ReadOnlyDirectory", owned_by_other(0555, 0644),
            kMissing +
                " 70            30 \n\nDisk Write Protect in line 30\n\n",
            3,
            "dictmerge: cannot rename \"dictiona\" to \"qwertyui\" (line 30): "
            "Permission denied\n",
            true},
        // What stands at the set-aside name and is not the program's own is
        // named, never given back, and blocks only the set-aside.
        Row{"SetAsideIsADirectory", with_set_aside([](const TempDir& dir) {
              return ::mkdir(dir.file("qwertyui.old").c_str(), 0700);
            }),
            kBlocked, 3,
            in_the_way("qwertyui.old", "it is a directory" + kNotSetAside) +
                kBlockedAtLine20},
        Row{"SetAsideIsAFifo", with_set_aside([](const TempDir& dir) {
              return ::mkfifo(dir.file("qwertyui.old").c_str(), 0600);
            }),
            kBlocked, 3,
            in_the_way("qwertyui.old", "it is a FIFO" + kNotSetAside) +
                kBlockedAtLine20},
        Row{"SetAsideIsALink", with_set_aside([](const TempDir& dir) {
              return ::symlink("qwertyui", dir.file("qwertyui.old").c_str());
            }),
            kBlocked, 3,
            in_the_way("qwertyui.old", "it is a symbolic link" + kNotSetAside) +
                kBlockedAtLine20},
        Row{"SetAsideIsTheDictionary", with_set_aside([](const TempDir& dir) {
              return hard_link(dir, "dictiona", "qwertyui.old");
            }),
            kBlocked, 3,
            in_the_way("qwertyui.old",
                       "it is another name of \"dictiona\"" + kNotSetAside) +
                kBlockedAtLine20},
        // Given back, it would be merged with the update it is.
        Row{"SetAsideIsTheOnlyUpdate",
            [](const TempDir& dir) {
              put(dir, false, true, false);
              ASSERT_EQ(0, hard_link(dir, "update", "qwertyui.old"));
            },
            kMissing + " 53            30 \n\nFile not found in line 50\n\n", 3,
            in_the_way("qwertyui.old",
                       "it is another name of \"update\"" + kNotSetAside) +
                "dictmerge: cannot open \"qwertyui\" (line 50): No such file "
                "or directory\n"
                "dictmerge: there is no dictionary: to start one, create an "
                "empty \"dictiona\" (touch dictiona) and run again\n"},
        Row{"UpdateIsTheDictionary",
            [](const TempDir& dir) {
              put(dir, true, false, true);
              ASSERT_EQ(0, hard_link(dir, "dictiona", "update"));
            },
            "", 3,
            in_the_way("update",
                       "it is another name of \"dictiona\", so a "
                       "run would merge it with itself")},
        // What a cut-short link and unlink leaves is settled: "dictiona"
        // keeps the file, and the run goes on as usual.
        Row{"ScratchIsTheDictionary",
            [](const TempDir& dir) {
              put(dir, true, true, false);
              ASSERT_EQ(0, hard_link(dir, "dictiona", "qwertyui"));
            },
            kMissing + "Dmfinishing ...the dictionary now consists of 3 "
                       "words\n\n",
            0, ""},
        // A full quota at the set-aside is the first cause, told first.
        Row{"QuotaFullAtTheSetAside",
            [](const TempDir& dir) { put(dir, true, true, true); },
            " 72            20 \n 58            30 \n\nFile already exists in "
            "line 30\n\n",
            3,
            "dictmerge: cannot rename \"qwertyui\" to \"qwertyui.old\" (line "
            "20): Disk quota exceeded\n"
            "dictmerge: cannot rename \"dictiona\" to \"qwertyui\" (line 30): "
            "File exists\n",
            false, EDQUOT},
        // Where renames cannot refuse to replace, a link and an unlink do.
        Row{"NoReplaceRefused",
            [](const TempDir& dir) { put(dir, true, true, true); },
            "Dmfinishing ...the dictionary now consists of 3 words\n\n", 0, "",
            false, EINVAL},
        // In a sticky directory another user's file at the set-aside name
        // can be neither renamed nor removed.
        Row{"SetAsideIsAnotherUsersFile",
            [](const TempDir& dir) {
              put(dir, true, true, true);
              dir.write("qwertyui.old", kOldScratch);
              for (const char* name : {"dictiona", "update", "qwertyui"}) {
                ASSERT_EQ(0, ::chown(dir.file(name).c_str(), kOtherUser,
                                     kOtherGroup));
              }
              ASSERT_EQ(0, ::chmod(dir.path().c_str(), 01777));
            },
            kBlocked, 3,
            in_the_way("qwertyui.old",
                       "it is another user's file, which this program may "
                       "neither rename nor remove") +
                kBlockedAtLine20,
            true},
        // The look at the dictionary opens it: the refused open is told as
        // what it was, and nothing is renamed.
        Row{"UnreadableDictionary", owned_by_other(0755, 0),
            " 70            20 \n 70            30 \n\nDisk Write Protect in "
            "line 30\n\n",
            3,
            "dictmerge: cannot open \"dictiona\" (line 30): Permission "
            "denied\n",
            true}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace dictmerge
