#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/channels.h"
#include "host/file_services.h"

namespace dictmerge {

// The temporary files of a sort that does not fit in memory are named
// kRunNamePrefix and a number from 0 up, in the current directory. The
// names belong to the program: one left by a command that was stopped is
// removed by the next --make-update, under the directory's lock.
inline constexpr char kRunNamePrefix[] = "dictiona.tmp.";
// The most runs one sort writes; a number past it is never used.
inline constexpr std::size_t kMostRuns = 4096;

std::string run_name(std::size_t number);

// What a word of a run stands for: a word of the lists, a word of the
// update that was there, or both.
inline constexpr std::uint8_t kListedWord = 1;
inline constexpr std::uint8_t kKeptWord = 2;

// Removes the run files that a stopped command left: numbers 0 up, until
// one is not there. A run file that cannot be removed is passed over; the
// create of that name then fails. Never raises.
void remove_leftover_runs(host::FileServices& files);

// The directory's lock for a command that sorts lists, taken at most once:
// `locked` keeps the answer. Once it is taken, the run files that a
// stopped command left go. What the lock has to say goes to `err`. True
// while it is held.
bool take_lists_lock(host::FileServices& files, std::optional<bool>& locked,
                     std::string& err);

// Writes one run: each word as a byte of its length, a byte of its flags
// and its bytes, packed into 128-byte records, the last one filled with
// zeros. The file is made new, readable only by this process. Failures
// raise through `channels`, with a note naming the file: 67 and 70-72 from
// the create, 61, 57, 67 and 70-72 from a write or the close.
class RunWriter {
 public:
  RunWriter(Channels& channels, std::string name);
  // Closes the file of a run that was not finished.
  ~RunWriter();
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // Appends a word of 1 to 255 bytes with its flags.
  void put(std::string_view word, std::uint8_t flags);
  // Writes the last record and closes the file.
  void finish();
  std::uint64_t words() const { return words_; }

 private:
  void put_bytes(const std::uint8_t* bytes, std::size_t n);

  Channels& channels_;
  std::string name_;
  host::FileId file_ = -1;
  host::Record record_{};
  std::size_t fill_ = 0;
  std::uint32_t next_ = 0;
  std::uint64_t words_ = 0;
};

// Reads back the words of a run that RunWriter wrote, `words` of them.
// Failures raise through `channels`: 53 and 70-72 from the open, 70-72 from
// a read.
class RunReader {
 public:
  RunReader(Channels& channels, std::string name, std::uint64_t words);
  // Closes the file where close did not.
  ~RunReader();
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  // Moves to the next word: false after the last one.
  bool next();
  // The word under way: valid until the next call of next; 16 bytes may
  // be read from its start.
  std::string_view word() const { return word_; }
  std::uint8_t flags() const { return flags_; }
  // Closes the file, which is read no more.
  void close();

 private:
  // At least n bytes of the run from pos_ on in the window, as far as the
  // file has them.
  void want(std::size_t n);

  static constexpr std::size_t kWindowRecords = 64;
  static constexpr std::size_t kSlack = 16;

  Channels& channels_;
  std::string name_;
  host::FileId file_ = -1;
  std::uint64_t left_;
  std::vector<std::uint8_t> window_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint32_t next_record_ = 0;
  bool file_ended_ = false;
  std::string_view word_;
  std::uint8_t flags_ = 0;
};

}  // namespace dictmerge
