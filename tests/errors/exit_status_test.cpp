// The exit statuses that --help, the man page and the README give are the
// ones the program defines.

#include "errors/exit_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::run_program;
using testing_support::TempDir;

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(DICTMERGE_SOURCE_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename Statuses>
std::set<int> set_of(const Statuses& statuses) {
  return {std::begin(statuses), std::end(statuses)};
}

// The numbers at the start of the lines of `text` from the one that
// starts with `heading` to the next that starts with `next`, as `line`
// matches them.
std::set<int> listed(const std::string& text, const std::string& heading,
                     const std::string& next, const std::regex& line) {
  std::set<int> found;
  std::istringstream in(text);
  std::string row;
  bool inside = false;
  while (std::getline(in, row)) {
    if (row.starts_with(heading)) {
      inside = true;
      continue;
    }
    if (inside && row.starts_with(next)) {
      break;
    }
    std::smatch match;
    if (inside && std::regex_match(row, match, line)) {
      found.insert(std::stoi(match[1]));
    }
  }
  return found;
}

// Each "status: N ..., N ..." sentence of the help, in order: the numbers
// that start its items.
std::vector<std::set<int>> help_sentences(std::string help) {
  std::replace(help.begin(), help.end(), '\n', ' ');
  std::vector<std::set<int>> sentences;
  const std::regex sentence(R"(status: (.*?)\.( |$))");
  const std::regex item(R"((?:^|, )(\d) )");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), sentence);
       it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[1];
    std::set<int> numbers;
    for (auto n = std::sregex_iterator(body.begin(), body.end(), item);
         n != std::sregex_iterator(); ++n) {
      numbers.insert(std::stoi((*n)[1]));
    }
    sentences.push_back(numbers);
  }
  return sentences;
}

TEST(ExitStatus, TheDocumentsGiveTheStatusesTheProgramDefines) {
  EXPECT_EQ(set_of(kRunStatuses),
            listed(source_file("README.md"), "## Exit status", "## ",
                   std::regex(R"(\| (\d) \|.*)")));
  EXPECT_EQ(set_of(kRunStatuses),
            listed(source_file("doc/dictmerge.1"), ".SH EXIT STATUS", ".SH",
                   std::regex(R"(\.B (\d))")));

  TempDir dir;
  const auto help = run_program(dir, {"--help"});
  ASSERT_EQ(kEndNormal, help.status);
  const std::vector<std::set<int>> expected = {
      set_of(kRunStatuses), set_of(kCheckStatuses), set_of(kMakeUpdateStatuses),
      set_of(kListStatuses)};
  EXPECT_EQ(expected, help_sentences(help.out)) << help.out;
}

}  // namespace
}  // namespace dictmerge
