#include "check/check_lanes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "files/channels.h"
#include "files/prefix_key.h"
#include "files/word.h"
#include "files/word_source.h"

namespace dictmerge {

namespace {

// The bytes a part reader asks for at a time.
constexpr std::size_t kChunk = std::size_t{128} << 10;
// Fewer bytes than this at hand may not hold the next whole plain line.
constexpr std::size_t kLineRoom = kLongestPlainLine + 2 + 1;
// The bytes read around a cut to place it.
constexpr std::size_t kCutWindow = 1024;
// The lines a dictionary cut may move on to pass words equal to the one
// before.
constexpr int kCutTries = 8;

// A part of one file: bytes [from, to), or from `from` to the file's end
// (`to_end`), where the last plain line must be followed by an end mark and
// end marks alone up to the end of the file, within the mark's record.
struct Part {
  host::FileId file = -1;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool to_end = false;
  std::uint64_t size = 0;  // the file's
};

// The plain lines of a part, one after another, read 128 KiB at a time:
// the current word and the one before it, views valid until the next call.
class PartReader {
 public:
  PartReader(host::FileServices& files, const Part& part,
             const std::atomic<bool>& given_up)
      : files_(files),
        part_(part),
        given_up_(given_up),
        buffer_(kChunk + kPlainLineRoom),
        offset_(part.from),
        end_(part.to_end ? part.size : part.to) {}

  // The next word; false at the part's end and at anything that is not a
  // plain line, where fine() tells which.
  bool next() {
    previous_ = current_;
    previous_key_ = key_;
    if (have_ - at_ < kLineRoom && offset_ + have_ < end_ && !refill()) {
      return false;
    }
    const std::uint8_t* const p = buffer_.data() + at_;
    const std::size_t size =
        at_ < have_ ? plain_line_at(p, p + (have_ - at_) + kPlainLineRoom) : 0;
    if (size == 0) {
      fine_ = part_.to_end ? closed_by_mark() : at_ == have_;
      return false;
    }
    current_ = {reinterpret_cast<const char*>(p), size};
    key_ = prefix_key(current_);
    at_ += size + 2;
    return true;
  }

  std::string_view word() const { return current_; }
  std::string_view previous() const { return previous_; }
  // The prefix keys of both, which decide most orders alone.
  std::uint64_t key() const { return key_; }
  std::uint64_t previous_key() const { return previous_key_; }
  bool fine() const { return fine_; }

 private:
  // Moves the bytes not yet taken to the front and reads on behind them;
  // the end marks after them give plain_line_at its room. The word before
  // is kept aside, as its bytes go.
  bool refill() {
    if (given_up_.load(std::memory_order_relaxed)) {
      return false;
    }
    kept_.assign(current_);
    current_ = kept_.view();
    previous_ = current_;
    const std::size_t rest = have_ - at_;
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(have_),
              buffer_.begin());
    offset_ += at_;
    at_ = 0;
    have_ = rest;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk - rest, end_ - (offset_ + rest)));
    while (have_ < rest + want) {
      std::size_t got = 0;
      const host::HostResult result = files_.read_at(
          part_.file, offset_ + have_,
          std::span<std::uint8_t>(buffer_.data() + have_, rest + want - have_),
          got);
      if (result != host::HostResult::ok || got == 0) {
        return false;
      }
      have_ += got;
    }
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(have_),
              buffer_.end(), kEndMark);
    return true;
  }

  // An end mark where the lines stop, the end of the file within its record,
  // and after it filler alone: end marks, and in a whole last record NULs or
  // the bytes of the record before at those places.
  bool closed_by_mark() const {
    const std::uint64_t mark = offset_ + at_;
    if (mark >= part_.size || offset_ + have_ != part_.size ||
        part_.size > (mark / kRecordSize + 1) * kRecordSize ||
        buffer_[at_] != kEndMark) {
      return false;
    }
    const auto after = std::span<const std::uint8_t>(buffer_).subspan(
        at_ + 1, have_ - at_ - 1);
    const auto filled_with = [&](const std::uint8_t* filler) {
      for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != kEndMark &&
            (filler == nullptr || after[i] != filler[i])) {
          return false;
        }
      }
      return true;
    };
    if (part_.size % kRecordSize != 0) {
      return filled_with(nullptr);
    }
    const host::Record nuls{};
    if (filled_with(nuls.data())) {
      return true;
    }
    const std::uint64_t record = mark / kRecordSize;
    if (record == 0) {
      return false;
    }
    host::Record before{};
    std::size_t got = 0;
    if (files_.read_at(part_.file, (record - 1) * kRecordSize, before, got) !=
            host::HostResult::ok ||
        got != kRecordSize) {
      return false;
    }
    return filled_with(before.data() + mark % kRecordSize + 1);
  }

  host::FileServices& files_;
  Part part_;
  const std::atomic<bool>& given_up_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_;  // the file's byte at buffer_[0]
  std::uint64_t end_;
  std::size_t at_ = 0;
  std::size_t have_ = 0;
  std::string_view current_;
  std::string_view previous_;
  std::uint64_t key_ = 0;
  std::uint64_t previous_key_ = 0;
  Word kept_;
  bool fine_ = false;
};

// The words of one file's part, as the join needs them: counts, the lines
// within the part, and its first and last words.
struct PartTally {
  std::uint64_t words = 0;
  std::uint64_t repeats = 0;
  std::uint64_t first_repeat_line = 0;  // within the part, from 1
  Word first;
  Word last;
};

// One lane: the dictionary's part merged with the update's, as the check
// in one lane meets their words, each file's words checked in order.
struct Lane {
  Part dictionary;
  Part update;
  PartTally dictionary_tally;
  PartTally update_tally;
  std::uint64_t in_both = 0;
  bool fine = false;

  void run(host::FileServices& files, std::atomic<bool>& given_up) {
    fine = merge(files, given_up);
    if (!fine) {
      given_up.store(true, std::memory_order_relaxed);
    }
  }

 private:
  // Takes the reader's word into the tally; false when it is out of order.
  static bool take(const PartReader& reader, PartTally& tally) {
    const std::string_view word = reader.word();
    if (tally.words == 0) {
      tally.first.assign(word);
    } else if (reader.key() <= reader.previous_key()) [[unlikely]] {
      const std::string_view before = reader.previous();
      const int order =
          compare_texts(word.data(), word.size(), before.data(), before.size());
      if (order < 0) {
        return false;
      }
      if (order == 0 && tally.repeats++ == 0) {
        tally.first_repeat_line = tally.words + 1;
      }
    }
    ++tally.words;
    return true;
  }

  // Reads both parts, each dictionary word placed among the update's as the
  // merge places it; false when a part is not clean.
  bool merge(host::FileServices& files, const std::atomic<bool>& given_up) {
    PartReader dict(files, dictionary, given_up);
    std::optional<PartReader> upd;
    bool more_update = false;
    if (update.file >= 0) {
      upd.emplace(files, update, given_up);
      more_update = upd->next();
      if (more_update && !take(*upd, update_tally)) {
        return false;
      }
    }
    while (dict.next()) {
      if (!take(dict, dictionary_tally)) {
        return false;
      }
      const std::string_view d = dict.word();
      const std::uint64_t d_key = dict.key();
      while (more_update) {
        const std::uint64_t u_key = upd->key();
        if (u_key > d_key) {
          break;
        }
        const std::string_view u = upd->word();
        const int order = u_key < d_key ? -1
                                        : compare_texts(u.data(), u.size(),
                                                        d.data(), d.size());
        if (order > 0) {
          break;
        }
        if (order == 0) {
          ++in_both;
        }
        more_update = upd->next();
        if (more_update && !take(*upd, update_tally)) {
          return false;
        }
        if (order == 0) {
          break;
        }
      }
    }
    if (!dict.fine()) {
      return false;
    }
    dictionary_tally.last.assign(dict.previous());
    if (upd) {
      while (more_update) {
        more_update = upd->next();
        if (more_update && !take(*upd, update_tally)) {
          return false;
        }
      }
      if (!upd->fine()) {
        return false;
      }
      update_tally.last.assign(upd->previous());
    }
    return true;
  }
};

// The bytes of a file from `offset` on, up to kCutWindow, with room after
// them for compare_texts; false when the read fails.
bool read_window(host::FileServices& files, host::FileId file,
                 std::uint64_t offset, std::vector<std::uint8_t>& window,
                 std::size_t& got) {
  window.assign(kCutWindow + 16, 0);
  got = 0;
  return files.read_at(file, offset,
                       std::span<std::uint8_t>(window.data(), kCutWindow),
                       got) == host::HostResult::ok;
}

// The bytes of the line that starts at window[start] up to its first
// control byte, or nothing when none comes within the window.
std::optional<std::string_view> line_word(
    const std::vector<std::uint8_t>& window, std::size_t start,
    std::size_t got) {
  for (std::size_t i = start; i < got; ++i) {
    if (window[i] < 0x20) {
      return std::string_view(reinterpret_cast<const char*>(&window[start]),
                              i - start);
    }
  }
  return std::nullopt;
}

// A dictionary cut near byte `share`: the first line start at or after it
// whose word differs from the line's before; nothing where it cannot be
// placed within the bytes around it.
std::optional<std::uint64_t> dictionary_cut(host::FileServices& files,
                                            host::FileId file,
                                            std::uint64_t share, Word& key) {
  const std::uint64_t base =
      share > kCutWindow / 2 ? share - kCutWindow / 2 : 0;
  std::vector<std::uint8_t> window;
  std::size_t got = 0;
  if (!read_window(files, file, base, window, got)) {
    return std::nullopt;
  }
  auto start = static_cast<std::size_t>(share - base);
  while (start < got && (start == 0 || window[start - 1] != '\n')) {
    ++start;
  }
  for (int tries = 0; tries < kCutTries && start < got; ++tries) {
    std::size_t before = start - 1;
    while (before > 0 && window[before - 1] != '\n') {
      --before;
    }
    const auto word = line_word(window, start, got);
    const auto previous = line_word(window, before, got);
    if ((before == 0 && base > 0) || !word || !previous ||
        word->size() > Word::kMaxLength || window[start] == kEndMark) {
      return std::nullopt;
    }
    if (*word != *previous) {
      key.assign(*word);
      return base + start;
    }
    start += word->size();
    while (start < got && window[start - 1] != '\n') {
      ++start;
    }
  }
  return std::nullopt;
}

// The start of the first update line whose word is not below `key`, found
// by halving, with the end mark and the end of the file above every word;
// nothing where lines too long to see whole stand in the way.
std::optional<std::uint64_t> update_cut(host::FileServices& files,
                                        host::FileId file, std::uint64_t size,
                                        std::string_view key) {
  std::vector<std::uint8_t> window;
  // The line that starts at or after byte m, and whether its word is not
  // below the key.
  const auto line_at = [&](std::uint64_t m, std::uint64_t& line,
                           bool& not_below) {
    const std::uint64_t base = m > 0 ? m - 1 : 0;
    std::size_t got = 0;
    if (!read_window(files, file, base, window, got)) {
      return false;
    }
    std::size_t start = 0;
    if (m > 0) {
      while (start < got && window[start] != '\n') {
        ++start;
      }
      if (start == got) {
        line = size;
        not_below = true;
        return base + got == size;
      }
      ++start;
    }
    line = base + start;
    if (line >= size || window[start] == kEndMark) {
      not_below = true;
      return true;
    }
    const auto word = line_word(window, start, got);
    if (!word) {
      return false;
    }
    not_below =
        compare_texts(word->data(), word->size(), key.data(), key.size()) >= 0;
    return true;
  };
  std::uint64_t low = 0;
  std::uint64_t high = size;
  std::uint64_t line = 0;
  bool not_below = false;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (!line_at(mid, line, not_below)) {
      return std::nullopt;
    }
    if (not_below) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (!line_at(low, line, not_below)) {
    return std::nullopt;
  }
  return line;
}

// Adds a part's tally to the file's, after the parts before it; false when
// its first word is below the last word before it.
bool join(LanedFile& file, Word& last, const PartTally& part) {
  if (part.words == 0) {
    return true;
  }
  if (file.words > 0) {
    const int order = compare(part.first, last);
    if (order < 0) {
      return false;
    }
    if (order == 0 && file.repeats++ == 0) {
      file.first_repeat_line = file.words + 1;
    }
  }
  if (part.repeats > 0 && file.repeats == 0) {
    file.first_repeat_line = file.words + part.first_repeat_line;
  }
  file.repeats += part.repeats;
  file.words += part.words;
  last = part.last;
  return true;
}

}  // namespace

std::optional<LanedCheck> check_in_lanes(host::FileServices& files,
                                         host::FileId dictionary,
                                         host::FileId update, unsigned lanes,
                                         std::uint64_t least_bytes) {
  std::uint64_t dictionary_size = 0;
  std::uint64_t update_size = 0;
  if (lanes < 2 ||
      files.size_of(dictionary, dictionary_size) != host::HostResult::ok ||
      dictionary_size < least_bytes ||
      (update >= 0 &&
       files.size_of(update, update_size) != host::HostResult::ok)) {
    return std::nullopt;
  }
  // An empty update has no words: no part of it is read.
  const host::FileId update_file = update_size > 0 ? update : -1;

  std::vector<Lane> parts(1);
  parts[0].dictionary = {dictionary, 0, 0, false, dictionary_size};
  parts[0].update = {update_file, 0, 0, false, update_size};
  for (unsigned i = 1; i < lanes; ++i) {
    Word key;
    const auto cut =
        dictionary_cut(files, dictionary, dictionary_size * i / lanes, key);
    if (!cut || *cut <= parts.back().dictionary.from) {
      continue;
    }
    std::uint64_t update_at = 0;
    if (update_file >= 0) {
      const auto at = update_cut(files, update_file, update_size, key.view());
      if (!at || *at < parts.back().update.from) {
        return std::nullopt;
      }
      update_at = *at;
    }
    parts.back().dictionary.to = *cut;
    parts.back().update.to = update_at;
    Lane next;
    next.dictionary = {dictionary, *cut, 0, false, dictionary_size};
    next.update = {update_file, update_at, 0, false, update_size};
    parts.push_back(next);
  }
  if (parts.size() < 2) {
    return std::nullopt;
  }
  parts.back().dictionary.to_end = true;
  parts.back().update.to_end = true;

  std::atomic<bool> given_up{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    try {
      threads.emplace_back([&files, &given_up, lane = &parts[i]] {
        lane->run(files, given_up);
      });
    } catch (const std::system_error&) {
      given_up.store(true);
    }
  }
  parts[0].run(files, given_up);
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (given_up.load()) {
    return std::nullopt;
  }
  LanedCheck result;
  Word last_dictionary;
  Word last_update;
  for (const Lane& lane : parts) {
    if (!lane.fine ||
        !join(result.dictionary, last_dictionary, lane.dictionary_tally) ||
        !join(result.update, last_update, lane.update_tally)) {
      return std::nullopt;
    }
    result.in_both += lane.in_both;
  }
  return result;
}

}  // namespace dictmerge
