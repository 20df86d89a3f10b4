#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/channels.h"
#include "files/line_sink.h"
#include "files/word.h"
#include "files/word_source.h"

namespace dictmerge {

// The channels of a run.
inline constexpr int kDictionaryChannel = 1;
inline constexpr int kUpdateChannel = 2;
inline constexpr int kNewDictionaryChannel = 3;

// last_source: which input the last word read came from, 1 or 2.
enum class Source { none, dictionary, update };

// Where the words counted and the progress letters of a merge loop go.
class TallySink {
 public:
  virtual void settle_tally(std::string_view letters, std::size_t counted) = 0;

 protected:
  ~TallySink() = default;
};

// The progress letters of the loops and the words counted, batched: they
// go to the sink when the batch of letters is full and when the loop is
// left, before anything else is printed or word_count is read. A letter
// always fits the row as it stands, so printing it is putting it on the
// console. The merge loop prints one letter for each word it writes, so a
// letter also counts its word, and only the lines that count a word apart
// from its letter keep count themselves. The batch holds its sizes itself
// and the letters in an array of the loop, so that a batch that is a local
// variable is never seen from outside the loop.
inline constexpr std::size_t kLetters = 256;
using LetterBatch = std::array<char, kLetters>;
class Tally {
 public:
  Tally(TallySink& sink, LetterBatch& letters)
      : sink_(&sink), letters_(letters.data()) {}
  [[gnu::always_inline]] ~Tally() { settle(); }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;
  // print of a letter, and count of the word it stands for.
  [[gnu::always_inline]] void print_and_count(char letter) {
    letters_[size_++] = letter;
    if (size_ == kLetters) [[unlikely]] {
      settle();
    }
  }
  // print of a letter, for a word counted apart.
  [[gnu::always_inline]] void print(char letter) {
    take_back_count();
    print_and_count(letter);
  }
  // count: word_count plus one.
  [[gnu::always_inline]] void count() { ++apart_; }
  // count, n times.
  void count(std::size_t n) { apart_ += static_cast<std::ptrdiff_t>(n); }
  // word_count minus one, for a letter that counts a word not written.
  [[gnu::always_inline]] void take_back_count() { --apart_; }

 private:
  [[gnu::always_inline]] void settle() {
    sink_->settle_tally(
        {letters_, size_},
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(size_) + apart_));
    size_ = 0;
    apart_ = 0;
  }
  TallySink* sink_;
  char* letters_;
  std::size_t size_ = 0;
  // The words counted less the letters printed for words counted apart.
  std::ptrdiff_t apart_ = 0;
};

// The words of the loops: each input's words through a source, written
// through one sink. Inside a loop nothing closes a channel or changes its
// mode but a failure, which leaves the loop and with it the source and the
// sink, which settle what they hold.
struct LoopWords {
  LoopWords(Channels& channels, Word& dictionary_word, Word& update_word,
            TallySink& sink, LetterBatch& letters)
      : output(channels, kNewDictionaryChannel),
        dictionary(channels, kDictionaryChannel, dictionary_word),
        update(channels, kUpdateChannel, update_word),
        tally(sink, letters) {}
  LineSink output;
  WordSource dictionary;
  WordSource update;
  Tally tally;
};

// write w: the word and a line end on the new dictionary.
template <typename Mark>
[[gnu::always_inline]] inline void write(LineSink& output,
                                         const WordSource& word, Mark mark) {
  output.write_line(word.word(), word.in_place(), mark);
}
// compare of the words last read from two sources.
[[gnu::always_inline]] inline int compare_words(const WordSource& a,
                                                const WordSource& b) {
  const std::string_view x = a.word();
  const std::string_view y = b.word();
  return compare_texts(x.data(), x.size(), y.data(), y.size());
}

// Where the merge loop starts: at line 100, or at the read of a dictionary
// word on line 130 or 230, where a lane of the run stopped.
enum class Entry { line_100, read_130, read_230 };

// The merge loop, lines 100 to 240, over `words`, marking its lines through
// `run` (mark(line) and mark(line, source)). It is left only by a failure,
// which is trapped as one of the line under way, or by LaneEnd at the
// dictionary channel's limit.
template <typename Run>
[[noreturn]] void merge_loop(Run& run, LoopWords& words, Entry entry) {
  // Each label is a line of the loop and each jump of a line a goto. Only
  // the reads and writes can fail; they mark their lines.
  LineSink& output = words.output;
  WordSource& dictionary = words.dictionary;
  WordSource& update = words.update;
  Tally& tally = words.tally;
  switch (entry) {
    case Entry::line_100:
      break;
    case Entry::read_130:
      goto read_130;
    case Entry::read_230:
      goto read_230;
  }
line_100:
  if (compare_words(update, dictionary) < 0) {
    goto line_190;
  }
line_120:
  write(output, dictionary, run.mark(120));
  // line 130
  tally.print_and_count('D');  // with the count of line 120
read_130:
  dictionary.read(output, run.mark(130, Source::dictionary));
  // line 140
  if (compare_words(update, dictionary) > 0) {
    goto line_120;
  }
  // line 150
  write(output, update, run.mark(150));
  // line 160
  tally.print_and_count('m');  // with the count of line 150
  update.read(output, run.mark(160, Source::update));
  goto line_100;  // line 170
line_190:
  write(output, update, run.mark(190));
  tally.count();
  // line 200
  update.read(output, run.mark(200, Source::update));
  tally.print('M');
  // line 210
  if (compare_words(dictionary, update) > 0) {
    goto line_190;
  }
  // line 220
  tally.print('d');
  write(output, dictionary, run.mark(220));
  tally.count();
  // line 230
read_230:
  dictionary.read(output, run.mark(230, Source::dictionary));
  goto line_100;  // line 240
}

}  // namespace dictmerge
