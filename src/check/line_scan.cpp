/*
 * Runs a small state machine over the bytes of a word file. Each byte updates the flags of the
 * line under way, and an LF or the end of the data turns those flags into findings and clears them
 * for the next line. A CR is held back until the next byte shows whether it belongs to a line end.
 * Bytes must come in file order, in pieces of any size, since the state carries over between
 * calls; finish then closes a last line that has no LF.
 */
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
      end_mark_line_ = line_number_;
      // The count includes the mark. A mark in the last place also gives n, so ended_by_mark() is
      // what tells the two cases apart.
      return i + 1;
    }
    take(byte);
  }
  return n;
}

void LineScan::take(std::uint8_t byte) {
  if (line_.pending_cr) {
    line_.pending_cr = false;
    if (byte == kLineFeed) {
      end_line(true, true, false);
      return;
    }
    // The CR ends the field and reading goes on with this byte.
    line_.lone_cr = true;
    // The held CR is counted only now that it proves to be part of the line. In "a", CR, CR, LF
    // the first CR is counted here, while the second is held in its turn and pairs with the LF.
    ++line_.length;
    if (shown_.size() < kShownBytes) {
      shown_.push_back('\r');
    }
    line_.field_run = 0;
  }
  switch (byte) {
    case kLineFeed:
      end_line(true, false, false);
      return;
    case kReturn:
      line_.pending_cr = true;
      return;
    case kNul:
      line_.nul = true;
      break;
    case kComma:
      line_.comma = true;
      break;
    case kQuote:
      // This must run before `started` is set below, or the opening quote would not be seen as
      // first. In a"b the quote comes after a started word and changes nothing.
      if (!line_.started) {
        line_.quoted = true;
      } else if (line_.quoted) {
        line_.quote_closed = true;
      }
      break;
    default:
      break;
  }
  if (line_.length == 0 && (byte == kSpace || byte == kTab)) {
    line_.leading_blank = true;
  }
  if (byte == kTab) {
    line_.tab = true;
  }
  if (byte != kSpace && byte != kTab) {
    line_.started = true;
  }
  // Blanks before the first byte of the field are not collected, nor NULs.
  if (byte != kNul && (line_.started || byte == kTab)) {
    // A comma outside quotes starts a new field, so the fields on either side of it are measured
    // apart; inside quotes it counts as one more byte of the field.
    if (byte == kComma && !line_.quoted) {
      line_.field_run = 0;
    } else if (++line_.field_run >= kFieldLimit) {
      line_.too_long = true;
    }
  }
  ++line_.length;
  if (shown_.size() < kShownBytes) {
    shown_.push_back(static_cast<char>(byte));
  }
  line_.last = byte;
}

void LineScan::finish(bool padded) {
  // After a final LF nothing is under way, so no extra empty line is examined. A CR as the very
  // last byte is passed on as a line end and gives no lone CR finding.
  if (line_.length > 0 || line_.pending_cr) {
    end_line(false, line_.pending_cr, padded);
  }
}

void LineScan::end_line(bool lf, bool cr_lf, bool padded) {
  const std::uint64_t line = line_number_;
  if (lf && !cr_lf) {
    // Findings::add calls the message at once or not at all, so the captured references and
    // shown() still see this line's state. One line may add findings of several kinds.
    findings_.add(FindingKind::linux_lf, line, [&] {
      return "LF without CR: the line runs on into the next one, as in a "
             "file with Linux line ends: " +
             shown();
    });
  }
  if (line_.lone_cr) {
    findings_.add(FindingKind::lone_cr, line, [&] {
      return "CR without LF: it ends the word, so the line reads as more "
             "than one: " +
             shown();
    });
  }
  if (line_.comma && !line_.quoted) {
    findings_.add(FindingKind::comma, line, [&] {
      return "a comma ends the word, so the line reads as more than one: " +
             shown();
    });
  }
  if (line_.quoted) {
    findings_.add(FindingKind::quote, line, [&] {
      if (!line_.quote_closed) {
        return "starts with a double quote that the line does not close: "
               "the line end and what follows go into the word: " +
               shown();
      }
      return "starts with a double quote: the word is what the quotes "
             "enclose: " +
             shown();
    });
  }
  if (line_.too_long) {
    findings_.add(FindingKind::long_line, line, [&] {
      return "line of " + with_commas(line_.length) +
             " bytes: a word ends at 255 bytes, so the line reads as more "
             "than one";
    });
  }
  if (line_.nul) {
    findings_.add(FindingKind::nul, line, [&] {
      return "NUL bytes (\\x00), which reading drops: " + shown();
    });
  }
  if (!line_.quoted && line_.length > 0) {
    note_blanks(line, !lf && !cr_lf && !padded);
  }
  // Only an LF moves the number on; a lone CR leaves it, so findings keep to the lines an editor
  // counts.
  if (lf) {
    ++line_number_;
  }
  // The reset comes last because the messages above read both line_ and shown_.
  line_ = {};
  shown_.clear();
}

void LineScan::note_blanks(std::uint64_t line, bool at_data_end) {
  // Spaces alone before the end of the data: reading skips them looking
  // for a word and finds the end instead.
  if (!line_.started && !line_.tab && at_data_end) {
    findings_.add(FindingKind::blanks, line, [&] {
      return "blanks after the last line: a run that copies this file to "
             "its end stops with \"Input past end\": " +
             shown();
    });
  } else if (!line_.started) {
    findings_.add(FindingKind::blanks, line, [&] {
      return "blanks only, which reading drops: the line reads as an "
             "empty word: " +
             shown();
    });
  } else if (line_.leading_blank || line_.last == kSpace) {
    findings_.add(FindingKind::blanks, line, [&] {
      return std::string(line_.leading_blank && line_.last == kSpace
                             ? "leading and trailing blanks"
                         : line_.leading_blank ? "leading blanks"
                                               : "trailing blanks") +
             ", which reading drops: " + shown();
    });
  }
}

std::string LineScan::shown() const {
  // shown_ never exceeds the limit, so quoted adds no dots itself; the full length decides. A line
  // of 75 bytes shows 60 and then the dots.
  return quoted(shown_, kShownBytes) +
         (line_.length > shown_.size() ? "..." : "");
}

}  // namespace dictmerge
