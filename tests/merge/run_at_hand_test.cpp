// A run that takes its words from the records the host holds in memory gives
// the same status, console text and files as one that reads every record
// through the host, with and without a failure along the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "merge/run.h"
#include "support/bytes.h"
#include "support/call_log.h"
#include "support/captured_terminal.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using host::Service;
using testing_support::nth_call;
using testing_support::word_file;
using testing_support::word_file_of;

struct Inputs {
  std::string dictionary;
  std::string update;
};

// Sorted words, most of them plain and short, some with the bytes that the
// scan treats apart, some longer than a record; some of the update's words
// are in the dictionary too.
Inputs random_inputs(unsigned seed) {
  std::mt19937 random(seed);
  const auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz";
  const std::string odd = " \t\",\x01-.AZ\x7F\xFF";
  const auto word = [&] {
    const std::size_t kind = below(20);
    std::string w;
    if (kind == 0) {
      w.assign(120 + below(20), 'q');
    } else {
      const std::size_t length = 1 + below(kind < 3 ? 20 : 14);
      for (std::size_t i = 0; i < length; ++i) {
        w += kind < 3 ? (plain + odd)[below(plain.size() + odd.size())]
                      : plain[below(plain.size())];
      }
    }
    return w;
  };
  std::vector<std::string> dictionary(below(400));
  std::generate(dictionary.begin(), dictionary.end(), word);
  std::vector<std::string> update(below(80));
  for (std::string& w : update) {
    w = !dictionary.empty() && below(4) == 0
            ? dictionary[below(dictionary.size())]
            : word();
  }
  std::sort(dictionary.begin(), dictionary.end());
  std::sort(update.begin(), update.end());
  return {word_file_of(dictionary), word_file_of(update)};
}

struct Fault {
  Service service;
  int nth;  // the nth call of the service, from 1
  FaultKind kind;
};

struct Outcome {
  int status = 0;
  std::string console;
  std::vector<std::optional<std::string>> files;
  bool operator==(const Outcome&) const = default;
};

void lay_out(MemoryFileServices& files, const Inputs& inputs,
             std::size_t at_hand) {
  files.put("dictiona", inputs.dictionary);
  files.put("update", inputs.update);
  files.hold_records_at_hand(at_hand);
}

// A run with up to `at_hand` records held in memory; the fault, if any, at
// the call that a clean run with the same holding makes as its nth.
Outcome run(const Inputs& inputs, std::size_t at_hand,
            std::optional<Fault> fault = std::nullopt) {
  MemoryFileServices files;
  lay_out(files, inputs, at_hand);
  if (fault) {
    MemoryFileServices clean;
    lay_out(clean, inputs, at_hand);
    host::CapturedTerminal terminal;
    run_merge(clean, terminal);
    const std::size_t call = nth_call(clean, fault->service, "", fault->nth);
    EXPECT_NE(0u, call) << "no such call";
    files.fail_call(call, fault->kind);
  }
  host::CapturedTerminal terminal;
  Outcome outcome;
  outcome.status = run_merge(files, terminal);
  outcome.console = terminal.text;
  for (const char* name : {"dictiona", "update", "qwertyui", "dictiona.new"}) {
    outcome.files.push_back(files.get(name));
  }
  return outcome;
}

TEST(RunAtHand, SameOutcomeAsReadingEveryRecord) {
  for (unsigned seed = 0; seed < 150; ++seed) {
    const Inputs inputs = random_inputs(seed);
    const Outcome by_record = run(inputs, 0);
    for (const std::size_t at_hand : {1u, 2u, 5u, 1000u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", records at hand " +
                   std::to_string(at_hand));
      EXPECT_EQ(by_record, run(inputs, at_hand));
    }
  }
}

TEST(RunAtHand, SameOutcomeWhenAWriteFails) {
  // Every record write of the run fails in turn, and each of the later
  // calls that can fail once a word is written.
  for (unsigned seed = 1000; seed < 1010; ++seed) {
    const Inputs inputs = random_inputs(seed);
    std::vector<Fault> faults;
    MemoryFileServices clean;
    lay_out(clean, inputs, 0);
    host::CapturedTerminal terminal;
    run_merge(clean, terminal);
    for (const Service service : {Service::write_record, Service::write_out,
                                  Service::close, Service::rename}) {
      const auto& log = clean.log();
      const auto calls = std::count_if(
          log.begin(), log.end(),
          [&](const host::CallRecord& r) { return r.service == service; });
      for (int nth = 1; nth <= calls; ++nth) {
        faults.push_back({service, nth, FaultKind::disk_full});
        faults.push_back({service, nth, FaultKind::media_error});
      }
    }
    for (const Fault& fault : faults) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", call " +
                   std::to_string(fault.nth) + " of service " +
                   std::to_string(static_cast<int>(fault.service)));
      EXPECT_EQ(run(inputs, 0, fault), run(inputs, 1000, fault));
    }
  }
}

}  // namespace
}  // namespace dictmerge
