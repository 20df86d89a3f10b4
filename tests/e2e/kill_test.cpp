// Kills the built program with SIGKILL at several moments of a large merge,
// then runs it again to the end: no word of either input is lost, and the
// update is merged twice only when the kill came after the new dictionary
// had taken the dictionary's name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file_of;

constexpr int kDictionaryWords = 200000;
constexpr int kUpdateWords = 20000;

// The inputs and the dictionaries a finished job may end with.
struct Job {
  std::string dictionary;
  std::string update;
  std::string merged;        // the update merged once
  std::string merged_twice;  // the update merged a second time
};

const Job& job() {
  static const Job made = [] {
    const auto dictionary_words =
        numbered_words({.count = kDictionaryWords, .step = 10, .digits = 8});
    const auto update_words = numbered_words(
        {.count = kUpdateWords, .first = 5, .step = 100, .digits = 8});
    Job j;
    j.dictionary = word_file_of(dictionary_words);
    j.update = word_file_of(update_words);
    j.merged = merged_word_file(dictionary_words, update_words);
    j.merged_twice = merged_word_file(dictionary_words, update_words, 2);
    return j;
  }();
  return made;
}

long file_size(const TempDir& dir, const char* name) {
  struct stat st {};
  return ::stat(dir.file(name).c_str(), &st) == 0 ? st.st_size : -1;
}

// When the kill comes: after a delay from the start, or once a file has
// reached a size.
struct KillPoint {
  const char* name;
  int delay_us;            // used when `file` is null
  const char* file;        // the file to watch
  double share_of_merged;  // its size, as a share of the merged dictionary
};

const KillPoint kKillPoints[] = {
    {"AtOnce", 0, nullptr, 0},
    {"After1ms", 1000, nullptr, 0},
    {"After4ms", 4000, nullptr, 0},
    {"After10ms", 10000, nullptr, 0},
    {"After20ms", 20000, nullptr, 0},
    {"ScratchSetAside", 0, "qwertyui.old", 0},
    {"NewDictionaryBegun", 0, "dictiona.new", 0},
    {"NewDictionaryHalfWritten", 0, "dictiona.new", 0.5},
    {"NewDictionaryNearlyDone", 0, "dictiona.new", 0.95},
    {"NewDictionaryRenamed", 0, "dictiona", 1.0},
};

// What a killed run left.
struct KilledRun {
  bool killed = false;  // false: it had ended before the kill
  int status = -1;      // its exit status when it ended by itself
};

KilledRun run_and_kill(const TempDir& dir, const KillPoint& point) {
  const pid_t pid = testing_support::start_program(dir.path());
  EXPECT_GT(pid, 0);
  int wstatus = 0;
  bool ended = false;
  if (point.file == nullptr) {
    std::this_thread::sleep_for(std::chrono::microseconds(point.delay_us));
  } else {
    const long target = static_cast<long>(
        point.share_of_merged * static_cast<double>(job().merged.size()));
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (file_size(dir, point.file) < target ||
           (point.share_of_merged >= 1.0 &&
            file_size(dir, point.file) != target)) {
      if (waitpid(pid, &wstatus, WNOHANG) == pid ||
          std::chrono::steady_clock::now() > give_up) {
        ended = true;
        break;
      }
    }
  }
  KilledRun result;
  if (!ended) {
    kill(pid, SIGKILL);
    EXPECT_EQ(pid, waitpid(pid, &wstatus, 0));
  }
  result.killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  return result;
}

TEST(Kill, NoWordIsLostWhereverTheRunIsKilled) {
  const Job& j = job();
  int left_half_written = 0;
  for (const KillPoint& point : kKillPoints) {
    SCOPED_TRACE(point.name);
    TempDir dir;
    dir.write("dictiona", j.dictionary);
    dir.write("update", j.update);
    dir.write("qwertyui", word_file_of({"old"}));

    const KilledRun killed = run_and_kill(dir, point);
    if (!killed.killed) {
      // The run ended before the kill: the job is done.
      ASSERT_EQ(0, killed.status);
      EXPECT_TRUE(dir.read("dictiona") == j.merged);
      EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}),
                dir.names());
      continue;
    }
    if (file_size(dir, "dictiona.new") >= 0) {
      ++left_half_written;
    }
    if (file_size(dir, "update") < 0) {
      // Killed after the update was deleted: the job is done, and a later
      // run, with nothing to merge, clears the older backup it may leave.
      EXPECT_TRUE(dir.read("dictiona") == j.merged);
      EXPECT_EQ(3, run_program(dir).status);
      EXPECT_TRUE(dir.read("dictiona") == j.merged);
      EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}),
                dir.names());
      continue;
    }
    // What the kill left holds every word: the dictionary as it was (perhaps
    // only as the scratch file), or the new dictionary under its name.
    const auto left = dir.read("dictiona");
    const bool update_again = left == j.merged;
    EXPECT_TRUE(update_again || left == j.dictionary ||
                (!left && dir.read("qwertyui") == j.dictionary));
    EXPECT_TRUE(dir.read("update") == j.update);

    const auto again = run_program(dir);
    ASSERT_EQ(0, again.status) << again.out.substr(
        again.out.size() - std::min<std::size_t>(again.out.size(), 200));
    const auto dictionary = dir.read("dictiona");
    ASSERT_TRUE(dictionary.has_value());
    EXPECT_TRUE(*dictionary == (update_again ? j.merged_twice : j.merged))
        << "update merged again: " << update_again
        << ", dictionary size: " << dictionary->size();
    EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}), dir.names());
  }
  // At least one kill fell while the new dictionary was being written.
  EXPECT_GT(left_half_written, 0);
}

}  // namespace
}  // namespace dictmerge
