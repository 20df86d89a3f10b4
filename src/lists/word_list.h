#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace dictmerge {

// The words of a list, held for the sort: their bytes one after another in
// blocks of memory, each after a byte that gives its length, and, once
// sorted, an array of 4-byte offsets into the blocks. About the words' own
// bytes plus five per word, and never a copy of all of them at once. The
// memory it may take is bounded (set_limit): a word that would pass the
// bound is refused, and the holder sorts and empties the list.
class WordList {
 public:
  static constexpr std::size_t kMaxWord = 255;

  WordList() = default;
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;

  // What the list charges a word of n bytes against its limit: its bytes,
  // its length and its place in the sort (the offset and the sort's room).
  static constexpr std::size_t charge_of(std::size_t n) { return n + 7; }

  // The most that the words held may be charged, with the sort of them;
  // none by default. A list holding words that have come to the limit
  // refuses more.
  void set_limit(std::size_t bytes) { limit_ = bytes; }
  // What the words held are charged.
  std::size_t charged() const { return charged_; }

  // Adds a word of 1 to kMaxWord bytes, none of them NUL. False when the
  // list holds 4 GiB of words already, or when the word would take the
  // list past its limit; nothing is added then. A list that holds no word
  // takes one whatever its limit. May throw std::bad_alloc.
  bool add(std::string_view word) {
    const std::size_t need = word.size() + 1;
    if (charged_ + charge_of(word.size()) > limit_ && added_ != 0)
        [[unlikely]] {
      return false;
    }
    if (used_ + need > kBlockSize) [[unlikely]] {
      if (!new_block()) {
        return false;
      }
    }
    charged_ += charge_of(word.size());
    std::uint8_t* const at = block_ + used_;
    at[0] = static_cast<std::uint8_t>(word.size());
    __builtin_memcpy(at + 1, word.data(), word.size());
    used_ += need;
    ++added_;
    return true;
  }

  // The words added so far.
  std::uint64_t added() const { return added_; }
  // The words added from now on are kept words (is_kept); those added
  // before are listed words.
  void start_kept_words() { kept_from_ = offset_of_next(); }

  // Sorts the words in the run's order (bytes as unsigned values, a word
  // before its longer words) and keeps each once: as a kept word where one
  // of them is. Gives how many distinct listed words are also kept words,
  // and how many listed words repeat a listed word before them.
  struct Counts {
    std::uint64_t listed_and_kept = 0;
    std::uint64_t repeats = 0;
  };
  Counts sort_unique();

  // After sort_unique: the distinct words in order.
  std::size_t size() const { return order_.size(); }
  // Word i, a view that stays valid while the list lives; 16 bytes may be
  // read from its start.
  std::string_view word(std::size_t i) const { return text_at(order_[i]); }
  // Word i is a kept word.
  bool is_kept(std::size_t i) const { return order_[i] >= kept_from_; }
  // Word i stands for a listed word: one added before start_kept_words.
  bool is_listed(std::size_t i) const {
    return kept_from_ == kNoKeptWords || order_[i] < kept_from_ ||
           listed_and_kept_[i];
  }

  // After sort_unique of a list with no kept words: holds only the
  // distinct words, in order, in memory of their own, and takes words
  // again. The copy is made before the old blocks go, so that both are
  // held at once for a moment.
  void compact();
  // Holds no word again, and frees its memory; the limit stays.
  void clear();

 private:
  static constexpr std::size_t kBlockBits = 20;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kBlockBits);
  // Room after the last word of a block for a read of 16 bytes.
  static constexpr std::size_t kSlack = 32;

  bool new_block();
  std::uint32_t offset_of_next() const;
  const std::uint8_t* at(std::uint32_t offset) const {
    return blocks_[offset >> kBlockBits].get() + (offset & (kBlockSize - 1));
  }
  std::string_view text_at(std::uint32_t offset) const {
    const std::uint8_t* const p = at(offset);
    return {reinterpret_cast<const char*>(p + 1), p[0]};
  }
  // The offsets in order of their first two bytes, by a count of each.
  void order_by_first_two();
  // An offset with bytes 2 to 9 of its word, for the sort of a bucket.
  struct Keyed {
    std::uint64_t key;
    std::uint32_t offset;
  };
  // Sorts the offsets of [first, last), which share their first two bytes;
  // `keyed` is room for the sort.
  void sort_bucket(std::uint32_t* first, std::uint32_t* last,
                   std::vector<Keyed>& keyed);

  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint8_t* block_ = nullptr;
  std::size_t used_ = kBlockSize;  // bytes used of the last block
  std::uint64_t added_ = 0;
  std::size_t charged_ = 0;
  std::size_t limit_ = ~std::size_t{0};
  static constexpr std::uint32_t kNoKeptWords = ~std::uint32_t{0};
  // The offset of the first kept word: every later word is one too.
  std::uint32_t kept_from_ = kNoKeptWords;
  std::vector<std::uint32_t> order_;
  // After sort_unique, where kept words were added: word i is a kept word
  // that a listed word equals.
  std::vector<bool> listed_and_kept_;
};

}  // namespace dictmerge
