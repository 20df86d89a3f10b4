// The new dictionary of a run takes the permission bits, owner, group and
// extended attributes of the dictionary it was merged from, as far as the
// runner may set them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/bytes.h"
#include "support/file_attributes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::attributes_of;
using testing_support::FileAttributes;
using testing_support::kOtherGroup;
using testing_support::kOtherUser;
using testing_support::run_program;
using testing_support::run_program_with;
using testing_support::running_as_root;
using testing_support::TempDir;
using testing_support::word_file;

const std::string kDictionary = word_file({"apple", "cherry", "grape"});
const std::string kUpdate = word_file({"banana", "fig"});
const std::string kMerged =
    word_file({"apple", "banana", "cherry", "fig", "grape"});
const std::string kOldScratch = word_file({"old"});

constexpr uid_t kSameUser = static_cast<uid_t>(-1);
constexpr gid_t kSameGroup = static_cast<gid_t>(-1);

// Owner and group first, as a change of them clears the set-id bits.
void set_attributes(const std::string& path, mode_t mode, uid_t uid,
                    gid_t gid) {
  ASSERT_EQ(0, ::chown(path.c_str(), uid, gid)) << path;
  ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

// A known umask for the runs, so that a mode given at creation would show
// the bits it takes away.
class KnownUmask {
 public:
  KnownUmask() : saved_(::umask(022)) {}
  ~KnownUmask() { ::umask(saved_); }
  KnownUmask(const KnownUmask&) = delete;
  KnownUmask& operator=(const KnownUmask&) = delete;

 private:
  mode_t saved_;
};

struct Row {
  const char* name;
  mode_t mode;
  uid_t uid = kSameUser;
  gid_t gid = kSameGroup;
  bool only_scratch = false;  // the dictionary only under "qwertyui"
  bool needs_root = false;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class TakesTheOldAttributes : public testing::TestWithParam<Row> {};

TEST_P(TakesTheOldAttributes, AfterARun) {
  const Row& row = GetParam();
  if (row.needs_root && !running_as_root()) {
    GTEST_SKIP() << "needs root to give a file away";
  }
  KnownUmask umask;
  TempDir dir;
  const std::string from = row.only_scratch ? "qwertyui" : "dictiona";
  dir.write(from, kDictionary);
  dir.write("update", kUpdate);
  if (!row.only_scratch) {
    // The previous scratch file's own bits must not be what is taken.
    dir.write("qwertyui", kOldScratch);
    ASSERT_EQ(0, ::chmod(dir.file("qwertyui").c_str(), 0604));
  }
  set_attributes(dir.file(from), row.mode, row.uid, row.gid);
  const FileAttributes before = attributes_of(dir.file(from));

  const auto run = run_program(dir);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
  EXPECT_EQ(before, attributes_of(dir.file("dictiona")));
}

const Row kRows[] = {
    {"Mode0600", 0600},
    {"Mode0640", 0640},
    {"Mode0444", 0444},
    {"Mode0755", 0755},
    {"Mode0666PastTheUmask", 0666},
    {"GroupOfAnother", 0640, kSameUser, kOtherGroup, false, true},
    {"OwnedByAnotherUser", 0640, kOtherUser, kOtherGroup, false, true},
    {"SetIdBitsKeptByRoot", 06755, kSameUser, kSameGroup, false, true},
    {"OnlyUnderScratch", 0640, kSameUser, kSameGroup, true},
    {"OnlyUnderScratchOwnedByAnother", 0604, kOtherUser, kOtherGroup, true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Modes, TakesTheOldAttributes, testing::ValuesIn(kRows),
                         [](const auto& row) { return row.param.name; });

std::optional<std::string> attribute(const std::string& path, const char* key) {
  std::string value(4096, '\0');
  const ssize_t size =
      ::getxattr(path.c_str(), key, value.data(), value.size());
  if (size < 0) {
    return std::nullopt;
  }
  value.resize(static_cast<std::size_t>(size));
  return value;
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// An access list in the kernel's form: the owner may read and write, the
// user `reader` and the owning group may read, others nothing.
std::string access_list_with_reader(std::uint32_t reader) {
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {
      {0x01, 6, kNoId},   // owner
      {0x02, 4, reader},  // named user
      {0x04, 4, kNoId},   // owning group
      {0x10, 4, kNoId},   // mask
      {0x20, 0, kNoId},   // others
  };
  std::string list;
  put_u32(list, 2);
  for (const Entry& e : entries) {
    put_u16(list, e.tag);
    put_u16(list, e.perm);
    put_u32(list, e.id);
  }
  return list;
}

struct AttributeRow {
  const char* name;
  const char* key;
  std::string value;
};

void PrintTo(const AttributeRow& row, std::ostream* out) {
  *out << row.name;
}

class KeepsTheAttribute : public testing::TestWithParam<AttributeRow> {};

TEST_P(KeepsTheAttribute, AfterARun) {
  const AttributeRow& row = GetParam();
  TempDir dir;
  dir.write("dictiona", kDictionary);
  dir.write("update", kUpdate);
  const std::string path = dir.file("dictiona");
  if (::setxattr(path.c_str(), row.key, row.value.data(), row.value.size(),
                 0) != 0) {
    GTEST_SKIP() << "the file system refuses " << row.key << ": errno "
                 << errno;
  }
  // As the kernel gives it back, which the new file must match.
  const std::optional<std::string> value = attribute(path, row.key);
  ASSERT_TRUE(value.has_value());
  const FileAttributes before = attributes_of(path);

  const auto run = run_program(dir);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
  EXPECT_EQ(value, attribute(path, row.key));
  EXPECT_EQ(before, attributes_of(path));
}

INSTANTIATE_TEST_SUITE_P(
    Extended, KeepsTheAttribute,
    testing::Values(
        AttributeRow{"UserAttribute", "user.dictmerge.origin", "word list 7"},
        AttributeRow{"AccessListWithNamedUser", "system.posix_acl_access",
                     access_list_with_reader(kOtherUser)}),
    [](const auto& row) { return row.param.name; });

// A runner other than root, in a directory of its own: the new dictionary
// is its own, with the old mode, less the set-id bits when the old group
// could not be given.
struct UserRow {
  const char* name;
  mode_t mode;
  gid_t gid;  // the old dictionary's group
  mode_t expected_mode;
};

void PrintTo(const UserRow& row, std::ostream* out) {
  *out << row.name;
}

class RunByAnotherUser : public testing::TestWithParam<UserRow> {};

TEST_P(RunByAnotherUser, KeepsModeAndOwnership) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to run as another user";
  }
  const UserRow& row = GetParam();
  KnownUmask umask;
  TempDir dir;
  set_attributes(dir.path(), 0755, kOtherUser, kOtherGroup);
  dir.write("dictiona", kDictionary);
  dir.write("update", kUpdate);
  dir.write("qwertyui", kOldScratch);
  for (const char* name : {"update", "qwertyui"}) {
    set_attributes(dir.file(name), 0644, kOtherUser, kOtherGroup);
  }
  set_attributes(dir.file("dictiona"), row.mode, kOtherUser, row.gid);

  const auto run =
      run_program_with(dir.path(), {.uid = kOtherUser, .gid = kOtherGroup});
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
  EXPECT_FALSE(dir.read("update").has_value());
  EXPECT_EQ((FileAttributes{row.expected_mode, kOtherUser, kOtherGroup}),
            attributes_of(dir.file("dictiona")));
}

const UserRow kUserRows[] = {
    {"OwnGroup0640", 0640, kOtherGroup, 0640},
    {"OwnGroup0444", 0444, kOtherGroup, 0444},
    {"OwnGroupSetUserId", 04750, kOtherGroup, 04750},
    {"GroupItIsNotIn", 0640, 0, 0640},
    {"SetIdBitsDroppedWithTheGroup", 06750, 0, 0750},
};

INSTANTIATE_TEST_SUITE_P(NotRoot, RunByAnotherUser,
                         testing::ValuesIn(kUserRows),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace dictmerge
