// The built program on an update of 2^24 + 100 empty lines: the word count
// stops at 2^24, the largest whole number a Single holds exactly, and the
// closing line shows it. Every word is still written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file;

TEST(CountCap, PastTwoToThe24Words) {
  constexpr std::size_t kWords = (std::size_t{1} << 24) + 100;
  std::string lines;
  lines.reserve(2 * kWords);
  for (std::size_t i = 0; i < kWords; ++i) {
    lines.append("\r\n");
  }
  const std::string update = word_file(lines);
  TempDir dir;
  dir.write("dictiona", word_file(""));
  dir.write("update", update);

  const auto run = run_program(dir);
  EXPECT_EQ(0, run.status);
  // 2^24 + 100 would show as 1.677732E+07.
  EXPECT_EQ(
      " 53            20 \nfinishing ...the dictionary now consists of "
      "1.677722E+07 words\n\n",
      run.out);
  EXPECT_EQ("", run.err);
  const auto dictionary = dir.read("dictiona");
  ASSERT_TRUE(dictionary.has_value());
  EXPECT_EQ(update.size(), dictionary->size());
  EXPECT_TRUE(*dictionary == update);
  EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}), dir.names());
}

}  // namespace
}  // namespace dictmerge
