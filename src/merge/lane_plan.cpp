#include "merge/lane_plan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "files/channels.h"
#include "files/field_bytes.h"
#include "files/word.h"

namespace dictmerge {

namespace {

constexpr std::size_t kLongestLine = 254;
// Bytes read around a point to find whole lines there.
constexpr std::size_t kWindow = 4096;
// Lines of the dictionary tried for one cut.
constexpr int kTries = 64;
// Lanes pay where the merge's work goes by lines; where the lines are
// longer than this on average, the bytes are the work, and the writes of
// several lanes into one file cost more than the lanes save.
constexpr std::size_t kLongestMeanLine = 48;

// A line that reads as its own word: 1 to 254 bytes, no field stop, no
// blank or quote first, no blank last; then CR LF.
struct Line {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // after its CR LF
  std::string word;
};

// Bytes of a file around an offset.
struct Bytes {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> data;
};

std::optional<Bytes> read_bytes(host::FileServices& files, host::FileId file,
                                std::uint64_t offset, std::size_t size) {
  Bytes bytes{offset, std::vector<std::uint8_t>(size)};
  std::size_t got = 0;
  if (files.read_at(file, offset, bytes.data, got) != host::HostResult::ok) {
    return std::nullopt;
  }
  bytes.data.resize(got);
  return bytes;
}

bool is_line_start(const Bytes& bytes, std::size_t i) {
  return (bytes.offset == 0 && i == 0) ||
         (i >= 2 && bytes.data[i - 2] == kReturn &&
          bytes.data[i - 1] == kLineFeed);
}

// The line that starts at byte i of `bytes`, when it reads as its own
// word and ends inside them.
std::optional<Line> plain_line(const Bytes& bytes, std::size_t i) {
  std::size_t end = i;
  while (end < bytes.data.size() && !is_field_stop(bytes.data[end])) {
    ++end;
  }
  const std::size_t size = end - i;
  if (size == 0 || size > kLongestLine || end + 2 > bytes.data.size() ||
      bytes.data[end] != kReturn || bytes.data[end + 1] != kLineFeed ||
      bytes.data[i] == kSpace || bytes.data[i] == kQuote ||
      bytes.data[end - 1] == kSpace) {
    return std::nullopt;
  }
  return Line{
      bytes.offset + i, bytes.offset + end + 2,
      std::string(bytes.data.begin() + static_cast<std::ptrdiff_t>(i),
                  bytes.data.begin() + static_cast<std::ptrdiff_t>(end))};
}

// The order of words, on copies that have room to be read 16 bytes at a
// time.
int compare_words(const std::string& a, const std::string& b) {
  return compare(Word(a), Word(b));
}

// The first plain line starting at or after `at` of the update, as a
// word, or nothing at the end of the data; `readable` is false where the
// bytes there cannot be had or hold no plain line. A line that is not
// plain is passed over: in sorted words its word is below the next one's,
// and the line before a cut is looked at apart.
struct Found {
  std::optional<Line> line;
  bool readable = true;
};

Found first_line_from(host::FileServices& files, host::FileId file,
                      std::uint64_t at) {
  const std::uint64_t from = at >= 2 ? at - 2 : 0;
  const auto bytes = read_bytes(files, file, from, 4 * (kLongestLine + 4));
  if (!bytes) {
    return {std::nullopt, false};
  }
  for (std::size_t i = static_cast<std::size_t>(at - from);
       i < bytes->data.size(); ++i) {
    if (bytes->data[i] == kEndMark) {
      return {};  // the end of the data
    }
    if (is_line_start(*bytes, i)) {
      if (auto line = plain_line(*bytes, i)) {
        return {line, true};
      }
    }
  }
  return {std::nullopt, bytes->data.size() == 0};
}

// The line of the update that ends at `end`, when it reads as its own word.
std::optional<Line> line_before(host::FileServices& files, host::FileId file,
                                std::uint64_t end) {
  const std::uint64_t from =
      end > kLongestLine + 4 ? end - kLongestLine - 4 : 0;
  const auto bytes =
      read_bytes(files, file, from, static_cast<std::size_t>(end - from));
  if (!bytes || bytes->data.size() != end - from) {
    return std::nullopt;
  }
  for (std::size_t i = bytes->data.size() - 2; i-- > 0;) {
    if (is_line_start(*bytes, i)) {
      auto line = plain_line(*bytes, i);
      return line && line->end == end ? line : std::nullopt;
    }
  }
  return std::nullopt;
}

// The update's cut for the key: the first plain line whose word is not
// below it, found by halving the byte range.
std::optional<Line> update_cut(host::FileServices& files, host::FileId file,
                               std::uint64_t size, const std::string& key) {
  const auto at_or_above = [&](std::uint64_t at, bool& readable) {
    const Found found = first_line_from(files, file, at);
    readable = readable && found.readable;
    return !found.line || compare_words(found.line->word, key) >= 0;
  };
  bool readable = true;
  std::uint64_t low = 0;
  std::uint64_t high = size;
  if (!at_or_above(0, readable)) {
    while (high - low > 1 && readable) {
      const std::uint64_t middle = low + (high - low) / 2;
      (at_or_above(middle, readable) ? high : low) = middle;
    }
  } else {
    high = 0;
  }
  const Found found = first_line_from(files, file, high);
  if (!readable || !found.readable) {
    return std::nullopt;
  }
  return found.line;
}

// A cut at the first line from byte `target` of the dictionary on that
// can take one.
std::optional<LaneCut> cut_near(host::FileServices& files,
                                host::FileId dictionary, std::uint64_t target,
                                host::FileId update,
                                std::uint64_t update_size) {
  const std::uint64_t from =
      target > kLongestLine + 4 ? target - kLongestLine - 4 : 0;
  const auto bytes = read_bytes(files, dictionary, from, kWindow);
  if (!bytes) {
    return std::nullopt;
  }
  const std::size_t lines = static_cast<std::size_t>(
      std::count(bytes->data.begin(), bytes->data.end(), kLineFeed));
  if (lines * kLongestMeanLine < bytes->data.size()) {
    return std::nullopt;
  }
  std::optional<Line> before;
  int tries = 0;
  for (std::size_t i = 0; i < bytes->data.size() && tries < kTries; ++i) {
    if (bytes->data[i] == kEndMark) {
      break;
    }
    if (!is_line_start(*bytes, i)) {
      continue;
    }
    std::optional<Line> line = plain_line(*bytes, i);
    if (line && before && before->end == line->start && line->start >= target) {
      ++tries;
      const std::optional<Line> found =
          update_cut(files, update, update_size, line->word);
      if (found && compare_words(found->word, line->word) > 0) {
        const std::optional<Line> previous =
            found->start == 0 ? std::nullopt
                              : line_before(files, update, found->start);
        if (found->start == 0 ||
            (previous && compare_words(previous->word, before->word) < 0)) {
          return LaneCut{line->start, found->start, line->word, found->word,
                         found->end};
        }
      }
    }
    before = line;
  }
  return std::nullopt;
}

}  // namespace

std::vector<LaneCut> plan_cuts(host::FileServices& files,
                               host::FileId dictionary,
                               std::uint64_t dictionary_size,
                               host::FileId update, std::uint64_t update_size,
                               unsigned parts) {
  std::vector<LaneCut> cuts;
  for (unsigned i = 1; i < parts; ++i) {
    const std::uint64_t target = dictionary_size / parts * i;
    std::optional<LaneCut> cut =
        cut_near(files, dictionary, target, update, update_size);
    if (!cut) {
      continue;
    }
    if (!cuts.empty() && (cut->dictionary <= cuts.back().dictionary ||
                          cut->update < cuts.back().update)) {
      continue;
    }
    cuts.push_back(std::move(*cut));
  }
  return cuts;
}

}  // namespace dictmerge
