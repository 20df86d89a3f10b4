#include "lists/word_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "files/word.h"

namespace dictmerge {

namespace {

// Bytes 2 to 9 of a word as a big-endian number, zeros past its end. As no
// word holds a NUL byte, a smaller number is a smaller word among words that
// share their first two bytes; equal numbers leave the order to the rest.
std::uint64_t key_after_two(const std::uint8_t* entry) {
  const std::size_t size = entry[0];
  std::uint64_t bytes;
  std::memcpy(&bytes, entry + 3, 8);
  bytes = __builtin_bswap64(bytes);
  const std::size_t kept = size > 2 ? std::min<std::size_t>(size - 2, 8) : 0;
  return kept == 0 ? 0 : bytes & (~std::uint64_t{0} << (64 - 8 * kept));
}

// The order of two words past their first ten bytes.
int compare_tails(const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t na = a[0] > 10 ? a[0] - 10u : 0;
  const std::size_t nb = b[0] > 10 ? b[0] - 10u : 0;
  return compare_texts(reinterpret_cast<const char*>(a + 11), na,
                       reinterpret_cast<const char*>(b + 11), nb);
}

}  // namespace

bool WordList::new_block() {
  if (blocks_.size() == kMaxBlocks) {
    return false;
  }
  if (block_ != nullptr) {
    block_[used_] = 0;  // the end of the block's words
  }
  // Left unwritten: a short list touches only the pages that it fills.
  blocks_.push_back(
      std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize + kSlack));
  block_ = blocks_.back().get();
  used_ = 0;
  return true;
}

std::uint32_t WordList::offset_of_next() const {
  if (blocks_.empty()) {
    return 0;
  }
  return static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) |
                                    used_);
}

void WordList::order_by_first_two() {
  if (block_ != nullptr) {
    block_[used_] = 0;
  }
  std::vector<std::uint32_t> starts(65536 + 1, 0);
  const auto each_entry = [&](auto visit) {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::uint8_t* const base = blocks_[b].get();
      for (std::size_t pos = 0; base[pos] != 0; pos += base[pos] + 1u) {
        const std::uint8_t* const p = base + pos;
        const unsigned key = (unsigned{p[1]} << 8) | (p[0] > 1 ? p[2] : 0u);
        visit(key, static_cast<std::uint32_t>((b << kBlockBits) | pos));
      }
    }
  };
  each_entry([&](unsigned key, std::uint32_t) { ++starts[key + 1]; });
  for (std::size_t k = 1; k < starts.size(); ++k) {
    starts[k] += starts[k - 1];
  }
  order_.assign(static_cast<std::size_t>(added_), 0);
  // The offsets of each key in the order added, so that among equal words
  // the one added first comes first.
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  each_entry([&](unsigned key, std::uint32_t offset) {
    order_[next[key]++] = offset;
  });
  std::vector<Keyed> keyed;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    if (starts[k + 1] - starts[k] > 1) {
      sort_bucket(order_.data() + starts[k], order_.data() + starts[k + 1],
                  keyed);
    }
  }
}

void WordList::sort_bucket(std::uint32_t* first, std::uint32_t* last,
                           std::vector<Keyed>& keyed) {
  const auto size = static_cast<std::size_t>(last - first);
  const auto less = [this](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* const a = at(x);
    const std::uint8_t* const b = at(y);
    const std::uint64_t ka = key_after_two(a);
    const std::uint64_t kb = key_after_two(b);
    if (ka != kb) {
      return ka < kb;
    }
    const int order = compare_tails(a, b);
    return order != 0 ? order < 0 : x < y;
  };
  // A bucket of most of the words is sorted where it lies: a copy of it
  // with keys would double the memory the list takes.
  if (size > std::max<std::size_t>(65536, order_.size() / 8)) {
    std::sort(first, last, less);
    return;
  }
  keyed.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    keyed[i] = {key_after_two(at(first[i])), first[i]};
  }
  std::sort(keyed.begin(), keyed.end(), [this](const Keyed& x, const Keyed& y) {
    if (x.key != y.key) {
      return x.key < y.key;
    }
    const int order = compare_tails(at(x.offset), at(y.offset));
    return order != 0 ? order < 0 : x.offset < y.offset;
  });
  for (std::size_t i = 0; i < size; ++i) {
    first[i] = keyed[i].offset;
  }
}

WordList::Counts WordList::sort_unique() {
  order_by_first_two();
  Counts counts;
  std::size_t kept = 0;
  listed_and_kept_.clear();
  if (kept_from_ != kNoKeptWords) {
    listed_and_kept_.assign(order_.size(), false);
  }
  for (std::size_t i = 0; i < order_.size();) {
    const std::string_view text = text_at(order_[i]);
    std::size_t j = i + 1;
    while (j < order_.size() && text_at(order_[j]) == text) {
      ++j;
    }
    // The group is in the order added: listed words first, then kept ones.
    const std::uint32_t last = order_[j - 1];
    std::uint64_t listed = 0;
    for (std::size_t k = i; k < j && order_[k] < kept_from_; ++k) {
      ++listed;
    }
    if (listed > 0) {
      counts.repeats += listed - 1;
      if (last >= kept_from_) {
        ++counts.listed_and_kept;
        listed_and_kept_[kept] = true;
      }
    }
    order_[kept++] = last;
    i = j;
  }
  order_.resize(kept);
  if (!listed_and_kept_.empty()) {
    listed_and_kept_.resize(kept);
  }
  return counts;
}

void WordList::compact() {
  assert(kept_from_ == kNoKeptWords);
  WordList copy;
  copy.set_limit(limit_);
  for (std::size_t i = 0; i < order_.size(); ++i) {
    [[maybe_unused]] const bool added = copy.add(word(i));
    assert(added);
  }
  std::swap(blocks_, copy.blocks_);
  block_ = copy.block_;
  used_ = copy.used_;
  added_ = copy.added_;
  charged_ = copy.charged_;
  order_.clear();
  order_.shrink_to_fit();
}

void WordList::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  block_ = nullptr;
  used_ = kBlockSize;
  added_ = 0;
  charged_ = 0;
  kept_from_ = kNoKeptWords;
  order_.clear();
  order_.shrink_to_fit();
  listed_and_kept_.clear();
  listed_and_kept_.shrink_to_fit();
}

}  // namespace dictmerge
