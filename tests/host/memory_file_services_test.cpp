/*
 * Exercises an in-memory implementation of the file services: its call log, injected faults and
 * stops, records at hand, naming rules, directory lock and simulated power cut. The fault tests
 * run over one table of operations, each pairing a service call with a check that can see its
 * effect. set_up makes a fixed number of counted calls first, so the operation is always call
 * kSetupCalls + 1 and a fault can be aimed at it by number. In the power-cut tests, files placed
 * with put are durable at once, data written through an id needs write_out, and changes to names
 * need write_out_directory.
 */
#include "support/memory_file_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dictmerge::host {
namespace {

// Text beyond 128 bytes is cut off, and shorter text is padded with fill. record_of("x", 'x') is
// thus 128 times the letter x, and record_of("") is all zeros.
Record record_of(std::string_view bytes, std::uint8_t fill = 0) {
  Record record;
  record.fill(fill);
  for (std::size_t i = 0; i < bytes.size() && i < kRecordSize; ++i) {
    record[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  return record;
}

// size must not exceed kRecordSize, since the end is reached by plain iterator arithmetic.
std::string text_of(const Record& record, std::size_t size = kRecordSize) {
  return std::string(record.begin(),
                     record.begin() + static_cast<std::ptrdiff_t>(size));
}

const char* label(HostResult r) {
  // There is no default, so a compiler that checks switches over enums can point out a result
  // without a label. The "?" below answers for values outside the enum.
  switch (r) {
    case HostResult::ok:
      return "ok";
    case HostResult::not_found:
      return "not_found";
    case HostResult::write_protected:
      return "write_protected";
    case HostResult::not_ready:
      return "not_ready";
    case HostResult::media_error:
      return "media_error";
    case HostResult::disk_full:
      return "disk_full";
    case HostResult::device_error:
      return "device_error";
    case HostResult::no_file_slot:
      return "no_file_slot";
    case HostResult::create_refused:
      return "create_refused";
    case HostResult::name_taken:
      return "name_taken";
  }
  return "?";
}

// Pairs each injected fault with the result the struck call must return. not_found and name_taken
// have no row here; the tests get them from the names that exist.
const struct {
  FaultKind kind;
  HostResult result;
} kFaults[] = {
    {FaultKind::write_protected, HostResult::write_protected},
    {FaultKind::not_ready, HostResult::not_ready},
    {FaultKind::media_error, HostResult::media_error},
    {FaultKind::disk_full, HostResult::disk_full},
    {FaultKind::device_error, HostResult::device_error},
    {FaultKind::no_file_slot, HostResult::no_file_slot},
    {FaultKind::create_refused, HostResult::create_refused},
};

TEST(MemoryFileServices, CountsAndLogsEveryCall) {
  MemoryFileServices files;
  // put prepares the store and is not a service call: the log expected below begins with the open.
  files.put("old", "abc");
  FileId in = 0;
  FileId out = 0;
  Record record = record_of("");
  std::size_t got = 0;
  ASSERT_EQ(HostResult::ok, files.open_existing("old", in));
  ASSERT_EQ(HostResult::ok, files.read_record(in, 0, record, got));
  ASSERT_EQ(HostResult::ok, files.create_empty("new", out));
  // Record 3 is written into an empty file so that the log has a record number other than 0 to
  // show.
  ASSERT_EQ(HostResult::ok, files.write_record(out, 3, record));
  ASSERT_EQ(HostResult::ok, files.write_out(out));
  ASSERT_EQ(HostResult::ok, files.close(out));
  ASSERT_EQ(HostResult::ok, files.rename("new", "newer"));
  // A call that fails on its own account is counted and logged like the others, with its result.
  ASSERT_EQ(HostResult::not_found, files.remove("missing"));
  ASSERT_EQ(HostResult::ok, files.write_out_directory());
  ASSERT_EQ(HostResult::ok, files.close(in));

  // Calls made through an id are logged under the name of its file. Only rename fills the second
  // name, and only record transfers have a record number; elsewhere both keep their neutral
  // values.
  const struct {
    Service service;
    std::string name, to;
    std::uint32_t k;
    HostResult result;
  } expected[] = {
      {Service::open_existing, "old", "", 0, HostResult::ok},
      {Service::read_record, "old", "", 0, HostResult::ok},
      {Service::create_empty, "new", "", 0, HostResult::ok},
      {Service::write_record, "new", "", 3, HostResult::ok},
      {Service::write_out, "new", "", 0, HostResult::ok},
      {Service::close, "new", "", 0, HostResult::ok},
      {Service::rename, "new", "newer", 0, HostResult::ok},
      {Service::remove, "missing", "", 0, HostResult::not_found},
      {Service::write_out_directory, "", "", 0, HostResult::ok},
      {Service::close, "old", "", 0, HostResult::ok},
  };
  ASSERT_EQ(std::size(expected), files.call_count());
  // An ASSERT, because the loop indexes the log by the length of the expected list.
  ASSERT_EQ(std::size(expected), files.log().size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Calls are numbered from 1, the same numbering that fail_call and stop_at use.
    SCOPED_TRACE(testing::Message() << "call " << i + 1);
    const CallRecord& call = files.log()[i];
    EXPECT_EQ(expected[i].service, call.service);
    EXPECT_EQ(expected[i].name, call.name);
    EXPECT_EQ(expected[i].to, call.to);
    EXPECT_EQ(expected[i].k, call.k);
    EXPECT_EQ(expected[i].result, call.result) << label(call.result);
  }
}

// What the setup leaves open, and what an operation brings back.
struct Probe {
  FileId in = 0;   // "in", durable, 200 bytes, open for reading
  FileId out = 0;  // "out", created, one record written, not written out
  // Stays 0 until an operation opens or creates a file, and the check of open_existing takes 0 to
  // mean that no id was given.
  FileId opened = 0;
  // Starts as zeros, so the check of read_record can tell that the bytes after the partial record
  // were left alone.
  Record read{};
  std::size_t got = 0;
};

// One service call made after the common setup, with a check that tells
// whether its effect took place.
struct Operation {
  const char* name;
  std::function<HostResult(MemoryFileServices&, Probe&)> call;
  // May make service calls and even cut the power, so it comes last for a given store, and no
  // fault may still be waiting for the calls it makes.
  std::function<bool(MemoryFileServices&, Probe&)> effect_seen;
};

// The open, the create and the write in set_up. The put before them does not count.
constexpr std::size_t kSetupCalls = 3;

Probe set_up(MemoryFileServices& files) {
  Probe probe;
  files.put("in", std::string(200, 'i'));
  // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
  EXPECT_EQ(HostResult::ok, files.open_existing("in", probe.in));
  EXPECT_EQ(HostResult::ok, files.create_empty("out", probe.out));
  EXPECT_EQ(HostResult::ok,
            files.write_record(probe.out, 0, record_of("x", 'x')));
  // Keeps the constant in step with the calls above. If they drifted apart, faults aimed at
  // kSetupCalls + 1 would strike the wrong call.
  EXPECT_EQ(kSetupCalls, files.call_count());
  return probe;
}

const std::vector<Operation>& operations() {
  // Built once and shared by the three fault tests, so an operation added here is covered by all
  // of them.
  static const std::vector<Operation> ops = {
      {"open_existing",
       [](MemoryFileServices& f, Probe& p) {
         return f.open_existing("in", p.opened);
       },
       [](MemoryFileServices& f, Probe& p) {
         Record r;
         std::size_t got = 0;
         // The id is tested first, so no read is tried when the open gave none.
         return p.opened != 0 &&
                f.read_record(p.opened, 0, r, got) == HostResult::ok;
       }},
      {"create_empty",
       [](MemoryFileServices& f, Probe& p) {
         // The check that follows needs a file that exists and is empty. A name that was not
         // created does not compare equal to the empty text.
         return f.create_empty("fresh", p.opened);
       },
       [](MemoryFileServices& f, Probe&) { return f.get("fresh") == ""; }},
      {"close", [](MemoryFileServices& f, Probe& p) { return f.close(p.in); },
       [](MemoryFileServices& f, Probe& p) {
         Record r;
         std::size_t got = 0;
         // A close shows only in that the id no longer reads. After a failed close the id must go
         // on working.
         return f.read_record(p.in, 0, r, got) != HostResult::ok;
       }},
      {"remove", [](MemoryFileServices& f, Probe&) { return f.remove("in"); },
       [](MemoryFileServices& f, Probe&) { return !f.exists("in"); }},
      {"rename",
       [](MemoryFileServices& f, Probe&) { return f.rename("in", "out"); },
       [](MemoryFileServices& f, Probe&) {
         // The target "out" exists already, with one record in it, so the check needs both the old
         // name gone and the contents replaced.
         return !f.exists("in") && f.get("out") == std::string(200, 'i');
       }},
      {"rename_no_replace",
       [](MemoryFileServices& f, Probe&) {
         // Uses a free name, unlike the rename above, since this service refuses one that is
         // taken.
         return f.rename_no_replace("in", "moved");
       },
       [](MemoryFileServices& f, Probe&) {
         return !f.exists("in") && f.get("moved") == std::string(200, 'i');
       }},
      {"copy_attributes",
       [](MemoryFileServices& f, Probe& p) {
         // "out" was created and so has the private attributes. The check looks for those that
         // "in" got from put.
         return f.copy_attributes(p.in, p.out);
       },
       [](MemoryFileServices& f, Probe&) { return f.attributes("out") == ""; }},
      {"read_record",
       [](MemoryFileServices& f, Probe& p) {
         return f.read_record(p.in, 1, p.read, p.got);
       },
       [](MemoryFileServices&, Probe& p) {
         // Record 1 of the 200-byte file begins at byte 128 and has 72 bytes, so index 71 is the
         // last one filled and index 72 keeps its zero.
         return p.got == 72 && p.read[0] == 'i' && p.read[71] == 'i' &&
                p.read[72] == 0;
       }},
      {"write_record",
       [](MemoryFileServices& f, Probe& p) {
         return f.write_record(p.out, 1, record_of("y", 'y'));
       },
       [](MemoryFileServices& f, Probe&) {
         // The setup wrote record 0, which makes 128 bytes, and record 1 brings the file to 256.
         return f.get("out")->size() == 256;
       }},
      {"write_out",
       [](MemoryFileServices& f, Probe& p) { return f.write_out(p.out); },
       [](MemoryFileServices& f, Probe&) {
         // "out" stays in the directory only once that is written out.
         EXPECT_EQ(HostResult::ok, f.write_out_directory());
         // The cut drops data that was not written out. After a failed write_out the name is still
         // there, but the file is empty.
         f.power_cut();
         return f.get("out") == text_of(record_of("x", 'x'));
       }},
      {"write_out_directory",
       [](MemoryFileServices& f, Probe&) { return f.write_out_directory(); },
       [](MemoryFileServices& f, Probe&) {
         // "out" was created during the setup, so its name survives the cut only if the directory
         // was written out. Its contents play no part here.
         f.power_cut();
         return f.exists("out");
       }},
  };
  return ops;
}

TEST(MemoryFileServices, FailedCallReportsItsKindAndHasNoEffect) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    {
      // Runs without a fault first, to prove that the check can succeed at all. Otherwise the
      // EXPECT_FALSE below could pass for a check that never sees anything.
      MemoryFileServices clean;
      Probe probe = set_up(clean);
      ASSERT_EQ(HostResult::ok, op.call(clean, probe));
      ASSERT_TRUE(op.effect_seen(clean, probe))
          << "the check cannot see the effect";
    }
    for (const auto& fault : kFaults) {
      SCOPED_TRACE(label(fault.result));
      // Each fault gets a new store, because the check may change it or cut its power.
      MemoryFileServices files;
      Probe probe = set_up(files);
      files.fail_call(kSetupCalls + 1, fault.kind);
      EXPECT_EQ(fault.result, op.call(files, probe));
      // Has to come before the check, whose own calls would add to the end of the log.
      EXPECT_EQ(fault.result, files.log().back().result);
      EXPECT_FALSE(op.effect_seen(files, probe));
    }
  }
}

TEST(MemoryFileServices, FailCallAffectsOnlyThatCall) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    MemoryFileServices files;
    Probe probe = set_up(files);
    files.fail_call(kSetupCalls + 1, FaultKind::media_error);
    EXPECT_EQ(HostResult::media_error, op.call(files, probe));
    // The same call again, now call 5: the fault is used up, and the failed attempt left nothing
    // behind that gets in the way, such as a closed id or a taken name.
    EXPECT_EQ(HostResult::ok, op.call(files, probe));
    EXPECT_TRUE(op.effect_seen(files, probe));
  }
}

TEST(MemoryFileServices, StopThrowsBeforeAnyEffect) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    MemoryFileServices files;
    Probe probe = set_up(files);
    files.stop_at(kSetupCalls + 1);
    // Stop and fault are set for the same call, and the stop wins: the call throws and does not
    // return not_ready.
    files.fail_call(kSetupCalls + 1, FaultKind::not_ready);
    EXPECT_THROW(op.call(files, probe), Stopped);
    // The call that was stopped still counts, though it never returned.
    EXPECT_EQ(kSetupCalls + 1, files.call_count());
    // The check makes calls of its own, which must meet neither the stop nor the fault.
    files.clear_faults();
    EXPECT_FALSE(op.effect_seen(files, probe));
  }
}

TEST(MemoryFileServices, FailEveryFailsEachLaterCallOfThatServiceOnly) {
  MemoryFileServices files;
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files.create_empty("out", out));
  ASSERT_EQ(HostResult::ok, files.write_record(out, 0, record_of("a")));
  // Set after one good write, so the file has a record by which to see that the failed ones added
  // nothing.
  files.fail_every(Service::write_record, FaultKind::disk_full);
  for (std::uint32_t k = 1; k < 4; ++k) {
    EXPECT_EQ(HostResult::disk_full,
              files.write_record(out, k, record_of("b")));
  }
  // Other services go on working while every write fails.
  EXPECT_EQ(HostResult::ok, files.write_out(out));
  EXPECT_EQ(HostResult::ok, files.rename("out", "kept"));
  EXPECT_EQ(text_of(record_of("a")), files.get("kept"));

  files.clear_faults();
  // The id still writes to the same file after the rename, and the refused writes left no gap:
  // record 1 comes right after record 0.
  EXPECT_EQ(HostResult::ok, files.write_record(out, 1, record_of("c")));
  EXPECT_EQ(2 * kRecordSize, files.get("kept")->size());
}

TEST(MemoryFileServices, ReadRecordCopiesOnlyTheBytesThatExist) {
  // A record that starts at or past the end gives 0 bytes and still succeeds: record 1 of 128
  // bytes does, and so does record 2 of 130, which would start at 256.
  const struct {
    std::size_t size;
    std::uint32_t k;
    std::size_t got;
  } cases[] = {
      {0, 0, 0},   {127, 0, 127},         {128, 0, 128}, {128, 1, 0},
      {129, 1, 1}, {130, 1, 2},           {130, 2, 0},   {256, 1, 128},
      {256, 9, 0}, {130, 0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, record " << c.k);
    std::string bytes;
    for (std::size_t i = 0; i < c.size; ++i) {
      // Letters can never equal the 0xEE filler. As 128 is not a multiple of 26, neighbouring
      // records also start with different letters: record 0 with A, record 1 with Y.
      bytes.push_back(static_cast<char>('A' + i % 26));
    }
    MemoryFileServices files;
    files.put("f", bytes);
    FileId id = 0;
    ASSERT_EQ(HostResult::ok, files.open_existing("f", id));
    Record out;
    out.fill(0xEE);
    std::size_t got = 99;
    ASSERT_EQ(HostResult::ok, files.read_record(id, c.k, out, got));
    EXPECT_EQ(c.got, got);
    // Widened before the multiplication, so that the highest record number gives its full offset
    // and not one cut to 32 bits.
    const std::size_t start = static_cast<std::size_t>(c.k) * kRecordSize;
    EXPECT_EQ(bytes.substr(start < c.size ? start : c.size, c.got),
              text_of(out, c.got));
    for (std::size_t i = c.got; i < kRecordSize; ++i) {
      ASSERT_EQ(0xEE, out[i]) << "byte " << i << " was changed";
    }
  }
}

// Three whole records and a tail of 50 bytes, each byte telling its place.
std::string three_records_and_a_tail() {
  std::string bytes;
  for (std::size_t i = 0; i < 3 * kRecordSize + 50; ++i) {
    // i * 7 alone would repeat every 256 bytes. Adding the record number sets the repeats apart:
    // bytes 0 and 256 would both be 0, but become 0 and 2.
    bytes.push_back(static_cast<char>(i * 7 + i / kRecordSize));
  }
  return bytes;
}

TEST(MemoryFileServices, RecordsAtHandAreUpToTheHeldNumberOfWholeRecords) {
  const std::string bytes = three_records_and_a_tail();
  // held limits the length of one answer, not how far into the file it may start: with 1 held,
  // record 2 is still given. With 5 held, starting at record 1 leaves only two whole records. No
  // record has to be read beforehand.
  const struct {
    std::size_t held;  // hold_records_at_hand; none when 0
    std::uint32_t k;
    std::size_t records;
  } cases[] = {
      {0, 0, 0}, {1, 0, 1},    {1, 2, 1},           {2, 0, 2},
      {2, 2, 1}, {5, 0, 3},    {5, 1, 2},           {5, 3, 0},  // the tail only
      {5, 4, 0}, {1000, 0, 3}, {5, 0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " held, from record " << c.k);
    MemoryFileServices files;
    files.put("f", bytes);
    FileId id = 0;
    ASSERT_EQ(HostResult::ok, files.open_existing("f", id));
    // With 0 the limit is left as it is in a new store, which gives no records at all.
    if (c.held > 0) {
      files.hold_records_at_hand(c.held);
    }
    const std::span<const std::uint8_t> at_hand =
        files.records_at_hand(id, c.k);
    ASSERT_EQ(c.records * kRecordSize, at_hand.size());
    const std::size_t start = static_cast<std::size_t>(c.k) * kRecordSize;
    EXPECT_EQ(bytes.substr(std::min(start, bytes.size()), at_hand.size()),
              std::string(at_hand.begin(), at_hand.end()));
  }
}

TEST(MemoryFileServices, RecordsAtHandIsNoCall) {
  MemoryFileServices files;
  files.put("f", three_records_and_a_tail());
  files.hold_records_at_hand(2);
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files.open_existing("f", id));
  // The number of the last counted call. If records_at_hand were counted, the fault set next would
  // strike it and not the read further down.
  const std::size_t calls = files.call_count();
  // A fault set for the next call is not spent on it, nor does it fail.
  files.fail_call(calls + 1, FaultKind::media_error);
  EXPECT_EQ(2 * kRecordSize, files.records_at_hand(id, 0).size());
  EXPECT_EQ(2 * kRecordSize, files.records_at_hand(id, 1).size());
  EXPECT_EQ(calls, files.call_count());
  EXPECT_EQ(calls, files.log().size());
  Record out = record_of("");
  std::size_t got = 0;
  // The fault was still waiting, so neither look at the records used it up.
  EXPECT_EQ(HostResult::media_error, files.read_record(id, 0, out, got));
  // Nor does it stop the run.
  files.stop_at(files.call_count() + 1);
  EXPECT_EQ(2 * kRecordSize, files.records_at_hand(id, 0).size());
  EXPECT_THROW(files.read_record(id, 0, out, got), Stopped);
}

TEST(MemoryFileServices, NoRecordsAtHandForOutputOrASharedFile) {
  MemoryFileServices files;
  files.put("a", three_records_and_a_tail());
  // More than any file here holds, so an empty answer below is due to the file or the id and not
  // to the limit.
  files.hold_records_at_hand(10);
  FileId output = 0;
  ASSERT_EQ(HostResult::ok, files.create_empty("out", output));
  ASSERT_EQ(HostResult::ok, files.write_record(output, 0, record_of("x")));
  ASSERT_EQ(HostResult::ok, files.write_record(output, 1, record_of("y")));
  EXPECT_TRUE(files.records_at_hand(output, 0).empty());

  // The file, not the name, makes the ids share it.
  FileId one = 0;
  FileId two = 0;
  ASSERT_EQ(HostResult::ok, files.open_existing("a", one));
  // Renamed between the two opens, so that the ids were opened under different names and yet share
  // one file.
  ASSERT_EQ(HostResult::ok, files.rename("a", "b"));
  EXPECT_EQ(3 * kRecordSize, files.records_at_hand(one, 0).size());
  ASSERT_EQ(HostResult::ok, files.open_existing("b", two));
  EXPECT_TRUE(files.records_at_hand(one, 0).empty());
  EXPECT_TRUE(files.records_at_hand(two, 0).empty());
  ASSERT_EQ(HostResult::ok, files.close(two));
  // With the other id closed, the first is alone on the file again and gives its records once
  // more.
  EXPECT_EQ(3 * kRecordSize, files.records_at_hand(one, 0).size());
  EXPECT_TRUE(files.records_at_hand(two, 0).empty());  // closed
  EXPECT_TRUE(files.records_at_hand(99, 0).empty());   // never given
}

TEST(MemoryFileServices, WriteRecordZeroExtendsAGapAndOverwritesInPlace) {
  MemoryFileServices files;
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files.create_empty("f", out));
  // Record 2 is the first one written, so records 0 and 1, 256 bytes, come into being as zeros.
  ASSERT_EQ(HostResult::ok, files.write_record(out, 2, record_of("c", 'c')));
  EXPECT_EQ(std::string(256, '\0') + text_of(record_of("c", 'c')),
            files.get("f"));
  // Fills the first of the two gap records. Record 1 stays zero and record 2 is kept, so the file
  // remains 384 bytes long.
  ASSERT_EQ(HostResult::ok, files.write_record(out, 0, record_of("a", 'a')));
  EXPECT_EQ(text_of(record_of("a", 'a')) + std::string(128, '\0') +
                text_of(record_of("c", 'c')),
            files.get("f"));
}

// Creates and renames that must not replace refuse a name that is taken,
// and change nothing.
TEST(MemoryFileServices, NothingTakenIsReplacedButByRename) {
  MemoryFileServices files;
  files.put("a", "first");
  files.put("b", "second");
  // Takes a name without being an ordinary file. It must block creates and renames just as a file
  // does.
  files.put_special("fifo");
  FileId id = 0;
  // The two services refuse a taken name with different results: create_refused here, name_taken
  // for the rename.
  EXPECT_EQ(HostResult::create_refused, files.create_empty("a", id));
  EXPECT_EQ(HostResult::create_refused, files.create_empty("fifo", id));
  EXPECT_EQ(HostResult::name_taken, files.rename_no_replace("a", "b"));
  EXPECT_EQ(HostResult::name_taken, files.rename_no_replace("a", "fifo"));
  EXPECT_EQ(HostResult::not_found, files.rename_no_replace("none", "c"));
  EXPECT_EQ("first", files.get("a"));
  EXPECT_EQ("second", files.get("b"));
  // "c" is still free, since the rename with the absent source created nothing, so the same
  // service now succeeds.
  EXPECT_EQ(HostResult::ok, files.rename_no_replace("a", "c"));
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ((std::vector<std::string>{"b", "c", "fifo"}), files.names());
  // A new file is private until it is given other attributes, and its
  // identity is that of the name it was made under.
  ASSERT_EQ(HostResult::ok, files.create_empty("d", id));
  EXPECT_EQ(MemoryFileServices::kPrivateAttributes, files.attributes("d"));
  FileLook made;
  FileLook named;
  ASSERT_EQ(HostResult::ok, files.identify(id, made));
  ASSERT_EQ(HostResult::ok, files.look_entry("d", named));
  EXPECT_TRUE(made.same_file(named));
  // Compares with another file as well, since a same_file that always agreed would pass the check
  // above.
  ASSERT_EQ(HostResult::ok, files.look_entry("b", named));
  EXPECT_FALSE(made.same_file(named));
}

// The lock as other processes hold it: a run excludes all, checks share.
TEST(MemoryFileServices, LockModes) {
  using host::DirectoryLock;
  using host::LockMode;
  // Each row gives the lock held by another process, if there is one, and the answers to asking
  // for both modes. A shared lock elsewhere blocks only the exclusive one.
  const struct {
    std::optional<LockMode> elsewhere;
    bool unavailable;
    DirectoryLock exclusive, shared;
  } cases[] = {
      {{}, false, DirectoryLock::taken, DirectoryLock::taken},
      {LockMode::exclusive, false, DirectoryLock::held_elsewhere,
       DirectoryLock::held_elsewhere},
      {LockMode::shared, false, DirectoryLock::held_elsewhere,
       DirectoryLock::taken},
      {{}, true, DirectoryLock::unavailable, DirectoryLock::unavailable},
  };
  for (const auto& c : cases) {
    MemoryFileServices files;
    if (c.elsewhere) {
      files.hold_lock_elsewhere(*c.elsewhere);
    }
    if (c.unavailable) {
      files.make_lock_unavailable();
    }
    EXPECT_EQ(c.exclusive, files.lock_directory(LockMode::exclusive));
    // Asked of the same store after the exclusive lock. In the first row both are taken, so a lock
    // the store itself holds does not count as held elsewhere.
    EXPECT_EQ(c.shared, files.lock_directory(LockMode::shared));
    // Locking is not a counted call and so does not shift the numbers at which faults strike.
    EXPECT_EQ(0u, files.call_count());
  }
}

TEST(MemoryFileServices, OpenIdsFollowTheFileNotTheName) {
  MemoryFileServices files;
  files.put("a", "first");
  FileId one = 0;
  FileId two = 0;
  ASSERT_EQ(HostResult::ok, files.open_existing("a", one));
  ASSERT_EQ(HostResult::ok, files.open_existing("a", two));
  EXPECT_NE(one, two);
  ASSERT_EQ(HostResult::ok, files.rename("a", "b"));
  FileId writer = 0;
  // Removes the last name of the first file while two ids are open on it. The create below then
  // makes a different file under the same name.
  ASSERT_EQ(HostResult::ok, files.remove("b"));
  ASSERT_EQ(HostResult::ok, files.create_empty("b", writer));
  ASSERT_EQ(HostResult::ok, files.write_record(writer, 0, record_of("new")));
  // Closing one id must not end the other: the first still reads the old contents below.
  ASSERT_EQ(HostResult::ok, files.close(two));

  Record out = record_of("");
  std::size_t got = 0;
  ASSERT_EQ(HostResult::ok, files.read_record(one, 0, out, got));
  EXPECT_EQ("first", text_of(out, got));
  EXPECT_NE(HostResult::ok, files.read_record(two, 0, out, got));
  EXPECT_EQ(text_of(record_of("new")), files.get("b"));
  EXPECT_EQ(std::vector<std::string>{"b"}, files.names());
}

TEST(MemoryFileServices, MissingNamesAreNotFound) {
  MemoryFileServices files;
  files.put("here", "x");
  FileId id = 0;
  EXPECT_EQ(HostResult::not_found, files.open_existing("gone", id));
  EXPECT_EQ(HostResult::not_found, files.remove("gone"));
  // The target exists but the source does not, so the rename must fail before it touches "here".
  EXPECT_EQ(HostResult::not_found, files.rename("gone", "here"));
  EXPECT_EQ("x", files.get("here"));
}

TEST(MemoryFileServices, RenameReplacesTheTarget) {
  MemoryFileServices files;
  files.put("from", "new");
  files.put("to", "old");
  ASSERT_EQ(HostResult::ok, files.rename("from", "to"));
  // One name is left, so the source name is gone as well as the old target file.
  EXPECT_EQ(std::vector<std::string>{"to"}, files.names());
  EXPECT_EQ("new", files.get("to"));
}

TEST(MemoryFileServices, NamesAreSorted) {
  MemoryFileServices files;
  // Added out of order, and by both put and create_empty, so that the sorted result cannot come
  // from the order of insertion.
  files.put("update", "");
  files.put("dictiona", "");
  files.put("qwertyui", "");
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files.create_empty("a", id));
  EXPECT_EQ((std::vector<std::string>{"a", "dictiona", "qwertyui", "update"}),
            files.names());
}

class MemoryFileServicesPowerCut : public testing::Test {
 protected:
  void SetUp() override {
    files_.put("dictiona", "old words");
    files_.put("update", "new words");
  }
  // A new file of the name, in place of any that stands there.
  FileId create(const std::string& name, std::string_view first_record) {
    // The result is ignored on purpose: the name may be free, and then not_found is as good as a
    // removal.
    files_.remove(name);
    FileId id = 0;
    EXPECT_EQ(HostResult::ok, files_.create_empty(name, id));
    // The record is written but not written out, and the id stays open. Each test decides what
    // becomes durable before the cut.
    EXPECT_EQ(HostResult::ok,
              files_.write_record(id, 0, record_of(first_record)));
    return id;
  }
  MemoryFileServices files_;
};

TEST_F(MemoryFileServicesPowerCut, PutFilesSurvive) {
  files_.power_cut();
  EXPECT_EQ(std::vector<std::string>({"dictiona", "update"}), files_.names());
  EXPECT_EQ("old words", files_.get("dictiona"));
}

TEST_F(MemoryFileServicesPowerCut, UnsyncedChangesToTheDirectoryAreReverted) {
  create("fresh", "data");
  ASSERT_EQ(HostResult::ok, files_.remove("update"));
  ASSERT_EQ(HostResult::ok, files_.rename("dictiona", "qwertyui"));
  // None of the three changes, a create, a remove and a rename, was followed by
  // write_out_directory, so the cut undoes them all together.
  files_.power_cut();
  EXPECT_EQ(std::vector<std::string>({"dictiona", "update"}), files_.names());
  EXPECT_EQ("old words", files_.get("dictiona"));
  EXPECT_EQ("new words", files_.get("update"));
}

TEST_F(MemoryFileServicesPowerCut, SyncedChangesToTheDirectorySurvive) {
  ASSERT_EQ(HostResult::ok, files_.remove("update"));
  ASSERT_EQ(HostResult::ok, files_.rename("dictiona", "qwertyui"));
  ASSERT_EQ(HostResult::ok, files_.write_out_directory());
  // Comes after the directory was written out, so the cut takes back this rename only. The file
  // returns to "qwertyui", the name last made durable, and not to "dictiona".
  ASSERT_EQ(HostResult::ok, files_.rename("qwertyui", "later"));
  files_.power_cut();
  EXPECT_EQ(std::vector<std::string>{"qwertyui"}, files_.names());
  EXPECT_EQ("old words", files_.get("qwertyui"));
}

TEST_F(MemoryFileServicesPowerCut, ReplacedFileComesBackUntilSynced) {
  const FileId id = create("dictiona", "replacement");
  // Makes the new file's data durable but not the change of the directory, in which the name still
  // belongs to the old file. After the cut the old contents are back.
  ASSERT_EQ(HostResult::ok, files_.write_out(id));
  files_.power_cut();
  EXPECT_EQ("old words", files_.get("dictiona"));
}

TEST_F(MemoryFileServicesPowerCut, UnsyncedDataIsLostSyncedDataSurvives) {
  const FileId id = create("dictiona", "one");
  ASSERT_EQ(HostResult::ok, files_.write_out_directory());
  ASSERT_EQ(HostResult::ok, files_.write_out(id));
  ASSERT_EQ(HostResult::ok, files_.write_record(id, 1, record_of("two")));
  // A close does not make data durable. Record 1 is visible in the size checked next, 256 bytes,
  // but is lost in the cut, which leaves the 128 bytes written out before.
  ASSERT_EQ(HostResult::ok, files_.close(id));
  EXPECT_EQ(2 * kRecordSize, files_.get("dictiona")->size());
  files_.power_cut();
  EXPECT_EQ(text_of(record_of("one")), files_.get("dictiona"));
}

TEST_F(MemoryFileServicesPowerCut, CreatedFileWithoutWrittenOutDataIsEmpty) {
  create("fresh", "data");
  // The name is made durable and the data is not, so the file survives the cut with nothing in it.
  ASSERT_EQ(HostResult::ok, files_.write_out_directory());
  files_.power_cut();
  EXPECT_EQ("", files_.get("fresh"));
}

TEST_F(MemoryFileServicesPowerCut, DataFollowsARename) {
  const FileId id = create("fresh", "data");
  ASSERT_EQ(HostResult::ok, files_.write_out_directory());
  ASSERT_EQ(HostResult::ok, files_.rename("fresh", "moved"));
  // Written out through an id that was opened under the first name. Durable data belongs to the
  // file, so it is found under whichever name the directory falls back to.
  ASSERT_EQ(HostResult::ok, files_.write_out(id));
  files_.power_cut();
  // The rename is lost; the data written out through the id is not.
  EXPECT_FALSE(files_.exists("moved"));
  EXPECT_EQ(text_of(record_of("data")), files_.get("fresh"));
}

TEST_F(MemoryFileServicesPowerCut, SyncedRenameKeepsTheDataWrittenOutBefore) {
  const FileId id = create("fresh", "data");
  ASSERT_EQ(HostResult::ok, files_.write_out(id));
  ASSERT_EQ(HostResult::ok, files_.rename("fresh", "moved"));
  // One write-out of the directory covers both the create and the rename, so only the last name is
  // there after the cut.
  ASSERT_EQ(HostResult::ok, files_.write_out_directory());
  files_.power_cut();
  EXPECT_FALSE(files_.exists("fresh"));
  EXPECT_EQ(text_of(record_of("data")), files_.get("moved"));
}

TEST_F(MemoryFileServicesPowerCut, OpenIdsAreForgotten) {
  FileId in = 0;
  ASSERT_EQ(HostResult::ok, files_.open_existing("update", in));
  files_.power_cut();
  Record out = record_of("");
  std::size_t got = 0;
  // After a cut, names and data may survive but ids do not. A file has to be opened again.
  EXPECT_NE(HostResult::ok, files_.read_record(in, 0, out, got));
}

TEST(MemoryFileServices, ForgetOpenFilesWritesNothingOut) {
  MemoryFileServices files;
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files.create_empty("f", id));
  ASSERT_EQ(HostResult::ok, files.write_record(id, 0, record_of("a")));
  // Makes the name durable, so that the last check finds an empty file and not an absent one.
  ASSERT_EQ(HostResult::ok, files.write_out_directory());
  files.forget_open_files();
  EXPECT_NE(HostResult::ok, files.write_out(id));
  // The record is still visible, because forgetting the ids discards no data. Only the power cut
  // below does, as the record was never written out.
  EXPECT_EQ(text_of(record_of("a")), files.get("f"));
  files.power_cut();
  EXPECT_EQ("", files.get("f"));
}

}  // namespace
}  // namespace dictmerge::host
