// A run, --remove and --undo started at one moment in one directory: each
// works or refuses as it would alone, and no word is lost whichever goes
// first.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::numbered_merge_inputs;
using testing_support::ProgramStart;
using testing_support::run_at_once;
using testing_support::TempDir;

// The words of a word file, up to its end mark.
std::set<std::string> words_of(const std::optional<std::string>& file) {
  std::set<std::string> words;
  if (!file) {
    return words;
  }
  const std::string_view bytes = *file;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != '\x1a') {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) {
      break;
    }
    words.emplace(bytes.substr(at, end - at));
    at = end + 2;
  }
  return words;
}

TEST(CommandsAtOnce, EachWorksOrRefusesAndNoWordIsLost) {
  const auto inputs = numbered_merge_inputs(240000, 24000);
  const std::set<std::string> dictionary = words_of(inputs.dictionary);
  const std::set<std::string> update = words_of(inputs.update);
  ASSERT_FALSE(dictionary.empty());
  // The words to take out: the first and the last of the dictionary.
  const std::string removed =
      *dictionary.begin() + "\n" + *dictionary.rbegin() + "\n";
  int refused_by_lock = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    TempDir dir;
    dir.write("dictiona", inputs.dictionary);
    dir.write("update", inputs.update);
    dir.write("qwertyui", inputs.dictionary);
    dir.write("list.txt", removed);
    const auto done = run_at_once(
        dir, {ProgramStart{}, ProgramStart{{"--remove", "list.txt"}},
              ProgramStart{{"--undo"}}});
    for (const auto& run : done) {
      SCOPED_TRACE(run.out + run.err);
      EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 3 ||
                  run.status == 5);
      refused_by_lock += run.status == 5 ? 1 : 0;
    }
    // Every word but the removed ones stands in one of the files; nothing
    // of the program's own is left.
    std::set<std::string> kept = words_of(dir.read("dictiona"));
    for (const char* name : {"update", "qwertyui"}) {
      const auto more = words_of(dir.read(name));
      kept.insert(more.begin(), more.end());
    }
    for (const auto* words : {&dictionary, &update}) {
      for (const std::string& word : *words) {
        if (removed.find(word + "\n") == std::string::npos) {
          ASSERT_TRUE(kept.contains(word)) << word;
        }
      }
    }
    for (const char* name :
         {"dictiona.new", "update.new", "qwertyui.old", "dictiona.tmp.0"}) {
      EXPECT_FALSE(dir.read(name).has_value()) << name;
    }
  }
  // Let go at one moment, they met: one held the lock while another came.
  EXPECT_GT(refused_by_lock, 0);
}

}  // namespace
}  // namespace dictmerge
