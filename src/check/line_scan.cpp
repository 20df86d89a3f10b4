#include "check/line_scan.h"

#include "files/channels.h"
#include "files/field_bytes.h"
#include "files/word.h"

namespace dictmerge {

namespace {

// A field ends at this many collected bytes.
constexpr std::size_t kFieldLimit = Word::kMaxLength;

}  // namespace

std::size_t LineScan::feed(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == kEndMark) {
      ended_by_mark_ = true;
      end_mark_line_ = line_;
      return i + 1;
    }
    take(byte);
  }
  return n;
}

void LineScan::take(std::uint8_t byte) {
  if (pending_cr_) {
    pending_cr_ = false;
    if (byte == kLineFeed) {
      end_line(true, true, false);
      return;
    }
    // The CR ends the field and reading goes on with this byte.
    lone_cr_ = true;
    ++length_;
    if (shown_.size() < kShownBytes) {
      shown_.push_back('\r');
    }
    field_run_ = 0;
  }
  switch (byte) {
    case kLineFeed:
      end_line(true, false, false);
      return;
    case kReturn:
      pending_cr_ = true;
      return;
    case kNul:
      nul_ = true;
      break;
    case kComma:
      comma_ = true;
      break;
    case kQuote:
      if (!started_) {
        quoted_ = true;
      } else if (quoted_) {
        quote_closed_ = true;
      }
      break;
    default:
      break;
  }
  if (length_ == 0 && (byte == kSpace || byte == kTab)) {
    leading_blank_ = true;
  }
  if (byte == kTab) {
    tab_ = true;
  }
  if (byte != kSpace && byte != kTab) {
    started_ = true;
  }
  // Blanks before the first byte of the field are not collected, nor NULs.
  if (byte != kNul && (started_ || byte == kTab)) {
    if (byte == kComma && !quoted_) {
      field_run_ = 0;
    } else if (++field_run_ >= kFieldLimit) {
      too_long_ = true;
    }
  }
  ++length_;
  if (shown_.size() < kShownBytes) {
    shown_.push_back(static_cast<char>(byte));
  }
  last_ = byte;
}

void LineScan::finish(bool padded) {
  if (length_ > 0 || pending_cr_) {
    end_line(false, pending_cr_, padded);
  }
  pending_cr_ = false;
}

void LineScan::end_line(bool lf, bool cr_lf, bool padded) {
  const std::uint64_t line = line_;
  // The line's first bytes as a finding shows them, made only for a
  // finding that is kept; "..." where the line went on.
  const auto shown = [&] {
    return quoted(shown_, kShownBytes) + (length_ > shown_.size() ? "..." : "");
  };
  if (lf && !cr_lf) {
    findings_.add(FindingKind::linux_lf, line, [&] {
      return "LF without CR: the line runs on into the next one, as in a "
             "file with Linux line ends: " +
             shown();
    });
  }
  if (lone_cr_) {
    findings_.add(FindingKind::lone_cr, line, [&] {
      return "CR without LF: it ends the word, so the line reads as more "
             "than one: " +
             shown();
    });
  }
  if (comma_ && !quoted_) {
    findings_.add(FindingKind::comma, line, [&] {
      return "a comma ends the word, so the line reads as more than one: " +
             shown();
    });
  }
  if (quoted_) {
    findings_.add(FindingKind::quote, line, [&] {
      if (!quote_closed_) {
        return "starts with a double quote that the line does not close: "
               "the line end and what follows go into the word: " +
               shown();
      }
      return "starts with a double quote: the word is what the quotes "
             "enclose: " +
             shown();
    });
  }
  if (too_long_) {
    findings_.add(FindingKind::long_line, line, [&] {
      return "line of " + with_commas(length_) +
             " bytes: a word ends at 255 bytes, so the line reads as more "
             "than one";
    });
  }
  if (nul_) {
    findings_.add(FindingKind::nul, line, [&] {
      return "NUL bytes (\\x00), which reading drops: " + shown();
    });
  }
  if (!quoted_ && length_ > 0) {
    // Spaces alone before the end of the data: reading skips them looking
    // for a word and finds the end instead.
    if (!started_ && !tab_ && !lf && !cr_lf && !padded) {
      findings_.add(FindingKind::blanks, line, [&] {
        return "blanks after the last line: a run that copies this file to "
               "its end stops with \"Input past end\": " +
               shown();
      });
    } else if (!started_) {
      findings_.add(FindingKind::blanks, line, [&] {
        return "blanks only, which reading drops: the line reads as an "
               "empty word: " +
               shown();
      });
    } else if (leading_blank_ || last_ == kSpace) {
      findings_.add(FindingKind::blanks, line, [&] {
        return std::string(leading_blank_ && last_ == kSpace
                               ? "leading and trailing blanks"
                           : leading_blank_ ? "leading blanks"
                                            : "trailing blanks") +
               ", which reading drops: " + shown();
      });
    }
  }
  if (lf) {
    ++line_;
  }
  length_ = 0;
  shown_.clear();
  started_ = false;
  leading_blank_ = false;
  tab_ = false;
  quoted_ = false;
  quote_closed_ = false;
  lone_cr_ = false;
  comma_ = false;
  nul_ = false;
  too_long_ = false;
  last_ = 0;
  field_run_ = 0;
}

}  // namespace dictmerge
