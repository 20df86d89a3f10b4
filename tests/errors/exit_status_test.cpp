// The exit statuses that --help, the man page and the README give are the
// ones the program defines.

#include "errors/exit_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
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

// The digit that `prefix` starts a line with, when the line is that prefix,
// one digit and then an end of the line, a blank, a tab or "|".
std::optional<int> status_after(const std::string& line,
                                const std::string& prefix) {
  if (line.size() <= prefix.size() || !line.starts_with(prefix) ||
      !std::isdigit(static_cast<unsigned char>(line[prefix.size()]))) {
    return std::nullopt;
  }
  const std::size_t after = prefix.size() + 1;
  if (after < line.size() && line[after] != ' ' && line[after] != '|' &&
      line[after] != '\t') {
    return std::nullopt;
  }
  return line[prefix.size()] - '0';
}

// The statuses of the lines `prefix` starts, from the line that starts
// with `heading` to the next that starts with `next`.
std::set<int> listed(const std::string& text, const std::string& heading,
                     const std::string& next, const std::string& prefix) {
  std::set<int> found;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with(heading)) {
      inside = true;
      continue;
    }
    if (inside && line.starts_with(next)) {
      break;
    }
    if (const auto status = status_after(line, prefix); inside && status) {
      found.insert(*status);
    }
  }
  return found;
}

// The statuses of each command in the man page's EXIT STATUS table: a row
// is "command<TAB>status<TAB>meaning", the command left empty on the rows
// after its first.
std::map<std::string, std::set<int>> man_table(const std::string& text) {
  std::map<std::string, std::set<int>> found;
  std::istringstream in(text);
  std::string line;
  std::string command;
  bool section = false;
  bool table = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH")) {
      section = line == ".SH EXIT STATUS";
      continue;
    }
    if (section && (line == ".TS" || line == ".TE")) {
      table = line == ".TS";
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (!table || tab == std::string::npos) {
      continue;
    }
    if (tab > 0) {
      command = line.substr(0, tab);
    }
    if (const auto status = status_after(line.substr(tab + 1), "")) {
      found[command].insert(*status);
    }
  }
  return found;
}

// Each "status: N ..., N ..." sentence of the help, in order: the digits
// that start its items, the sentence ending at a full stop before a blank.
std::vector<std::set<int>> help_sentences(std::string help) {
  std::replace(help.begin(), help.end(), '\n', ' ');
  std::vector<std::set<int>> sentences;
  const std::string opening = "status: ";
  for (std::size_t at = help.find(opening); at != std::string::npos;
       at = help.find(opening, at)) {
    at += opening.size();
    std::size_t end = help.find(". ", at);
    if (end == std::string::npos) {
      end = help.size();
    }
    std::set<int> numbers;
    for (std::size_t item = at; item < end;) {
      if (std::isdigit(static_cast<unsigned char>(help[item])) &&
          item + 1 < end && help[item + 1] == ' ') {
        numbers.insert(help[item] - '0');
      }
      const std::size_t comma = help.find(", ", item);
      item = comma == std::string::npos ? end : comma + 2;
    }
    sentences.push_back(numbers);
  }
  return sentences;
}

TEST(ExitStatus, TheDocumentsGiveTheStatusesTheProgramDefines) {
  EXPECT_EQ(set_of(kRunStatuses),
            listed(source_file("README.md"), "## Exit status", "## ", "| "));
  EXPECT_EQ(
      set_of(kRemoveStatuses),
      listed(source_file("README.md"), "| status of `--remove`", "`", "| "));
  const std::map<std::string, std::set<int>> commands = {
      {"dictmerge", set_of(kRunStatuses)},
      {"\\-\\-check", set_of(kCheckStatuses)},
      {"\\-\\-make\\-update", set_of(kMakeUpdateStatuses)},
      {"\\-\\-remove", set_of(kRemoveStatuses)},
      {"\\-\\-list", set_of(kListStatuses)},
      {"\\-\\-undo", set_of(kUndoStatuses)},
      {"\\-\\-help, \\-\\-version", set_of(kHelpStatuses)}};
  EXPECT_EQ(commands, man_table(source_file("doc/dictmerge.1")));

  TempDir dir;
  const auto help = run_program(dir, {"--help"});
  ASSERT_EQ(kEndNormal, help.status);
  const std::vector<std::set<int>> expected = {
      set_of(kRunStatuses),        set_of(kCheckStatuses),
      set_of(kMakeUpdateStatuses), set_of(kRemoveStatuses),
      set_of(kListStatuses),       set_of(kUndoStatuses),
      set_of(kHelpStatuses)};
  EXPECT_EQ(expected, help_sentences(help.out)) << help.out;
}

}  // namespace
}  // namespace dictmerge
