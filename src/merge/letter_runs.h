#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dictmerge {

// The progress letters of a lane of a run, kept until the lanes before it
// have printed theirs. Most letters are 'D', so each other letter is held
// with the number of 'D's before it, as one number of 7-bit pieces, in at
// most `limit` bytes.
class LetterRuns {
 public:
  // The room is taken at once: pages not yet written cost no memory.
  explicit LetterRuns(std::size_t limit) : limit_(limit) {
    bytes_.reserve(limit + kSlack);
  }

  // Appends the letters, each one of "DmMd". False once the bound has been
  // passed: nothing more is kept, and the runs are no longer whole.
  bool add(std::string_view letters);
  bool whole() const { return whole_; }
  // The bytes they take.
  std::size_t size() const { return bytes_.size(); }

  // Gives the letters back in order, in pieces of at most 256, to
  // `put(std::string_view)`.
  template <typename Put>
  void replay(Put put) const {
    std::array<char, 256> piece;
    std::size_t size = 0;
    const auto give = [&](char letter, std::uint64_t n) {
      for (; n > 0; --n) {
        piece[size++] = letter;
        if (size == piece.size()) {
          put(std::string_view(piece.data(), size));
          size = 0;
        }
      }
    };
    for_each_run([&](std::uint64_t d_run, char letter) {
      give('D', d_run);
      if (letter != 0) {
        give(letter, 1);
      }
    });
    give('D', d_run_);
    if (size > 0) {
      put(std::string_view(piece.data(), size));
    }
  }

 private:
  // Calls f(number of 'D's, the letter after them) for each run held.
  template <typename F>
  void for_each_run(F f) const {
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (const std::uint8_t byte : bytes_) {
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      shift += 7;
      if ((byte & 0x80u) == 0) {
        f(value >> 2, kLetters[value & 3]);
        value = 0;
        shift = 0;
      }
    }
  }
  void push(std::uint64_t value);

  static constexpr char kLetters[4] = {0, 'm', 'M', 'd'};
  // What one add may put past the bound: 10 bytes for each of 256 letters.
  static constexpr std::size_t kSlack = 10 * 256;
  std::size_t limit_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t d_run_ = 0;  // the 'D's since the last other letter
  bool whole_ = true;
};

}  // namespace dictmerge
