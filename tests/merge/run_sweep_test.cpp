// Faults and stops at every file-service call of a run: whatever fails, no
// word of either input is lost, and a report names the line that made the
// failing call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "merge/run.h"
#include "support/bytes.h"
#include "support/captured_terminal.h"
#include "support/faults.h"
#include "support/memory_file_services.h"
#include "support/report.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::final_report;
using testing_support::kFaultKinds;
using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::word_file_of;

struct Scenario {
  std::string name;
  std::vector<std::string> dictionary;
  std::vector<std::string> update;
  bool scratch;  // a scratch file from an earlier run is there
};

std::string file_of(const std::vector<std::string>& words) {
  return word_file_of(words);
}

// The new dictionary a run must end with, the update doubled or not.
std::string merged(const Scenario& s, int update_copies = 1) {
  return merged_word_file(s.dictionary, s.update, update_copies);
}

const std::string kOldScratch = word_file_of({"old", "scratch"});

void lay_out(MemoryFileServices& files, const Scenario& s) {
  files.put("dictiona", file_of(s.dictionary));
  files.put("update", file_of(s.update));
  if (s.scratch) {
    files.put("qwertyui", kOldScratch);
  }
}

// What a run that reported a failure must leave: all three files as they
// were, and none of its own.
void expect_as_before(const MemoryFileServices& files, const Scenario& s,
                      bool update) {
  EXPECT_EQ(file_of(s.dictionary), files.get("dictiona"));
  EXPECT_EQ(update ? std::optional(file_of(s.update)) : std::nullopt,
            files.get("update"));
  EXPECT_EQ(s.scratch ? std::optional(kOldScratch) : std::nullopt,
            files.get("qwertyui"));
  EXPECT_FALSE(files.exists("dictiona.new"));
  EXPECT_FALSE(files.exists("qwertyui.old"));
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
// A run stopped after it deleted the update had done it: the next run has
// nothing to merge, and only clears what the stopped one left.
void expect_recovers(MemoryFileServices& files, const Scenario& s,
                     bool update_may_be_doubled) {
  files.clear_faults();
  const bool done = !files.exists("update");
  const Outcome after = run(files);
  ASSERT_EQ(done ? 3 : 0, after.status) << after.console;
  if (done) {
    EXPECT_EQ(merged(s), files.get("dictiona"));
    EXPECT_FALSE(files.exists("dictiona.new"));
    EXPECT_FALSE(files.exists("qwertyui.old"));
    return;
  }
  const auto dictionary = files.get("dictiona");
  ASSERT_TRUE(dictionary.has_value());
  if (*dictionary != merged(s)) {
    EXPECT_TRUE(update_may_be_doubled);
    EXPECT_EQ(merged(s, 2), *dictionary);
  }
  EXPECT_FALSE(files.exists("update"));
  EXPECT_FALSE(files.exists("dictiona.new"));
  EXPECT_FALSE(files.exists("qwertyui.old"));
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
      // Runs of update words between dictionary words, then a long rest of
      // the update: every line of the loop and of the update's copy writes
      // or reads a record.
      {"UpdateRunsThenRestOfUpdate", numbered_words({.count = 60, .step = 10}),
       numbered_words({.count = 400, .first = 1, .step = 3}), true},
      // The update goes before the whole dictionary, which is then copied.
      {"RestOfDictionary", numbered_words({.count = 300}),
       numbered_words({.count = 20, .stem = "v"}), true},
  };
}

// One file-service call of a clean run and the line whose statement makes
// it. `k` is the record number of a read or write.
struct Step {
  Service service;
  std::string name;
  std::uint32_t k = 0;
  int line = 0;
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  return out << "service " << static_cast<int>(step.service) << " on \""
             << step.name << "\" record " << step.k << " at line " << step.line;
}

// The calls of a clean run of the scenario, line by line: the one table of
// which call belongs to which line. The record transfers of the merge are
// found by following the run's lines over the words of sorted plain inputs:
// a read loads each record that holds a byte of its word or line end not
// loaded yet (the read at the end, the record of the end mark); the end
// test loads the record of the next byte; a record is written when a byte
// must go past its end, and at the close.
class RunSteps {
 public:
  explicit RunSteps(const Scenario& s)
      : dictionary_(kScratchName, s.dictionary),
        update_(kUpdateName, s.update) {
    // Before line 10 the run looks at the entries of its names, for a name
    // in the way or two names of one file, for what a stopped undo left
    // under its own name, then for a set-aside file that a stopped run
    // left. Line 20 looks at the dictionary and the scratch file,
    // which a first run does not find, and at the update before it sets the
    // scratch file aside; line 30 renames the dictionary to the scratch name
    // once it has made sure that the name is free.
    for (const char* name :
         {kDictionaryName, kUpdateName, kScratchName, kSetAsideName}) {
      call(Service::look_entry, name, 10);
    }
    call(Service::look_entry, kSwapName, 10);
    call(Service::look_entry, kSetAsideName, 10);
    call(Service::look, kDictionaryName, 20);
    call(Service::look, kScratchName, 20);
    if (s.scratch) {
      call(Service::look, kUpdateName, 20);
      call(Service::rename_no_replace, kScratchName, 20);
    }
    call(Service::look, kDictionaryName, 30);
    call(Service::look, kScratchName, 30);
    call(Service::rename_no_replace, kDictionaryName, 30);
    // Opening a channel for input loads its first record.
    call(Service::open_existing, kScratchName, 50);
    dictionary_.touch(*this, 0, 50);
    call(Service::open_existing, kUpdateName, 60);
    update_.touch(*this, 0, 60);
    call(Service::remove, kNewDictionaryName, 70);
    call(Service::create_empty, kNewDictionaryName, 70);
    call(Service::identify, kNewDictionaryName, 70);
    scratch_ = s.scratch;
    merge();
  }

  const std::vector<Step>& steps() const { return steps_; }

 private:
  // An input and how far the run has read it.
  struct Input {
    Input(const char* file_name, const std::vector<std::string>& list)
        : name(file_name), words(list) {
      for (const std::string& w : words) {
        starts.push_back(end);
        end += w.size() + 2;
      }
    }
    // The position of the next byte to read.
    std::size_t position() const {
      return next < words.size() ? starts[next] : end;
    }
    void touch(RunSteps& run, std::size_t byte, int line) {
      while (loaded * host::kRecordSize <= byte) {
        run.call(Service::read_record, name, line, loaded++);
      }
    }
    // Reads the next word at `line`; false at the end of the input.
    bool read(RunSteps& run, int line) {
      if (next == words.size()) {
        touch(run, end, line);
        return false;
      }
      touch(run, starts[next] + words[next].size() + 1, line);
      word = words[next++];
      return true;
    }
    bool at_end(RunSteps& run, int line) {
      touch(run, position(), line);
      return next == words.size();
    }

    const char* name;
    const std::vector<std::string>& words;
    std::vector<std::size_t> starts;
    std::size_t end = 0;
    std::size_t next = 0;      // the index of the next word
    std::uint32_t loaded = 0;  // records loaded
    std::string word;          // the word last read
  };

  void call(Service service, const char* name, int line, std::uint32_t k = 0) {
    steps_.push_back({service, name, k, line});
  }
  void write(const std::string& word, int line) {
    const std::size_t size = word.size() + 2;
    for (std::size_t q = written_; q < written_ + size; ++q) {
      if (q % host::kRecordSize == 0 && q > 0) {
        call(Service::write_record, kNewDictionaryName, line,
             static_cast<std::uint32_t>(q / host::kRecordSize - 1));
      }
    }
    written_ += size;
  }

  void merge() {
    // Line 80 reads a word of each input; then the loop of lines 100 to 240,
    // which only the end of an input leaves.
    int last_source = 1;
    bool update_held = false;
    if (!dictionary_.read(*this, 80)) {
      return complete(last_source, update_held);
    }
    last_source = 2;
    if (!update_.read(*this, 80)) {
      return complete(last_source, update_held);
    }
    update_held = true;
    const std::string& d = dictionary_.word;
    const std::string& u = update_.word;
    for (;;) {
      if (u < d) {  // 100
        do {
          write(u, 190);
          last_source = 2;
          if (!update_.read(*this, 200)) {
            return complete(last_source, update_held);
          }
        } while (d > u);  // 210
        last_source = 1;
        write(d, 220);
        if (!dictionary_.read(*this, 230)) {
          return complete(last_source, update_held);
        }
        continue;
      }
      for (;;) {
        write(d, 120);
        last_source = 1;
        if (!dictionary_.read(*this, 130)) {
          return complete(last_source, update_held);
        }
        if (!(u > d)) {  // 140
          break;
        }
      }
      write(u, 150);
      last_source = 2;
      if (!update_.read(*this, 160)) {
        return complete(last_source, update_held);
      }
    }
  }

  // Lines 280 to 410: the rest of the input that did not end is copied, the
  // new dictionary is closed, written out and takes the name, and the update
  // is deleted.
  void complete(int last_source, bool update_held) {
    const bool copy_dictionary = last_source == 2;
    Input& rest = copy_dictionary ? dictionary_ : update_;
    const int end_test = copy_dictionary ? 370 : 300;
    const int write_line = end_test + 10;
    const int read_line = end_test + 20;
    const int after = end_test + 30;
    if (copy_dictionary || update_held) {
      write(rest.word, write_line);
    }
    while (!rest.at_end(*this, end_test)) {
      rest.read(*this, read_line);
      write(rest.word, write_line);
    }
    call(Service::copy_attributes, kScratchName, after);
    if (written_ % host::kRecordSize == 0 && written_ > 0) {
      call(Service::write_record, kNewDictionaryName, after,
           static_cast<std::uint32_t>(written_ / host::kRecordSize - 1));
    }
    call(Service::write_record, kNewDictionaryName, after,
         static_cast<std::uint32_t>(written_ / host::kRecordSize));
    call(Service::write_out, kNewDictionaryName, after);
    call(Service::close, kNewDictionaryName, after);
    call(Service::close, kUpdateName, after);
    call(Service::close, kScratchName, after);
    call(Service::write_out_directory, "", after);
    call(Service::look_entry, kNewDictionaryName, after);
    call(Service::rename, kNewDictionaryName, after);
    call(Service::write_out_directory, "", after);
    call(Service::look, kUpdateName, 350);
    call(Service::remove, kUpdateName, 350);
    if (scratch_) {
      call(Service::remove, kSetAsideName, 350);
    }
  }

  Input dictionary_;
  Input update_;
  std::size_t written_ = 0;  // bytes of the new dictionary
  bool scratch_ = false;     // a scratch file was set aside
  std::vector<Step> steps_;
};

// The line that reports a failure of the call: its own, but for line 20,
// whose failures are shown and passed over, so that only line 30 may report.
int reporting_line(const Step& step) {
  return step.line == 20 ? 30 : step.line;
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

// The steps of a clean run, checked against the calls it makes.
std::vector<Step> clean_steps(const Scenario& s) {
  MemoryFileServices files;
  lay_out(files, s);
  EXPECT_EQ(0, run(files).status);
  const std::vector<Step> steps = RunSteps(s).steps();
  const auto& log = files.log();
  EXPECT_EQ(steps.size(), log.size());
  for (std::size_t i = 0; i < std::min(steps.size(), log.size()); ++i) {
    const bool transfer = log[i].service == Service::read_record ||
                          log[i].service == Service::write_record;
    EXPECT_TRUE(steps[i].service == log[i].service &&
                steps[i].name == log[i].name &&
                (!transfer || steps[i].k == log[i].k))
        << "call " << i + 1 << ": expected " << steps[i] << ", made service "
        << static_cast<int>(log[i].service) << " on \"" << log[i].name
        << "\" record " << log[i].k;
  }
  return steps;
}

TEST_P(Sweep, OneFaultAtEveryCall) {
  const Scenario& s = GetParam();
  const std::vector<Step> steps = clean_steps(s);
  const std::size_t calls = steps.size();
  ASSERT_GT(calls, 10u);
  int reported = 0;
  for (std::size_t k = 1; k <= calls; ++k) {
    for (FaultKind kind : kFaultKinds) {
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
      const auto report = final_report(faulted.console);
      ASSERT_TRUE(report.has_value()) << faulted.console;
      EXPECT_EQ(reporting_line(steps[k - 1]), report->line)
          << steps[k - 1] << "\n"
          << faulted.console;
      expect_as_before(files, s, true);
      expect_recovers(files, s, false);
    }
  }
  EXPECT_GT(reported, 0);
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("faulted_runs",
                 static_cast<int>(calls * std::size(kFaultKinds)));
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

// Where the file system refuses to rename without replacing, such a rename
// is a link and an unlink: a stop between the two leaves two names of one
// file, and a fault in the unlink takes the link back. Either way the next
// run settles what is left and completes the job.
TEST_P(Sweep, RenamesInTwoStepsStoppedOrFailedAtEveryCall) {
  const Scenario& s = GetParam();
  const auto laid_out = [&s](MemoryFileServices& files) {
    files.split_renames_without_replace();
    lay_out(files, s);
  };
  std::size_t calls = 0;
  {
    MemoryFileServices files;
    laid_out(files);
    ASSERT_EQ(0, run(files).status);
    calls = files.call_count();
  }
  for (std::size_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("call " + std::to_string(k));
    {
      SCOPED_TRACE("kill");
      MemoryFileServices files;
      laid_out(files);
      ASSERT_TRUE(stopped_at(files, k));
      const bool committed = committed_before_stop(files);
      files.forget_open_files();
      expect_recovers(files, s, committed);
    }
    for (const FaultKind kind : kFaultKinds) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(kind));
      MemoryFileServices files;
      laid_out(files);
      files.fail_call(k, kind);
      run(files);
      expect_recovers(files, s, false);
    }
  }
}

// A stop at k1, then a fault at every call k2 of the recovery run; on the two
// small scenarios, as the sweep is quadratic. `split`: renames that must not
// replace are made in two steps, as where the file system refuses the flag.
void stop_then_fault(const Scenario& s, bool split, int& runs) {
  SCOPED_TRACE(s.name + (split ? ", renames in two steps" : ""));
  const auto laid_out = [&s, split](MemoryFileServices& files) {
    if (split) {
      files.split_renames_without_replace();
    }
    lay_out(files, s);
  };
  std::size_t calls = 0;
  {
    MemoryFileServices files;
    laid_out(files);
    run(files);
    calls = files.call_count();
  }
  for (std::size_t k1 = 1; k1 <= calls; ++k1) {
    // How many calls the recovery makes after this stop.
    std::size_t recovery_calls = 0;
    {
      MemoryFileServices files;
      laid_out(files);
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
        laid_out(files);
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
      for (const bool split : {false, true}) {
        stop_then_fault(s, split, runs);
      }
    }
  }
  RecordProperty("faulted_recoveries", runs);
}

INSTANTIATE_TEST_SUITE_P(Runs, Sweep, ::testing::ValuesIn(scenarios()),
                         [](const auto& row) { return row.param.name; });

// A run with no update, as a second run or a cron job on a quiet day makes
// it: it always ends with its report at line 60, and whatever else fails or
// stops it, the dictionary and the previous one stay as they were.
TEST(NoUpdateSweep, FaultOrStopAtEveryCallLeavesAllAsItWas) {
  for (const bool scratch : {true, false}) {
    const Scenario s{"NoUpdate", {"apple", "cherry"}, {}, scratch};
    const auto lay_out_without_update = [&](MemoryFileServices& files) {
      lay_out(files, s);
      files.drop("update");
    };
    MemoryFileServices clean;
    lay_out_without_update(clean);
    const std::size_t before = clean.call_count();
    EXPECT_EQ(3, run(clean).status);
    expect_as_before(clean, s, false);
    const std::size_t calls = clean.call_count() - before;
    ASSERT_GT(calls, 5u);
    for (std::size_t k = 1; k <= calls; ++k) {
      for (FaultKind kind : kFaultKinds) {
        SCOPED_TRACE("scratch " + std::to_string(scratch) + ", fault " +
                     std::to_string(static_cast<int>(kind)) + " at call " +
                     std::to_string(k));
        MemoryFileServices files;
        lay_out_without_update(files);
        files.fail_call(files.call_count() + k, kind);
        EXPECT_EQ(3, run(files).status);
        expect_as_before(files, s, false);
      }
      for (const bool power_cut : {false, true}) {
        SCOPED_TRACE("scratch " + std::to_string(scratch) +
                     (power_cut ? ", power cut" : ", kill") + " at call " +
                     std::to_string(k));
        MemoryFileServices files;
        lay_out_without_update(files);
        ASSERT_TRUE(stopped_at(files, files.call_count() + k));
        if (power_cut) {
          files.power_cut();
        } else {
          files.forget_open_files();
        }
        files.clear_faults();
        EXPECT_EQ(3, run(files).status);
        expect_as_before(files, s, false);
      }
    }
  }
}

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
