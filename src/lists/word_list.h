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
// bytes plus five per word, and never a copy of all of them at once.
class WordList {
 public:
  static constexpr std::size_t kMaxWord = 255;

  WordList() = default;
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;

  // Adds a word of 1 to kMaxWord bytes, none of them NUL. False when the
  // list holds 4 GiB of words already; nothing is added then.
  bool add(std::string_view word) {
    const std::size_t need = word.size() + 1;
    if (used_ + need > kBlockSize) [[unlikely]] {
      if (!new_block()) {
        return false;
      }
    }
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
  // The offset of the first kept word: every later word is one too.
  std::uint32_t kept_from_ = ~std::uint32_t{0};
  std::vector<std::uint32_t> order_;
};

}  // namespace dictmerge
