// The built program with one of its file system calls failing, for every
// call of a run and several errors: it ends well or reports, a reported run
// leaves the dictionary and the update as they were, and the next clean run
// does the whole job.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::TempDir;
using testing_support::word_file;
using testing_support::word_file_of;

// Runs the program in `dir` with the shim preloaded; gives its exit status,
// or -1 when it did not exit normally.
int run_with_shim(const TempDir& dir, long fail_at, int fail_errno,
                  const std::string& count_file) {
  testing_support::ProgramStart start;
  start.environment = {
      {"LD_PRELOAD", DICTMERGE_FAIL_SHIM},
      {"FAIL_AT", std::to_string(fail_at)},
      {"FAIL_ERRNO", std::to_string(fail_errno)},
      {"COUNT_FILE", count_file},
      // A sanitized program would refuse a library loaded before its runtime.
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
  return testing_support::exit_status_of(
      testing_support::start_program(dir.path(), start));
}

struct Inputs {
  const char* name;
  std::vector<std::string> dictionary;
  std::vector<std::string> update;
  bool with_update = true;  // false: a run with nothing to merge
};

// Sweeps every call of a run over `in` with `fail_errno`, after a clean run
// that counts the calls.
void sweep(const Inputs& in, int fail_errno) {
  const std::string dictionary = word_file_of(in.dictionary);
  const std::string update = word_file_of(in.update);
  const std::string merged = merged_word_file(in.dictionary, in.update);
  const std::string old_scratch = word_file({"old"});
  auto lay_out = [&](const TempDir& dir) {
    dir.write("dictiona", dictionary);
    if (in.with_update) {
      dir.write("update", update);
    }
    dir.write("qwertyui", old_scratch);
  };
  // What a run that reported must leave: the three files as they were.
  auto expect_as_before = [&](const TempDir& dir) {
    ASSERT_TRUE(dir.read("dictiona") == dictionary);
    ASSERT_TRUE(dir.read("update") ==
                (in.with_update ? std::optional(update) : std::nullopt));
    ASSERT_TRUE(dir.read("qwertyui") == old_scratch);
    ASSERT_FALSE(dir.read("dictiona.new").has_value());
    ASSERT_FALSE(dir.read("qwertyui.old").has_value());
  };

  TempDir counting;
  lay_out(counting);
  TempDir scratch;
  const std::string count_file = scratch.file("calls");
  ASSERT_EQ(in.with_update ? 0 : 3, run_with_shim(counting, -1, 0, count_file));
  if (!in.with_update) {
    expect_as_before(counting);
  } else {
    ASSERT_TRUE(counting.read("dictiona") == merged);
  }
  long calls = 0;
  std::ifstream(count_file) >> calls;
  ASSERT_GT(calls, 10);

  for (long k = 1; k <= calls; ++k) {
    SCOPED_TRACE("at call " + std::to_string(k));
    TempDir dir;
    lay_out(dir);
    const int status = run_with_shim(dir, k, fail_errno, "/dev/null");
    ASSERT_TRUE(status == 0 || status == 3) << status;
    // Whole files are compared as booleans: a mismatch of these large
    // files would print too much to read.
    if (status == 0) {
      ASSERT_TRUE(in.with_update);
      ASSERT_TRUE(dir.read("dictiona") == merged);
      ASSERT_FALSE(dir.read("update").has_value());
      continue;
    }
    expect_as_before(dir);
    if (in.with_update) {
      ASSERT_EQ(0, run_with_shim(dir, -1, 0, "/dev/null"));
      ASSERT_TRUE(dir.read("dictiona") == merged);
    }
  }
}

// A few words, enough words to take several transfers of 64 KiB, and a run
// with nothing to merge.
const std::vector<Inputs>& sweep_inputs() {
  static const std::vector<Inputs> inputs = {
      {"small", numbered_words({.count = 3, .step = 2}),
       numbered_words({.count = 2, .first = 1, .step = 2})},
      {"several_transfers", numbered_words({.count = 30000, .step = 3}),
       numbered_words({.count = 3000, .first = 1, .step = 7})},
      {"no_update", numbered_words({.count = 3, .step = 2}), {}, false},
  };
  return inputs;
}

struct FailErrno {
  int value;
  const char* name;
};
// Names the error in a row's description.
void PrintTo(const FailErrno& fail_errno, std::ostream* out) {
  *out << fail_errno.name;
}
constexpr FailErrno kFailErrnos[] = {
    {EIO, "EIO"},       {ENOSPC, "ENOSPC"}, {EACCES, "EACCES"},
    {ENOENT, "ENOENT"}, {EMFILE, "EMFILE"},
};

// One row per input and error, so that the rows of the sweep run side by
// side.
class SystemCallSweep
    : public testing::TestWithParam<std::tuple<std::size_t, FailErrno>> {};

TEST_P(SystemCallSweep, OneFailingCallLosesNothing) {
  const auto& [inputs, fail_errno] = GetParam();
  sweep(sweep_inputs()[inputs], fail_errno.value);
}

INSTANTIATE_TEST_SUITE_P(
    InputsAndErrors, SystemCallSweep,
    testing::Combine(testing::Range<std::size_t>(0, sweep_inputs().size()),
                     testing::ValuesIn(kFailErrnos)),
    [](const testing::TestParamInfo<SystemCallSweep::ParamType>& row) {
      return std::string(sweep_inputs()[std::get<0>(row.param)].name) + "_" +
             std::get<1>(row.param).name;
    });

}  // namespace
}  // namespace dictmerge
