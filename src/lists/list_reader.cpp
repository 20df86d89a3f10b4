#include "lists/list_reader.h"

#include <cstring>

#include "files/channels.h"
#include "files/field_bytes.h"
#include "files/word_source.h"

namespace dictmerge {

namespace {

constexpr std::uint8_t kLineEnd[] = {'\r', '\n'};

// True when the n bytes at p make a line that reads as its own word in a
// word file: the run's plain line, 1 to 254 bytes with no control byte or
// comma, neither starting with a blank or a quote nor ending with a blank.
bool plain_word(const std::uint8_t* p, std::size_t n) {
  return n != 0 && n <= kLongestPlainLine && p[0] != ' ' && p[0] != '"' &&
         p[n - 1] != ' ' && next_field_stop(p, p + n) == p + n;
}

}  // namespace

void ListReader::feed(const std::uint8_t* bytes, std::size_t n) {
  if (ended_) {
    return;
  }
  if (const void* mark = std::memchr(bytes, kEndMark, n)) {
    n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) -
                                 bytes);
    ended_ = true;
  }
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + n;
  while (p != end) {
    const auto* lf = static_cast<const std::uint8_t*>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const std::uint8_t* const stop = lf != nullptr ? lf : end;
    const auto size = static_cast<std::size_t>(stop - p);
    if (long_line_) {
      scan_long(p, size);
      if (lf != nullptr) {
        end_long_line();
      }
    } else if (!held_.empty() || lf == nullptr) {
      if (held_.size() + size > kHeldMost) {
        long_line_ = true;
        scan_long(reinterpret_cast<const std::uint8_t*>(held_.data()),
                  held_.size());
        held_.clear();
        scan_long(p, size);
        if (lf != nullptr) {
          end_long_line();
        }
      } else {
        held_.append(reinterpret_cast<const char*>(p), size);
        if (lf != nullptr) {
          take_line(reinterpret_cast<const std::uint8_t*>(held_.data()),
                    held_.size());
          held_.clear();
        }
      }
    } else {
      take_line(p, size);
    }
    p = lf != nullptr ? lf + 1 : end;
  }
  if (ended_) {
    finish();
  }
}

void ListReader::finish() {
  if (long_line_) {
    end_long_line();
  } else if (!held_.empty()) {
    take_line(reinterpret_cast<const std::uint8_t*>(held_.data()),
              held_.size());
    held_.clear();
  }
}

void ListReader::take_line(const std::uint8_t* p, std::size_t n) {
  if (n != 0 && p[n - 1] == '\r') {
    --n;
  }
  if (n == 0) {
    scan_.add_plain_lines(1);
    return;
  }
  if (plain_word(p, n)) {
    scan_.add_plain_lines(1);
  } else {
    // As the line would stand in a word file.
    const std::uint64_t before = findings_.total();
    scan_.feed(p, n);
    scan_.feed(kLineEnd, 2);
    if (findings_.total() != before) {
      return;
    }
  }
  words_.add({reinterpret_cast<const char*>(p), n});
}

void ListReader::scan_long(const std::uint8_t* p, std::size_t n) {
  if (n != 0) {
    scan_.feed(p, n);
    last_long_byte_ = p[n - 1];
  }
}

void ListReader::end_long_line() {
  // Its CR LF, or the LF after its CR.
  if (last_long_byte_ == '\r') {
    scan_.feed(kLineEnd + 1, 1);
  } else {
    scan_.feed(kLineEnd, 2);
  }
  long_line_ = false;
  last_long_byte_ = 0;
}

}  // namespace dictmerge
