// Faults and stops at every file-service call of a run: whatever fails, no
// word of either input is lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/captured_terminal.h"
#include "host/memory_file_services.h"
#include "merge/run.h"
#include "support/bytes.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::crlf_lines;
using testing_support::word_file;

const FaultKind kAllKinds[] = {
    FaultKind::write_protected, FaultKind::not_ready,
    FaultKind::media_error,     FaultKind::disk_full,
    FaultKind::device_error,    FaultKind::no_file_slot,
    FaultKind::create_refused,
};

const std::set<int> kRunLines = {10,  20,  30,  40,  50,  60,  70,  80,  100,
                                 120, 130, 140, 150, 160, 170, 190, 200, 210,
                                 220, 230, 240, 260, 280, 300, 310, 320, 330,
                                 340, 350, 370, 380, 390, 400, 410};

// The line number of the error report that ends the console text: a row
// "<message> in line <digits>", then an empty row.
std::optional<int> reported_line(const std::string& console) {
  const std::string marker = " in line ";
  if (console.size() < 2 || console.substr(console.size() - 2) != "\n\n") {
    return std::nullopt;
  }
  const std::size_t row_start = console.rfind('\n', console.size() - 3);
  const std::size_t at = console.rfind(marker);
  if (at == std::string::npos ||
      (row_start != std::string::npos && at < row_start)) {
    return std::nullopt;
  }
  const std::string digits = console.substr(
      at + marker.size(), console.size() - 2 - at - marker.size());
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(digits);
}

struct Scenario {
  std::string name;
  std::vector<std::string> dictionary;
  std::vector<std::string> update;
  bool scratch;  // a scratch file from an earlier run is there
};

std::string file_of(const std::vector<std::string>& words) {
  std::string lines;
  for (const auto& w : words) {
    lines += w + "\r\n";
  }
  return word_file(lines);
}

// The new dictionary a run must end with, the update doubled or not.
std::string merged(const Scenario& s, int update_copies = 1) {
  std::vector<std::string> all = s.dictionary;
  for (int i = 0; i < update_copies; ++i) {
    all.insert(all.end(), s.update.begin(), s.update.end());
  }
  std::sort(all.begin(), all.end());
  return file_of(all);
}

void lay_out(MemoryFileServices& files, const Scenario& s) {
  files.put("dictiona", file_of(s.dictionary));
  files.put("update", file_of(s.update));
  if (s.scratch) {
    files.put("qwertyui", file_of({"old", "scratch"}));
  }
}

struct Outcome {
  int status;
  std::string console;
};

Outcome run(MemoryFileServices& files) {
  host::CapturedTerminal terminal;
  const int status = run_merge(files, terminal);
  EXPECT_EQ(1, terminal.finishes);
  return {status, terminal.text};
}

// A clean run on what a failed or stopped run left must complete the job.
void expect_recovers(MemoryFileServices& files, const Scenario& s,
                     bool update_may_be_doubled) {
  files.clear_faults();
  const Outcome after = run(files);
  ASSERT_EQ(0, after.status) << after.console;
  const auto dictionary = files.get("dictiona");
  ASSERT_TRUE(dictionary.has_value());
  if (*dictionary != merged(s)) {
    EXPECT_TRUE(update_may_be_doubled);
    EXPECT_EQ(merged(s, 2), *dictionary);
  }
  EXPECT_FALSE(files.exists("update"));
  EXPECT_FALSE(files.exists("dictiona.new"));
}

// Runs the merge until call k, where it stops as a killed process would;
// true when it did stop there.
bool stopped_at(MemoryFileServices& files, std::size_t k) {
  files.stop_at(k);
  try {
    host::CapturedTerminal terminal;
    run_merge(files, terminal);
  } catch (const host::Stopped&) {
    return true;
  }
  return false;
}

// Whether the new dictionary had taken the dictionary's name before the run
// was stopped; the stopped call itself, the last in the log, had no effect.
bool committed_before_stop(const MemoryFileServices& files) {
  const auto& log = files.log();
  return !log.empty() &&
         std::any_of(log.begin(), log.end() - 1, [](const host::CallRecord& r) {
           return r.service == Service::rename && r.name == "dictiona.new" &&
                  r.result == host::HostResult::ok;
         });
}

std::vector<Scenario> scenarios() {
  std::vector<std::string> many_dictionary;
  std::vector<std::string> many_update;
  for (int i = 0; i < 150; ++i) {
    many_dictionary.push_back("word" + std::to_string(1000 + 2 * i));
    if (i % 3 == 0) {
      many_update.push_back("word" + std::to_string(1001 + 2 * i));
    }
  }
  return {
      {"UpdateEndsFirst",
       {"apple", "cherry", "grape"},
       {"banana", "fig"},
       true},
      {"DictionaryEndsFirst", {"a", "b"}, {"c", "d", "e"}, true},
      {"SeveralRecords", many_dictionary, many_update, true},
      {"EmptyUpdate", {"ant", "bee"}, {}, true},
      {"FirstRunWithoutScratch", {"apple", "cherry"}, {"banana"}, false},
  };
}

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

class Sweep : public ::testing::TestWithParam<Scenario> {};

std::size_t clean_call_count(const Scenario& s) {
  MemoryFileServices files;
  lay_out(files, s);
  const Outcome clean = run(files);
  EXPECT_EQ(0, clean.status) << clean.console;
  EXPECT_EQ(merged(s), files.get("dictiona"));
  return files.call_count();
}

TEST_P(Sweep, OneFaultAtEveryCall) {
  const Scenario& s = GetParam();
  const std::size_t calls = clean_call_count(s);
  ASSERT_GT(calls, 10u);
  int reported = 0;
  for (std::size_t k = 1; k <= calls; ++k) {
    for (FaultKind kind : kAllKinds) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(kind)) +
                   " at call " + std::to_string(k));
      MemoryFileServices files;
      lay_out(files, s);
      files.fail_call(k, kind);
      const Outcome faulted = run(files);
      ASSERT_TRUE(faulted.status == 0 || faulted.status == 3) << faulted.status;
      if (faulted.status == 0) {
        // The fault did not matter: the job is done.
        EXPECT_EQ(merged(s), files.get("dictiona"));
        EXPECT_FALSE(files.exists("update"));
        continue;
      }
      ++reported;
      const auto line = reported_line(faulted.console);
      ASSERT_TRUE(line.has_value()) << faulted.console;
      EXPECT_EQ(1u, kRunLines.count(*line)) << faulted.console;
      EXPECT_EQ(file_of(s.dictionary), files.get("dictiona"));
      EXPECT_EQ(file_of(s.update), files.get("update"));
      EXPECT_FALSE(files.exists("dictiona.new"));
      expect_recovers(files, s, false);
    }
  }
  EXPECT_GT(reported, 0);
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("faulted_runs",
                 static_cast<int>(calls * std::size(kAllKinds)));
  RecordProperty("reported", reported);
}

TEST_P(Sweep, StopAtEveryCall) {
  const Scenario& s = GetParam();
  const std::size_t calls = clean_call_count(s);
  for (bool power_cut : {false, true}) {
    for (std::size_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(power_cut ? "power cut" : "kill") + " at call " +
                   std::to_string(k));
      MemoryFileServices files;
      lay_out(files, s);
      ASSERT_TRUE(stopped_at(files, k));
      const bool committed = committed_before_stop(files);
      if (power_cut) {
        files.power_cut();
      } else {
        files.forget_open_files();
      }
      expect_recovers(files, s, committed);
    }
  }
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("stopped_runs", static_cast<int>(2 * calls));
}

// A stop at k1, then a fault at every call k2 of the recovery run; on the two
// small scenarios, as the sweep is quadratic.
void stop_then_fault(const Scenario& s, int& runs) {
  SCOPED_TRACE(s.name);
  const std::size_t calls = clean_call_count(s);
  for (std::size_t k1 = 1; k1 <= calls; ++k1) {
    // How many calls the recovery makes after this stop.
    std::size_t recovery_calls = 0;
    {
      MemoryFileServices files;
      lay_out(files, s);
      stopped_at(files, k1);
      files.forget_open_files();
      files.clear_faults();
      const std::size_t before = files.call_count();
      run(files);
      recovery_calls = files.call_count() - before;
    }
    for (std::size_t k2 = 1; k2 <= recovery_calls; ++k2) {
      for (FaultKind kind : {FaultKind::media_error, FaultKind::disk_full,
                             FaultKind::create_refused}) {
        SCOPED_TRACE("stop at " + std::to_string(k1) + ", fault " +
                     std::to_string(static_cast<int>(kind)) + " at " +
                     std::to_string(k2) + " of the recovery");
        MemoryFileServices files;
        lay_out(files, s);
        stopped_at(files, k1);
        const bool committed = committed_before_stop(files);
        files.forget_open_files();
        files.clear_faults();
        files.fail_call(files.call_count() + k2, kind);
        ++runs;
        const Outcome faulted = run(files);
        ASSERT_TRUE(faulted.status == 0 || faulted.status == 3);
        if (faulted.status == 0) {
          const auto dictionary = files.get("dictiona");
          ASSERT_TRUE(dictionary.has_value());
          EXPECT_TRUE(*dictionary == merged(s) ||
                      (committed && *dictionary == merged(s, 2)));
          EXPECT_FALSE(files.exists("update"));
          continue;
        }
        expect_recovers(files, s, committed);
      }
    }
  }
}

TEST(CompoundSweep, StopThenFaultDuringTheRecovery) {
  int runs = 0;
  for (const Scenario& s : scenarios()) {
    if (s.name == "UpdateEndsFirst" || s.name == "FirstRunWithoutScratch") {
      stop_then_fault(s, runs);
    }
  }
  RecordProperty("faulted_recoveries", runs);
}

INSTANTIATE_TEST_SUITE_P(Runs, Sweep, ::testing::ValuesIn(scenarios()),
                         [](const auto& row) { return row.param.name; });

TEST(RunOrder, NewDictionaryIsWrittenOutBeforeItTakesTheName) {
  MemoryFileServices files;
  lay_out(files, scenarios()[2]);
  ASSERT_EQ(0, run(files).status);
  const auto& log = files.log();
  auto last_index = [&](auto match) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (match(log[i])) {
        at = i;
      }
    }
    return at;
  };
  const auto last_write = last_index([](const host::CallRecord& r) {
    return r.service == Service::write_record && r.name == "dictiona.new";
  });
  const auto written_out = last_index([](const host::CallRecord& r) {
    return r.service == Service::write_out && r.name == "dictiona.new";
  });
  const auto renamed = last_index([](const host::CallRecord& r) {
    return r.service == Service::rename && r.name == "dictiona.new" &&
           r.to == "dictiona";
  });
  const auto directory = last_index([](const host::CallRecord& r) {
    return r.service == Service::write_out_directory;
  });
  const auto update_gone = last_index([](const host::CallRecord& r) {
    return r.service == Service::remove && r.name == "update";
  });
  ASSERT_TRUE(last_write && written_out && renamed && directory && update_gone);
  EXPECT_LT(*last_write, *written_out);
  EXPECT_LT(*written_out, *renamed);
  EXPECT_LT(*renamed, *directory);
  EXPECT_LT(*directory, *update_gone);
}

TEST(RunOrder, FailedWriteOutNeverEndsWell) {
  for (Service service : {Service::write_out, Service::write_out_directory}) {
    MemoryFileServices files;
    lay_out(files, scenarios()[0]);
    files.fail_every(service, FaultKind::media_error);
    const Outcome faulted = run(files);
    EXPECT_EQ(3, faulted.status) << faulted.console;
    EXPECT_EQ(file_of(scenarios()[0].dictionary), files.get("dictiona"));
  }
}

}  // namespace
}  // namespace dictmerge
