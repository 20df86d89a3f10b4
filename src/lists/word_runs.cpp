/*
 * Sorts more words than may be held in memory by turning each full list into either a shorter list
 * or a sorted run file, then merging the runs with the list left in memory. Listed words come
 * first, start_kept_words switches to kept words, and finish sorts what remains. A Merge is built
 * only after that, since it reads the list by index in sorted order. While it lives it refers to
 * the list, the runs and the channels of its WordRuns.
 */
#include "lists/word_runs.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "files/word.h"

namespace dictmerge {

WordRuns::WordRuns(Channels& channels, std::size_t bound,
                   std::function<bool()> before_spill)
    : channels_(channels),
      bound_(bound),
      before_spill_(std::move(before_spill)) {
  // The third left over is room for compact, whose copy exists beside the old blocks. A bound of
  // 64 MiB gives a limit of 44739242 bytes.
  list_.set_limit(bound_ / 3 * 2);
}

void WordRuns::start_kept_words() {
  kept_phase_ = true;
  list_.start_kept_words();
}

void WordRuns::make_room(std::string_view word) {
  if (refused_) {
    return;
  }
  repeats_ += list_.sort_unique().repeats;
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    distinct += WordList::charge_of(list_.word(i).size());
  }
  // Kept words are told apart by where they lie, which a copy would lose.
  if (!kept_phase_ && distinct <= bound_ / 3) {
    list_.compact();
  } else {
    if (!asked_) {
      asked_ = true;
      refused_ = !before_spill_();
      if (refused_) {
        list_.clear();
        return;
      }
    }
    spill();
  }
  // This cannot be refused for the limit: a compacted list is charged at most half of it, and an
  // emptied one takes a first word of any size.
  [[maybe_unused]] const bool added = list_.add(word);
  assert(added);
}

void WordRuns::spill() {
  if (runs_.size() == kMostRuns) {
    throw std::bad_alloc();
  }
  // Recorded before the file is written, so that remove_runs also covers a run whose writing
  // raised.
  runs_.push_back({run_name(runs_.size()), 0});
  RunWriter writer(channels_, runs_.back().name);
  for (std::size_t i = 0; i < list_.size(); ++i) {
    writer.put(list_.word(i), flags_of(i));
  }
  writer.finish();
  runs_.back().words = writer.words();
  list_.clear();
  if (kept_phase_) {
    list_.start_kept_words();
  }
}

void WordRuns::finish() {
  repeats_ += list_.sort_unique().repeats;
}

void WordRuns::remove_runs() {
  while (!runs_.empty()) {
    channels_.files().remove(runs_.back().name);
    runs_.pop_back();
  }
}

namespace {

// The heap keeps the smallest word on top.
struct Later {
  template <typename Head>
  bool operator()(const Head& a, const Head& b) const {
    return compare_texts(a.word.data(), a.word.size(), b.word.data(),
                         b.word.size()) > 0;
  }
};

}  // namespace

WordRuns::Merge::Merge(WordRuns& runs) : runs_(runs) {
  readers_.reserve(runs_.runs_.size());
  for (const Run& run : runs_.runs_) {
    readers_.push_back(
        std::make_unique<RunReader>(runs_.channels_, run.name, run.words));
  }
  heap_.reserve(readers_.size() + 1);
  // The index one past the readers stands for the list in memory.
  for (std::size_t source = 0; source <= readers_.size(); ++source) {
    push_next(source);
  }
}

WordRuns::Merge::~Merge() = default;

void WordRuns::Merge::close() {
  for (const auto& reader : readers_) {
    reader->close();
  }
}

void WordRuns::Merge::push_next(std::size_t source) {
  Head head{{}, 0, source};
  if (source < readers_.size()) {
    RunReader& reader = *readers_[source];
    if (!reader.next()) {
      return;
    }
    head.word = reader.word();
    head.flags = reader.flags();
  } else {
    if (memory_next_ == runs_.list_.size()) {
      return;
    }
    head.word = runs_.list_.word(memory_next_);
    head.flags = runs_.flags_of(memory_next_);
    ++memory_next_;
  }
  heap_.push_back(head);
  std::push_heap(heap_.begin(), heap_.end(), Later{});
}

bool WordRuns::Merge::next() {
  if (heap_.empty()) {
    return false;
  }
  const std::string_view first = heap_.front().word;
  size_ = first.size();
  // Copied out first, because push_next advances the reader that the view may point into.
  std::memcpy(word_.data(), first.data(), size_);
  const std::string_view word(word_.data(), size_);
  flags_ = 0;
  listed_runs_ = 0;
  while (!heap_.empty() && heap_.front().word == word) {
    const Head head = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
    flags_ |= head.flags;
    listed_runs_ += (head.flags & kListedWord) != 0 ? 1 : 0;
    // Refilled at once, so each source with words left keeps one head. A word listed in two runs
    // and kept in memory gives both flags and a listed_runs of 2.
    push_next(head.source);
  }
  return true;
}

}  // namespace dictmerge
