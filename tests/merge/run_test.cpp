// A failure inside the merge loop or the copy of the rest is reported at the
// line whose statement failed.

#include "merge/run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host/captured_terminal.h"
#include "host/memory_file_services.h"
#include "support/bytes.h"
#include "support/call_log.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::crlf_lines_of;
using testing_support::nth_call;
using testing_support::word_file;

// n words of six letters, "<first>00000" on, in order: eight bytes a line,
// so 16 lines fill a record and line 17 starts the second one.
std::vector<std::string> words(char first, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string w = std::to_string(100000 + i).substr(1);
    out.push_back(first + w);
  }
  return out;
}

void lay_out(MemoryFileServices& files, const std::vector<std::string>& d,
             const std::vector<std::string>& u) {
  files.put("dictiona", word_file(crlf_lines_of(d)));
  files.put("update", word_file(crlf_lines_of(u)));
  files.put("qwertyui", word_file(crlf_lines_of({"old"})));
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
       words('d', 20),
       {"zzzzzz"},
       Service::write_record,
       "",
       1,
       FaultKind::disk_full,
       "Disk full in line 120\n\n"},
      {"dictionary path, read",
       words('d', 20),
       {"zzzzzz"},
       Service::read_record,
       "qwertyui",
       2,
       FaultKind::media_error,
       "Disk Media Error in line 130\n\n"},
      // Every update word leaves at line 190 and is read at line 200.
      {"update path, write",
       {"zzzzzz"},
       words('u', 20),
       Service::write_record,
       "",
       1,
       FaultKind::disk_full,
       "Disk full in line 190\n\n"},
      {"update path, read",
       {"zzzzzz"},
       words('u', 20),
       Service::read_record,
       "update",
       2,
       FaultKind::not_ready,
       "Disk not Ready in line 200\n\n"},
      // The update ends at once; the dictionary is copied by lines 370 to
      // 390, where the end test at 370 loads the next record.
      {"rest of the dictionary, write",
       words('d', 20),
       {"aaaaaa"},
       Service::write_record,
       "",
       1,
       FaultKind::write_result_3,
       "Device I/O Error in line 380\n\n"},
      {"rest of the dictionary, read",
       words('d', 20),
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
       words('u', 20),
       Service::write_record,
       "",
       1,
       FaultKind::disk_full,
       "Disk full in line 310\n\n"},
      {"rest of the update, read",
       {"aaaaaa"},
       words('u', 20),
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
    EXPECT_EQ(word_file(crlf_lines_of(c.dictionary)), files.get("dictiona"));
    EXPECT_EQ(word_file(crlf_lines_of(c.update)), files.get("update"));
  }
}

}  // namespace
}  // namespace dictmerge
