#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "host/file_services.h"

// What the tests of the platform's file services share: bytes that show a
// record out of place, files made and read beside the services, and a
// fresh directory for each test.
namespace dictmerge::host {

// The bytes the buffered services read ahead at a time.
inline constexpr std::size_t kReadAhead = 64 * 1024;

// Bytes that differ from record to record and within one, so that a record
// read or written at the wrong place shows.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + i / kRecordSize * 7 + seed) % 251);
  }
  return bytes;
}

inline Record record_at(const std::string& bytes, std::size_t k) {
  Record record{};
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    record[i] = static_cast<std::uint8_t>(bytes[k * kRecordSize + i]);
  }
  return record;
}

inline std::string text_of(const Record& record, std::size_t size) {
  return std::string(record.begin(),
                     record.begin() + static_cast<std::ptrdiff_t>(size));
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Empties the current directory.
inline void clear_directory() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::filesystem::remove_all(entry.path());
  }
}

// Each test runs in a fresh, empty directory of its own, which is the
// current directory while the services exist.
class FileServicesDirectory : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string name =
        (std::filesystem::temp_directory_path() / "dictmerge-host-XXXXXX")
            .string();
    ASSERT_NE(nullptr, ::mkdtemp(name.data()));
    directory_ = name;
    std::filesystem::current_path(directory_);
    files_ = make_system_file_services();
  }
  void TearDown() override {
    files_.reset();
    if (directory_.empty()) {
      return;  // skipped before it was made
    }
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

  // Reads the file through the services, record by record, until a record
  // brings nothing; checks each count.
  std::string read_all(FileId id) {
    std::string bytes;
    Record out{};
    for (std::uint32_t k = 0;; ++k) {
      std::size_t got = 0;
      EXPECT_EQ(HostResult::ok, files_->read_record(id, k, out, got));
      if (got == 0) {
        return bytes;
      }
      bytes += text_of(out, got);
      if (got < kRecordSize) {
        EXPECT_EQ(HostResult::ok, files_->read_record(id, k + 1, out, got));
        EXPECT_EQ(0u, got) << "after a short record";
        return bytes;
      }
    }
  }

  std::filesystem::path previous_;
  std::filesystem::path directory_;
  std::unique_ptr<FileServices> files_;
};

}  // namespace dictmerge::host
