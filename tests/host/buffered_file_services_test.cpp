/*
 * Drives the buffered services against real files and compares what is read back, or what lands in
 * the file, with bytes the test generates. The base fixture supplies files_. The full-device
 * fixture lowers the process's file-size limit after creating its file, while the worker fixture
 * and the last test replace files_ with services that call a scripted or held sync function from
 * the background write-out. Those functions keep their state in static members shared between the
 * test and the worker thread, so a mutex guards it and ScriptedSync needs a reset before a new
 * script. A buffer holds 512 records of 128 bytes, hence indexes such as 511, 512 and 1024.
 */
#include "host/buffered_file_services.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/file_services.h"
#include "host/posix_system_files.h"
#include "support/file_services_directory.h"

namespace dictmerge::host {
namespace {

namespace fs = std::filesystem;

// The buffered layer over the POSIX system calls: read-ahead, gathered
// writes, the background write-out and the failures it holds. Each test
// runs in a fresh, empty directory of its own, the current directory while
// the services exist.
class BufferedFileServicesTest : public FileServicesDirectory {};

TEST_F(BufferedFileServicesTest, ReadsA130ByteFileAsAFullAndAShortRecord) {
  const std::string bytes = pattern(130);
  write_file("update", bytes);
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("update", id));

  // 130 bytes are one full record and 2 bytes of the next. Record 2 would start at 256, past the
  // end, which is a successful read of nothing and not an error. Records 1 and 0 come again last,
  // to show that reads past the end leave the id usable.
  const struct {
    std::uint32_t k;
    std::size_t got;
  } cases[] = {{0, 128}, {1, 2}, {2, 0}, {0xFFFFFFFFu, 0}, {1, 2}, {0, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.k);
    Record out;
    // A filler the call must not touch: the loop below looks for 0xEE in the bytes from got to the
    // end of the record.
    out.fill(0xEE);
    std::size_t got = 99;
    ASSERT_EQ(HostResult::ok, files_->read_record(id, c.k, out, got));
    ASSERT_EQ(c.got, got);
    // substr throws when it starts past the end of the string, so the start is held to 130. For
    // record 2 that turns 256 into 130 and gives an empty string.
    EXPECT_EQ(bytes.substr(std::min<std::size_t>(c.k * 128ull, 130), got),
              text_of(out, got));
    for (std::size_t i = got; i < kRecordSize; ++i) {
      ASSERT_EQ(0xEE, out[i]) << "byte " << i << " was changed";
    }
  }
  EXPECT_EQ(HostResult::ok, files_->close(id));
}

TEST_F(BufferedFileServicesTest, ReadsEveryByteAcrossReadAheadBoundaries) {
  // The file ends just before, on and just after the edge of one read-ahead, then one whole record
  // past it, then a record and 72 bytes past it. The last size needs three full read-aheads and a
  // tail of 77 bytes.
  const std::size_t sizes[] = {0,
                               1,
                               kReadAhead - 1,
                               kReadAhead,
                               kReadAhead + 1,
                               kReadAhead + kRecordSize,
                               kReadAhead + 200,
                               3 * kReadAhead + 77};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string bytes = pattern(size, static_cast<unsigned>(size));
    write_file("dictiona", bytes);
    FileId id = 0;
    ASSERT_EQ(HostResult::ok, files_->open_existing("dictiona", id));
    EXPECT_EQ(bytes, read_all(id));
    EXPECT_EQ(HostResult::ok, files_->close(id));
  }
}

TEST_F(BufferedFileServicesTest, ReadsRecordsInAnyOrder) {
  const std::string bytes = pattern(2 * kReadAhead + 300);
  write_file("f", bytes);
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", id));
  // The file has 1024 records in two buffers' worth and 300 bytes more: records 1024 and 1025 are
  // whole, and 1026 has 44 bytes. The order jumps back and forth, so a buffer filled for one
  // record often cannot serve the next.
  const std::uint32_t order[] = {600, 0, 511, 512, 1025, 1026, 1024, 3, 1023};
  for (std::uint32_t k : order) {
    SCOPED_TRACE(testing::Message() << "record " << k);
    Record out{};
    std::size_t got = 0;
    ASSERT_EQ(HostResult::ok, files_->read_record(id, k, out, got));
    const std::size_t start = k * kRecordSize;
    // The subtraction cannot wrap, since the highest record asked for, 1026, starts at 131328 in a
    // file of 131372 bytes.
    const std::size_t expected = std::min(kRecordSize, bytes.size() - start);
    ASSERT_EQ(expected, got);
    EXPECT_EQ(bytes.substr(start, got), text_of(out, got));
  }
}

TEST_F(BufferedFileServicesTest, SameFileOpenTwiceKeepsTwoPositions) {
  const std::string bytes = pattern(kReadAhead + 1000);
  write_file("f", bytes);
  FileId one = 0;
  FileId two = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", one));
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", two));
  EXPECT_NE(one, two);
  Record out{};
  std::size_t got = 0;
  // Record 520 would start at byte 66560, while the file has 66536, so this leaves the first id
  // past the end. The read through the second id must still begin at byte 0.
  ASSERT_EQ(HostResult::ok, files_->read_record(one, 520, out, got));
  ASSERT_EQ(HostResult::ok, files_->read_record(two, 0, out, got));
  EXPECT_EQ(bytes.substr(0, 128), text_of(out, got));
  EXPECT_EQ(bytes, read_all(one));
  EXPECT_EQ(HostResult::ok, files_->close(one));
  // The first id is closed by now, and that must not disturb the second one on the same file.
  EXPECT_EQ(bytes, read_all(two));
}

TEST_F(BufferedFileServicesTest, RecordsAtHandAreTheWholeRecordsReadAhead) {
  // Only compared with the read column. The same value in the k column is an ordinary, very high
  // record number.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no record read
  // A read-ahead starts at the record asked for and not at a multiple of 512. After a read of 600
  // the buffer therefore holds 600 to 999, 400 records cut off by the end of the file, and 599 is
  // not in it. In the 1000-byte file 7 records take 896 bytes, and the remaining 104 are never
  // given. In the last case the buffer holds nothing but 64 bytes, which is no whole record.
  const struct {
    const char* name;
    std::size_t size;     // of the file
    std::uint32_t read;   // the record read_record reads first
    std::uint32_t k;      // records_at_hand from here
    std::size_t records;  // whole records given
  } cases[] = {
      {"before any read", 1000 * kRecordSize, kNone, 0, 0},
      {"after record 0", 1000 * kRecordSize, 0, 0, 512},
      {"from inside the buffer", 1000 * kRecordSize, 0, 100, 412},
      {"the buffer's last record", 1000 * kRecordSize, 0, 511, 1},
      {"just beyond the buffer", 1000 * kRecordSize, 0, 512, 0},
      {"far beyond", 1000 * kRecordSize, 0, 0xFFFFFFFFu, 0},
      {"read ahead from record 600", 1000 * kRecordSize, 600, 600, 400},
      {"before the buffer's start", 1000 * kRecordSize, 600, 599, 0},
      {"record 0 after a read from 600", 1000 * kRecordSize, 600, 0, 0},
      {"the file's last record", 1000 * kRecordSize, 600, 999, 1},
      {"the file's end", 1000 * kRecordSize, 600, 1000, 0},
      {"a partial tail is left out", 1000, 0, 0, 7},
      {"the last whole record", 1000, 0, 6, 1},
      {"only the partial tail", 1000, 0, 7, 0},
      {"a file shorter than a record", 100, 0, 0, 0},
      {"an empty file", 0, 0, 0, 0},
      {"a tail of 64 bytes read ahead alone", kReadAhead + 64, 512, 512, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = pattern(c.size, static_cast<unsigned>(c.k));
    write_file("f", bytes);
    FileId id = 0;
    ASSERT_EQ(HostResult::ok, files_->open_existing("f", id));
    if (c.read != kNone) {
      Record out{};
      std::size_t got = 0;
      ASSERT_EQ(HostResult::ok, files_->read_record(id, c.read, out, got));
    }
    // A span owns nothing, so its bytes are compared before the close below.
    const std::span<const std::uint8_t> at_hand =
        files_->records_at_hand(id, c.k);
    ASSERT_EQ(c.records * kRecordSize, at_hand.size());
    // The start is held to the file's size, because the far cases would otherwise make substr
    // throw.
    EXPECT_EQ(bytes.substr(std::min<std::size_t>(c.k * kRecordSize, c.size),
                           at_hand.size()),
              std::string(at_hand.begin(), at_hand.end()));
    EXPECT_EQ(HostResult::ok, files_->close(id));
  }
}

TEST_F(BufferedFileServicesTest, NoRecordsAtHandForOtherIds) {
  const std::string bytes = pattern(20 * kRecordSize);
  write_file("f", bytes);
  FileId one = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", one));
  Record out{};
  std::size_t got = 0;
  ASSERT_EQ(HostResult::ok, files_->read_record(one, 0, out, got));
  // All 20 records fit one read-ahead, so the first id gives them as long as it is the only one on
  // the file. This is the baseline for the refusals that follow.
  ASSERT_EQ(20 * kRecordSize, files_->records_at_hand(one, 0).size());

  // The same file open under a second id: neither gives its buffer, which
  // the other id's transfers could leave stale.
  FileId two = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", two));
  ASSERT_EQ(HostResult::ok, files_->read_record(two, 0, out, got));
  EXPECT_TRUE(files_->records_at_hand(one, 0).empty());
  EXPECT_TRUE(files_->records_at_hand(two, 0).empty());
  // A fresh read through the first id does not bring its records back while the second id is open.
  ASSERT_EQ(HostResult::ok, files_->read_record(one, 1, out, got));
  EXPECT_TRUE(files_->records_at_hand(one, 1).empty());

  // An output file, even with records waiting in its buffer; a closed id
  // and ids never given.
  FileId output = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("g", output));
  for (std::uint32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(HostResult::ok,
              files_->write_record(output, k, record_at(bytes, k)));
  }
  EXPECT_TRUE(files_->records_at_hand(output, 0).empty());
  ASSERT_EQ(HostResult::ok, files_->close(two));
  EXPECT_TRUE(files_->records_at_hand(two, 0).empty());
  EXPECT_TRUE(files_->records_at_hand(0, 0).empty());
  EXPECT_TRUE(files_->records_at_hand(99, 0).empty());
  EXPECT_EQ(HostResult::ok, files_->close(output));
  EXPECT_EQ(HostResult::ok, files_->close(one));
}

// Applies record writes to a byte string, one record at a time: the file
// that one write per record would leave.
struct RecordModel {
  std::string bytes;
  // Writing past the end fills the gap with zeros: record 3 written to an empty string grows it to
  // 512 bytes, of which the first 384 stay zero.
  void write(std::uint32_t k, const Record& record) {
    const std::size_t offset = k * kRecordSize;
    // The string only ever grows, so rewriting an early record keeps the later ones.
    if (bytes.size() < offset + kRecordSize) {
      bytes.resize(offset + kRecordSize, '\0');
    }
    bytes.replace(offset, kRecordSize, text_of(record, kRecordSize));
  }
};

TEST_F(BufferedFileServicesTest,
       GatheredWritesLeaveTheBytesOfOneWritePerRecord) {
  // 1100 records are two full buffers and 76 records that are left for the close.
  std::vector<std::uint32_t> sequential;
  for (std::uint32_t k = 0; k < 1100; ++k) {
    sequential.push_back(k);
  }
  const struct {
    const char* name;
    std::vector<std::uint32_t> order;
  } cases[] = {
      {"one record", {0}},
      {"a buffer's worth", std::vector<std::uint32_t>(
                               sequential.begin(), sequential.begin() + 512)},
      {"one more than a buffer",
       std::vector<std::uint32_t>(sequential.begin(),
                                  sequential.begin() + 513)},
      {"over two buffers", sequential},
      {"gap at the start", {3, 4, 5}},
      {"rewrites and gaps", {0, 1, 2, 3, 4, 2, 9, 10, 1, 700, 701, 5, 6}},
      {"backwards", {5, 4, 3, 2, 1, 0}},
      {"rewrite across a full buffer",
       [] {
         // Records 100 and 511 belong to the buffer that went out when 511 filled it, and 512 to
         // the next one. 100 does not follow 599 and so breaks the sequence, while 511 and 512
         // form a new run across the old buffer edge.
         std::vector<std::uint32_t> v;
         for (std::uint32_t k = 0; k < 600; ++k) {
           v.push_back(k);
         }
         v.push_back(100);
         v.push_back(511);
         v.push_back(512);
         return v;
       }()},
  };
  const std::string source = pattern(4000 * kRecordSize, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordModel model;
    // create_empty is meant to start from a free name. In the first case there is nothing to
    // remove, which fs::remove reports by its return value without throwing.
    fs::remove("dictiona");  // the file of the case before
    FileId id = 0;
    ASSERT_EQ(HostResult::ok, files_->create_empty("dictiona", id));
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      // The data is picked by the position of the write and not by the record number, so a rewrite
      // takes other bytes than the first write did. In "rewrites and gaps" record 2 gets source
      // record 2 at first and source record 5 later, and the later one must win.
      const Record record = record_at(source, i % 4000);
      model.write(c.order[i], record);
      ASSERT_EQ(HostResult::ok, files_->write_record(id, c.order[i], record));
    }
    // The records still in the buffer reach the file only here, so the file cannot be compared
    // earlier.
    ASSERT_EQ(HostResult::ok, files_->close(id));
    EXPECT_EQ(model.bytes, read_file("dictiona"));
  }
}

TEST_F(BufferedFileServicesTest, RecordWritesAreGatheredUntilWriteOutOrClose) {
  const std::string source = pattern(600 * kRecordSize);
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("f", id));
  for (std::uint32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(HostResult::ok,
              files_->write_record(id, k, record_at(source, k)));
  }
  // The writes have succeeded, yet nothing has reached the file. A successful write_record only
  // means that the record was taken.
  EXPECT_EQ("", read_file("f"));
  ASSERT_EQ(HostResult::ok, files_->write_out(id));
  EXPECT_EQ(source.substr(0, 3 * kRecordSize), read_file("f"));

  // The write-out emptied the buffer, so the next one begins at record 3 and is full with record
  // 514, not 511. The 85 records from 515 to 599 wait for the close.
  for (std::uint32_t k = 3; k < 600; ++k) {
    ASSERT_EQ(HostResult::ok,
              files_->write_record(id, k, record_at(source, k)));
  }
  // 3 + 512 records fill a buffer, which goes out at once.
  EXPECT_EQ(source.substr(0, 515 * kRecordSize), read_file("f"));
  ASSERT_EQ(HostResult::ok, files_->close(id));
  EXPECT_EQ(source, read_file("f"));
}

TEST_F(BufferedFileServicesTest, RecordsAreReadFromOneReadAhead) {
  const std::string bytes = pattern(1000);
  write_file("f", bytes);
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", id));
  Record out{};
  std::size_t got = 0;
  ASSERT_EQ(HostResult::ok, files_->read_record(id, 0, out, got));
  write_file("f", std::string(1000, 'x'));  // behind the services' back
  // The old bytes come back, which proves that record 1 was served from the buffer filled for
  // record 0 and not by a second read of the file.
  ASSERT_EQ(HostResult::ok, files_->read_record(id, 1, out, got));
  EXPECT_EQ(bytes.substr(128, 128), text_of(out, got));
}

TEST_F(BufferedFileServicesTest, ReaderOfAFileBeingWrittenSeesEachRecord) {
  const std::string source = pattern(10 * kRecordSize);
  FileId writer = 0;
  FileId reader = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("f", writer));
  ASSERT_EQ(HostResult::ok,
            files_->write_record(writer, 0, record_at(source, 0)));
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", reader));
  Record out{};
  std::size_t got = 0;
  // The writer has neither written out nor closed, so the record it still gathers has to be made
  // visible to a reader of the same file.
  ASSERT_EQ(HostResult::ok, files_->read_record(reader, 0, out, got));
  EXPECT_EQ(source.substr(0, 128), text_of(out, got));
  // The end of the file seen here must not stick: the loop below reads record 1 again after it has
  // been written and expects all of it.
  ASSERT_EQ(HostResult::ok, files_->read_record(reader, 1, out, got));
  EXPECT_EQ(0u, got);
  for (std::uint32_t k = 1; k < 10; ++k) {
    SCOPED_TRACE(testing::Message() << "record " << k);
    ASSERT_EQ(HostResult::ok,
              files_->write_record(writer, k, record_at(source, k)));
    ASSERT_EQ(HostResult::ok, files_->read_record(reader, k, out, got));
    ASSERT_EQ(kRecordSize, got);
    EXPECT_EQ(source.substr(k * kRecordSize, 128), text_of(out, got));
  }
  // The reader holds records 0 to 9 now; a rewrite of one of them shows.
  ASSERT_EQ(HostResult::ok, files_->read_record(reader, 0, out, got));
  ASSERT_EQ(HostResult::ok,
            files_->write_record(writer, 5, record_at(source, 0)));
  ASSERT_EQ(HostResult::ok, files_->read_record(reader, 5, out, got));
  EXPECT_EQ(source.substr(0, 128), text_of(out, got));
  EXPECT_EQ(HostResult::ok, files_->close(writer));
  EXPECT_EQ(HostResult::ok, files_->close(reader));
}

TEST_F(BufferedFileServicesTest, UnknownIdsAndWrongDirectionsFail) {
  write_file("in", pattern(200));
  FileId in = 0;
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("in", in));
  ASSERT_EQ(HostResult::ok, files_->create_empty("out", out));
  Record record{};
  std::size_t got = 0;
  // An id has one direction: opened files only read, created files only write. The other direction
  // answers media_error, as does an id that was closed.
  EXPECT_EQ(HostResult::media_error, files_->write_record(in, 0, record));
  EXPECT_EQ(HostResult::media_error, files_->read_record(out, 0, record, got));
  ASSERT_EQ(HostResult::ok, files_->close(in));
  EXPECT_EQ(HostResult::media_error, files_->close(in));
  EXPECT_EQ(HostResult::media_error, files_->read_record(in, 0, record, got));
  EXPECT_EQ(HostResult::media_error, files_->write_out(in));
  // The refused write_record must not have changed the input file.
  EXPECT_EQ(pattern(200), read_file("in"));
}

TEST_F(BufferedFileServicesTest, DestroyingTheServicesWritesNothingMore) {
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("f", id));
  ASSERT_EQ(HostResult::ok,
            files_->write_record(id, 0, record_at(pattern(128), 0)));
  // Destruction drops gathered records without writing them or reporting anything, so a caller
  // that wants them kept has to write out or close first. files_ is null from here on.
  files_.reset();
  EXPECT_EQ("", read_file("f"));
}

// A file-size limit of 0 makes every write refuse for want of space (EFBIG),
// which stands in for a full disk.
class BufferedFileServicesFullDevice : public BufferedFileServicesTest {
 protected:
  void SetUp() override {
    BufferedFileServicesTest::SetUp();
    // Created before the limit is set, so that a failure in the tests comes from writing and not
    // from the setup.
    ASSERT_EQ(HostResult::ok, files_->create_empty("full", id_));
    // SIGXFSZ ends the process by default. Ignored, it lets the write return EFBIG, which the
    // services can report.
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &previous_limit_));
    // Only the soft limit is lowered. The hard limit keeps its value, so TearDown may raise the
    // soft one again without privileges.
    rlimit none = previous_limit_;
    none.rlim_cur = 0;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &none));
  }
  // Limit and signal handling belong to the whole process. Without being put back they would make
  // the writes of later tests fail too.
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::signal(SIGXFSZ, previous_signal_);
    BufferedFileServicesTest::TearDown();
  }
  FileId id_ = 0;
  rlimit previous_limit_{};
  sighandler_t previous_signal_ = SIG_DFL;
  // Exactly one buffer's worth, records 0 to 511.
  const std::string source_ = pattern(kReadAhead);
};

TEST_F(BufferedFileServicesFullDevice, GatheredRecordsReportTheFailureAtClose) {
  ASSERT_EQ(HostResult::ok,
            files_->write_record(id_, 0, record_at(source_, 0)));
  // The write above only filled the buffer, so the close makes the first real write and has to
  // carry its failure.
  EXPECT_EQ(HostResult::disk_full, files_->close(id_));
}

TEST_F(BufferedFileServicesFullDevice, WriteOutReportsTheFailureOnce) {
  ASSERT_EQ(HostResult::ok,
            files_->write_record(id_, 0, record_at(source_, 0)));
  EXPECT_EQ(HostResult::disk_full, files_->write_out(id_));
  // The failure was handed over by write_out and is not held for the close. A caller that ignores
  // the first answer gets no second one.
  EXPECT_EQ(HostResult::ok, files_->close(id_));
}

TEST_F(BufferedFileServicesFullDevice, TheRecordThatFillsTheBufferReportsIt) {
  // Writes records 0 to 510 and stops one short of a full buffer, so that the next record is the
  // one that sends it out.
  for (std::uint32_t k = 0; k + 1 < kReadAhead / kRecordSize; ++k) {
    ASSERT_EQ(HostResult::ok,
              files_->write_record(id_, k, record_at(source_, k)));
  }
  EXPECT_EQ(HostResult::disk_full,
            files_->write_record(id_, 511, record_at(source_, 511)));
  EXPECT_EQ(HostResult::ok, files_->close(id_));
}

TEST_F(BufferedFileServicesFullDevice, ARecordOutOfSequenceReportsIt) {
  ASSERT_EQ(HostResult::ok,
            files_->write_record(id_, 0, record_at(source_, 0)));
  // Record 7 does not follow record 0, so the gathered record 0 has to go out first. Its failure
  // is the answer to this call.
  EXPECT_EQ(HostResult::disk_full,
            files_->write_record(id_, 7, record_at(source_, 7)));
}

// Stands in for fdatasync in the background write-out: answers call i with
// script[i] as errno (the last entry from then on), where 0 is a real
// fdatasync, and lets a test wait for a number of calls.
struct ScriptedSync {
  // Guards script and calls, which the worker thread uses in sync while the test resets or reads
  // them.
  static inline std::mutex mutex;
  static inline std::condition_variable called;
  static inline std::vector<int> script;
  static inline std::size_t calls = 0;

  // The list must have at least one entry, since sync takes script.size() - 1 as its last index.
  static void reset(std::vector<int> errors) {
    std::lock_guard lock(mutex);
    script = std::move(errors);
    calls = 0;
  }
  static int sync(int fd) {
    int error = 0;
    {
      std::lock_guard lock(mutex);
      // With {0, ENOSPC}, call 0 gives 0, call 1 gives ENOSPC, and from call 2 on the index stays
      // at 1.
      error = script[std::min(calls, script.size() - 1)];
      // Counted before the real fdatasync runs, so a waiting test knows that the call has begun,
      // not that it has finished.
      ++calls;
    }
    called.notify_all();
    if (error == 0) {
      return ::fdatasync(fd);
    }
    // Set last, after the notification, so that nothing in between can overwrite it before the
    // caller looks.
    errno = error;
    return -1;
  }
  // False if the calls have not come within a time no run comes near.
  static bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, std::chrono::seconds(30),
                           [n] { return calls >= n; });
  }
  static std::size_t calls_made() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class BufferedFileServicesWorker : public BufferedFileServicesTest {
 protected:
  void SetUp() override {
    BufferedFileServicesTest::SetUp();
    // The script must be in place before the new services exist, as their worker may call sync as
    // soon as a buffer has gone out.
    ScriptedSync::reset({0});
    files_ = std::make_unique<BufferedFileServices>(
        make_posix_system_files(".", &ScriptedSync::sync));
  }
  // Writes records [from, to) of source_.
  void write_records(std::uint32_t from, std::uint32_t to) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (std::uint32_t k = from; k < to; ++k) {
      ASSERT_EQ(HostResult::ok,
                files_->write_record(id_, k, record_at(source_, k)));
    }
  }
  FileId id_ = 0;
  const std::string source_ = pattern(3000 * kRecordSize, 9);
};

TEST_F(BufferedFileServicesWorker, SyncsWhileRecordsComeAndKeepsTheBytes) {
  ASSERT_EQ(HostResult::ok, files_->create_empty("dictiona", id_));
  // Two full buffers go out, records 0 to 1023, and 176 records keep waiting.
  write_records(0, 1200);
  ASSERT_TRUE(ScriptedSync::wait_for_calls(2)) << "no background write-out";
  write_records(1200, 1700);
  ASSERT_EQ(HostResult::ok, files_->write_out(id_));
  EXPECT_EQ(source_.substr(0, 1700 * kRecordSize), read_file("dictiona"));

  // After the write-out, the next full transfer starts it again.
  const std::size_t before = ScriptedSync::calls_made();
  write_records(1700, 3000);
  ASSERT_TRUE(ScriptedSync::wait_for_calls(before + 1));
  ASSERT_EQ(HostResult::ok, files_->close(id_));
  EXPECT_EQ(source_, read_file("dictiona"));
}

TEST_F(BufferedFileServicesWorker, ReportsItsFailureOnceAtWriteOutOrClose) {
  // 600 records send out one full buffer and leave 88 waiting, yet the second script needs two
  // calls: the worker syncs again by itself after a success. It stops at the first error other
  // than EINTR, and EINVAL stops it without counting as a failure.
  const struct {
    const char* name;
    std::vector<int> script;
    bool write_out;  // else the close reports it
    HostResult expected;
    std::size_t calls;  // made before the worker stopped by itself
  } cases[] = {
      {"EIO at the write-out", {EIO}, true, HostResult::device_error, 1},
      {"ENOSPC at the close", {0, ENOSPC}, false, HostResult::disk_full, 2},
      {"EINTR is retried",
       {EINTR, EINTR, EIO},
       true,
       HostResult::device_error,
       3},
      {"EINVAL: nothing to write out", {EINVAL}, true, HostResult::ok, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSync::reset(c.script);
    fs::remove("dictiona");  // the file of the case before
    ASSERT_EQ(HostResult::ok, files_->create_empty("dictiona", id_));
    write_records(0, 600);
    // The worker must reach the failing entry first. An earlier write_out or close could end it
    // before the script has been played through.
    ASSERT_TRUE(ScriptedSync::wait_for_calls(c.calls));
    if (c.write_out) {
      EXPECT_EQ(c.expected, files_->write_out(id_));
      EXPECT_EQ(HostResult::ok, files_->close(id_));
    } else {
      EXPECT_EQ(c.expected, files_->close(id_));
    }
    // Holds after the write_out and the close as well, so neither of them leads to another call of
    // the scripted function.
    EXPECT_EQ(c.calls, ScriptedSync::calls_made()) << "synced after it stopped";
    // A failed sync does not take records out of the file: all 600 can be read back, including
    // those gathered after the full buffer.
    EXPECT_EQ(source_.substr(0, 600 * kRecordSize), read_file("dictiona"));
  }
}

// Stands in for fdatasync: the first call is held until the test lets it
// go, then fails with EIO.
struct HeldSync {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  // Neither flag is ever set back, so once released, later calls return EIO without waiting.
  static inline bool entered = false;
  static inline bool released = false;

  static int sync(int /*fd*/) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // The wait gives up the mutex while it blocks. Otherwise release could never take it to set
    // the flag.
    changed.wait(lock, [] { return released; });
    errno = EIO;
    return -1;
  }
  static bool wait_until_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [] { return entered; });
  }
  static void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST_F(BufferedFileServicesTest,
       ASyncUnderWayWhenTheWriteOutComesIsWaitedForAndReported) {
  files_ = std::make_unique<BufferedFileServices>(
      make_posix_system_files(".", &HeldSync::sync));
  FileId id = 0;
  const std::string source = pattern(600 * kRecordSize, 4);
  ASSERT_EQ(HostResult::ok, files_->create_empty("dictiona", id));
  for (std::uint32_t k = 0; k < 600; ++k) {
    ASSERT_EQ(HostResult::ok,
              files_->write_record(id, k, record_at(source, k)));
  }
  ASSERT_TRUE(HeldSync::wait_until_entered()) << "no background write-out";
  // The release needs a thread of its own, because write_out does not return before the held sync
  // does. The pause gives write_out time to get there; should it come later, it still has to
  // report the same failure.
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    HeldSync::release();
  });
  // The records still waiting go to the file meanwhile; the worker's
  // failure is the write-out's answer.
  EXPECT_EQ(HostResult::device_error, files_->write_out(id));
  // Destroying a thread that was not joined would end the program.
  releaser.join();
  EXPECT_EQ(HostResult::ok, files_->close(id));
  EXPECT_EQ(source, read_file("dictiona"));
}
}  // namespace
}  // namespace dictmerge::host
