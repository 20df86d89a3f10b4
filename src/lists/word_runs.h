#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/channels.h"
#include "lists/run_files.h"
#include "lists/word_list.h"

namespace dictmerge {

// The default bound of the memory that the words of a sort take.
inline constexpr std::size_t kDefaultSortMemory = std::size_t{64} << 20;
// The least bound that --memory takes: each run is a file open at once in
// the merge, so a smaller one would make too many.
inline constexpr std::size_t kLeastSortMemory = std::size_t{1} << 20;

// The words of the lists and of an update, sorted in bounded memory. They
// gather in a WordList of at most two thirds of the bound. When it is full
// it is sorted and its repeats dropped; where its distinct words take at
// most a third of the bound they stay and the list takes words again, so
// that repeats cost nothing past their first copy. Otherwise the words go
// to a run file (run_files.h) and the list starts empty. The last list
// stays in memory; the runs and it are then merged in one pass.
class WordRuns {
 public:
  // `bound`: the memory the words may take. `before_spill` is called once,
  // before the first run file is made: false there refuses every word from
  // then on (refused()).
  WordRuns(Channels& channels, std::size_t bound,
           std::function<bool()> before_spill);
  // Leaves the run files; remove_runs removes them.
  ~WordRuns() = default;
  WordRuns(const WordRuns&) = delete;
  WordRuns& operator=(const WordRuns&) = delete;

  // Adds a listed word, or a kept one after start_kept_words. Raises the
  // failures of RunWriter when a run is written; may throw std::bad_alloc.
  void add(std::string_view word) {
    if (!list_.add(word)) [[unlikely]] {
      make_room(word);
    }
  }
  void start_kept_words();
  // before_spill gave false: no word is taken any more.
  bool refused() const { return refused_; }

  // Sorts the words in memory; then no word is added.
  void finish();
  // How many listed words repeat one before them within a run, so far.
  std::uint64_t repeats_in_runs() const { return repeats_; }
  std::size_t run_count() const { return runs_.size(); }
  // After finish, with no run written: the words in order, each once.
  const WordList& memory() const { return list_; }

  // The distinct words of the runs and of the memory, in order, each with
  // the flags of all of its copies and the number of runs (the memory one
  // among them) in which it is a listed word. Raises the failures of
  // RunReader.
  class Merge {
   public:
    explicit Merge(WordRuns& runs);
    ~Merge();
    Merge(const Merge&) = delete;
    Merge& operator=(const Merge&) = delete;

    // Moves to the next distinct word: false after the last one.
    bool next();
    // Valid until the next call of next; 16 bytes may be read from its
    // start.
    std::string_view word() const { return {word_.data(), size_}; }
    std::uint8_t flags() const { return flags_; }
    std::uint64_t listed_runs() const { return listed_runs_; }
    // Closes the run files, which are read no more.
    void close();

   private:
    struct Head {
      std::string_view word;
      std::uint8_t flags;
      std::size_t source;
    };
    // The next word of the source into the heap, where it has one.
    void push_next(std::size_t source);

    WordRuns& runs_;
    std::vector<std::unique_ptr<RunReader>> readers_;
    std::size_t memory_next_ = 0;
    std::vector<Head> heap_;
    std::array<char, WordList::kMaxWord + 1 + 16> word_{};
    std::size_t size_ = 0;
    std::uint8_t flags_ = 0;
    std::uint64_t listed_runs_ = 0;
  };

  // Removes the run files written, the last first, so that a stop on the
  // way leaves the first ones, which remove_leftover_runs finds. Never
  // raises.
  void remove_runs();

 private:
  struct Run {
    std::string name;
    std::uint64_t words;
  };
  // The list has come to its limit before `word`: makes room and adds it.
  void make_room(std::string_view word);
  // Writes the sorted list as the next run and empties it.
  void spill();
  std::uint8_t flags_of(std::size_t i) const {
    return static_cast<std::uint8_t>((list_.is_listed(i) ? kListedWord : 0) |
                                     (list_.is_kept(i) ? kKeptWord : 0));
  }

  Channels& channels_;
  std::size_t bound_;
  std::function<bool()> before_spill_;
  WordList list_;
  std::vector<Run> runs_;
  std::uint64_t repeats_ = 0;
  bool kept_phase_ = false;
  bool asked_ = false;
  bool refused_ = false;
};

}  // namespace dictmerge
