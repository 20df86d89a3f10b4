/*
 * Runs delete_file, rename_file and look_at_file against a file service held in memory and checks
 * both the error code and what is left under the names. The table tests fill a fresh service from
 * start_directory, perform one case and compare the complete directory afterwards, so a change to
 * a file the case did not mean to touch shows up too. Other tests read the service's call log to
 * pin which host calls are made and in what order, or make a chosen call fail to see how the fault
 * is reported.
 */
#include "files/names.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "errors/failure.h"
#include "files/channels.h"
#include "files/reader.h"
#include "files/word.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using namespace std::literals;
using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::expect_raises;

using Directory = std::map<std::string, std::string>;

// The directory every case starts from: contents of different sizes, one of
// them not a whole number of records.
const Directory& start_directory() {
  // The first file has 7 + 8 + 1 + 300 = 316 bytes, which is two records of 128 and 60 bytes more.
  // The s suffix makes std::string objects, which the + needs.
  static const Directory directory = {
      {"dictiona", "apple\r\nbanana\r\n\x1A"s + std::string(300, 'd')},
      {"qwertyui", "old\r\n\x1A"s},
      {"update", "cherry\r\n"s},
  };
  return directory;
}

// Takes a snapshot of names and contents. The names come from the service itself, so get has a
// value to dereference for them, and the sorted map makes the comparison independent of the order
// in which names are listed.
Directory directory_of(const MemoryFileServices& files) {
  Directory out;
  for (const std::string& name : files.names()) {
    out[name] = *files.get(name);
  }
  return out;
}

// The expected directory after a rename: same bytes, new key. The copy has to come before the
// erase, and at throws if the old name is not in the start directory, so a mistyped case cannot
// pass with an empty file. Not usable with from equal to to, since the erase would then drop the
// entry.
Directory with_renamed(const std::string& from, const std::string& to) {
  Directory out = start_directory();
  out[to] = out.at(from);
  out.erase(from);
  return out;
}

// Erasing a name that is not there does nothing, so a mistyped name here yields the unchanged
// start directory.
Directory without(const std::string& name) {
  Directory out = start_directory();
  out.erase(name);
  return out;
}

// One row of the Outcomes table. The field after holds the whole directory expected, also for the
// rows that fail, where it is the start directory or, if an earlier step of the row succeeded, the
// result of that step.
struct NameCase {
  const char* name;
  bool dictiona_open;  // open on channel 1 for input first
  std::function<void(Channels&)> run;
  ErrorCode code;  // 0: succeeds
  Directory after;
};

// The rows also fix which error wins when several could apply. A missing old name is reported
// before the new name is judged, so renaming "nothere" to "a:b" gives kFileNotFound and not
// kBadFileName. The empty name counts as not found, on either side of a rename, while a malformed
// one is a bad name. A 9-letter name is split after its eighth letter: "dictionar" is stored as
// "dictiona.r".
TEST(DeleteAndRename, Outcomes) {
  const Directory& same = start_directory();
  const NameCase cases[] = {
      {"delete a missing file", false,
       [](Channels& c) { delete_file(c, "nothere"); }, kFileNotFound, same},
      {"delete", false, [](Channels& c) { delete_file(c, "qwertyui"); }, 0,
       without("qwertyui")},
      {"delete a file open on a channel", true,
       [](Channels& c) { delete_file(c, "dictiona"); }, kFileAlreadyOpen, same},
      {"delete the old name of an open file renamed away", true,
       [](Channels& c) {
         // Both calls run inside one expect_raises, so the code alone would not tell which of them
         // raised. The expected directory, with "moved" in it, shows that the rename went through
         // and the delete failed.
         rename_file(c, "dictiona", "moved");
         delete_file(c, "dictiona");
       },
       kFileNotFound, with_renamed("dictiona", "moved")},
      {"delete another file while one is open", true,
       [](Channels& c) { delete_file(c, "update"); }, 0, without("update")},
      {"delete the empty name", false, [](Channels& c) { delete_file(c, ""); },
       kFileNotFound, same},
      {"delete a name with a colon", false,
       [](Channels& c) { delete_file(c, "a:update"); }, kBadFileName, same},
      {"delete a name with a leading dot", false,
       [](Channels& c) { delete_file(c, ".update"); }, kBadFileName, same},
      {"delete a name with a long base", false,
       [](Channels& c) { delete_file(c, "qwertyuio.x"); }, kBadFileName, same},
      {"rename", false,
       [](Channels& c) { rename_file(c, "dictiona", "newname"); }, 0,
       with_renamed("dictiona", "newname")},
      {"rename to a 9-letter name", false,
       [](Channels& c) { rename_file(c, "dictiona", "dictionar"); }, 0,
       with_renamed("dictiona", "dictiona.r")},
      {"rename a file open on a channel", true,
       [](Channels& c) { rename_file(c, "dictiona", "moved"); }, 0,
       with_renamed("dictiona", "moved")},
      {"rename a missing file", false,
       [](Channels& c) { rename_file(c, "nothere", "newname"); }, kFileNotFound,
       same},
      {"rename a missing file onto an existing one", false,
       [](Channels& c) { rename_file(c, "nothere", "update"); }, kFileNotFound,
       same},
      {"rename a missing file onto a malformed name", false,
       [](Channels& c) { rename_file(c, "nothere", "a:b"); }, kFileNotFound,
       same},
      {"rename onto an existing file", false,
       [](Channels& c) { rename_file(c, "dictiona", "qwertyui"); },
       kFileAlreadyExists, same},
      {"rename onto its own name", false,
       [](Channels& c) { rename_file(c, "dictiona", "dictiona"); },
       kFileAlreadyExists, same},
      {"rename from a malformed name", false,
       [](Channels& c) { rename_file(c, "dict/iona", "newname"); },
       kBadFileName, same},
      {"rename onto a malformed name", false,
       [](Channels& c) { rename_file(c, "dictiona", "new\x01"); }, kBadFileName,
       same},
      {"rename onto the empty name", false,
       [](Channels& c) { rename_file(c, "dictiona", ""); }, kFileNotFound,
       same},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices files;
    for (const auto& [name, bytes] : start_directory()) {
      files.put(name, bytes);
    }
    // Built anew for each row, so no open channel or renamed file carries over to the next.
    Channels channels(files);
    if (c.dictiona_open) {
      channels.open_channel(1, "dictiona", Mode::input);
    }
    // A row that should succeed is called bare: a Failure leaving it is an uncaught exception,
    // which GoogleTest reports as a failed test.
    if (c.code == 0) {
      c.run(channels);
    } else {
      expect_raises(c.code, [&] { c.run(channels); });
    }
    // Compared after failures as well, since a refused delete or rename must leave the directory
    // as it was.
    EXPECT_EQ(c.after, directory_of(files));
    if (c.dictiona_open) {
      // The channel goes on reading its file, whatever its name now.
      Word word;
      read_word(channels, 1, word);
      EXPECT_EQ("apple", word.view());
    }
  }
}

// Pins the host calls themselves. A delete is one look and one remove, and a rename whose old name
// is missing stops after the look at that name.
TEST(DeleteAndRename, TestsAreClosedAndTheNewNameIsNotLookedAtFirst) {
  MemoryFileServices files;
  files.put("qwertyui", "x\r\n\x1A"s);
  Channels channels(files);
  delete_file(channels, "qwertyui");
  std::vector<Service> services;
  for (const host::CallRecord& call : files.log()) {
    services.push_back(call.service);
  }
  EXPECT_EQ((std::vector<Service>{Service::look, Service::remove}), services);

  // The log keeps growing over the test, so the rename's calls start at this index, after the two
  // of the delete.
  const std::size_t from = files.log().size();
  expect_raises(kFileNotFound,
                [&] { rename_file(channels, "nothere", "qwertyui"); });
  // An ASSERT, because the next line indexes the entry this one proves to exist.
  ASSERT_EQ(from + 1, files.log().size());
  EXPECT_EQ("nothere", files.log()[from].name);
}

// Each row makes one service fail and names the code that must come out. The same fault need not
// keep its own code: a disk_full from remove is reported as kDiskMediaError.
TEST(DeleteAndRename, HostFailures) {
  const struct {
    const char* name;
    Service service;
    FaultKind kind;
    bool rename;
    ErrorCode code;
  } cases[] = {
      {"delete: test fails", Service::look, FaultKind::not_ready, false,
       kDiskNotReady},
      {"delete: remove fails", Service::remove, FaultKind::write_protected,
       false, kDiskWriteProtect},
      {"delete: remove fails otherwise", Service::remove, FaultKind::disk_full,
       false, kDiskMediaError},
      {"rename: test fails", Service::look, FaultKind::media_error, true,
       kDiskMediaError},
      {"rename: rename fails", Service::rename_no_replace,
       FaultKind::write_protected, true, kDiskWriteProtect},
      {"rename: rename not ready", Service::rename_no_replace,
       FaultKind::not_ready, true, kDiskNotReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileServices files;
    for (const auto& [name, bytes] : start_directory()) {
      files.put(name, bytes);
    }
    Channels channels(files);
    // Set after the files are in place, so the fault meets the delete or rename under test.
    files.fail_every(c.service, c.kind);
    expect_raises(c.code, [&] {
      if (c.rename) {
        rename_file(channels, "dictiona", "newname");
      } else {
        delete_file(channels, "qwertyui");
      }
    });
    EXPECT_EQ(start_directory(), directory_of(files));
  }
}

// The first look finds the old name and the second, at the new name, fails. The error must come
// out before anything is renamed.
TEST(DeleteAndRename, RenameTestOfTheNewNameFails) {
  MemoryFileServices files;
  for (const auto& [name, bytes] : start_directory()) {
    files.put(name, bytes);
  }
  Channels channels(files);
  files.fail_call(2, FaultKind::not_ready);  // the look at the old, the new
  expect_raises(kDiskNotReady,
                [&] { rename_file(channels, "dictiona", "newname"); });
  // fail_call counts from 1 and the log from 0, so call 2 is entry 1.
  EXPECT_EQ(Service::look, files.log()[1].service);
  EXPECT_EQ("newname", files.log()[1].name);
  EXPECT_EQ(start_directory(), directory_of(files));
}

// What stands under a name is one look at it, which opens nothing that
// stays open; only a regular file is one to read, delete or rename.
TEST(LookAtFile, OneLookAtTheName) {
  MemoryFileServices files;
  files.put("update", "x\r\n\x1A"s);
  files.put_special("fifo");
  Channels channels(files);
  const auto update = look_at_file(channels, "update");
  ASSERT_TRUE(update.has_value());
  EXPECT_TRUE(update->regular);
  // A name that is merely the beginning of an existing one must not match.
  EXPECT_FALSE(look_at_file(channels, "updat").has_value());
  const auto fifo = look_at_file(channels, "fifo");
  ASSERT_TRUE(fifo.has_value());
  EXPECT_FALSE(fifo->regular);
  // The empty name gives no result, and the malformed one below raises. Neither reaches the host,
  // as the count at the end shows.
  EXPECT_FALSE(look_at_file(channels, "").has_value());
  expect_raises(kBadFileName, [&] { look_at_file(channels, "a:update"); });
  files.fail_every(Service::look, FaultKind::media_error);
  expect_raises(kDiskMediaError, [&] { look_at_file(channels, "update"); });
  files.clear_faults();
  for (const host::CallRecord& call : files.log()) {
    EXPECT_EQ(Service::look, call.service);
  }
  // The four looks are at "update", "updat", "fifo" and "update" again under the fault; a call
  // that fails is logged too.
  EXPECT_EQ(4u, files.log().size());
}

}  // namespace
}  // namespace dictmerge
