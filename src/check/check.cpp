#include "check/check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_lanes.h"
#include "check/findings.h"
#include "check/line_scan.h"
#include "errors/diagnostic.h"
#include "errors/failure.h"
#include "errors/messages.h"
#include "files/channels.h"
#include "files/host_errors.h"
#include "files/line_sink.h"
#include "files/merge_source.h"
#include "files/names.h"
#include "files/prefix_key.h"
#include "files/reader.h"
#include "files/word.h"
#include "files/word_source.h"
#include "host/cores.h"

namespace dictmerge {

namespace {

// The check in lanes, on a machine with the cores for them, where the
// dictionary holds enough bytes to repay the threads.
constexpr unsigned kMostLanes = 8;
constexpr std::uint64_t kLeastLaneBytes = 4u << 20;

// The next words of one input, read ahead for the merge of both inputs:
// views into that input's bytes in memory (or its last word read in full),
// valid until it reads on; each with its prefix key.
struct WordsAhead {
  static constexpr std::size_t kMost = 1024;
  struct Entry {
    std::uint64_t key;
    std::string_view text;
  };
  std::array<Entry, kMost> words;
  std::size_t size = 0;
  std::size_t next = 0;  // the first that the other input has not passed
};

// One input of the check, read word by word through a WordSource on its own
// channel, as the run reads it. Each word is checked against the one before
// it, and every byte that reading takes goes through a LineScan, which
// finds the lines that do not read as their own text: the lines served in
// place are counted, and the channel tells of the bytes of the other reads.
class CheckedInput final : public ReadObserver {
 public:
  CheckedInput(Channels& channels, std::string_view name, int number)
      : channels_(channels),
        name_(name),
        number_(number),
        scan_(findings_),
        unused_(channels, kNoOutput) {}
  CheckedInput(const CheckedInput&) = delete;
  CheckedInput& operator=(const CheckedInput&) = delete;

  // Opens the file as the run opens an input; false when it cannot.
  bool open();
  // The open found no entry at all under the name.
  bool absent() const { return absent_; }
  // The host's file once open, else -1.
  host::FileId file() const {
    return channel_ != nullptr ? channel_->file : -1;
  }
  // The file was read in lanes, clean: takes their count and repeats, and
  // reads no more.
  void take_lanes(const LanedFile& laned) {
    words_ = laned.words;
    repeats_ = laned.repeats;
    first_repeat_line_ = laned.first_repeat_line;
    done_ = true;
  }

  // Reads the next word. False at the end of the words, and when the file
  // cannot be read further (the report then says why).
  bool next() {
    return read_on([](std::string_view, std::uint64_t) { return true; });
  }

  // Reads the next words, at least one and at most WordsAhead::kMost, into
  // `ahead`; false when none is left.
  bool read_ahead(WordsAhead& ahead);

  // The merge of both inputs, from this one's word last read on, against
  // the other's words read ahead: passes the words ahead that are below
  // each word read here, and counts in `in_both` the pairs of equal words
  // as the merge meets them. True when the words ahead are used up first
  // (the word last read here is still to be placed), false when this
  // input has no word left.
  [[gnu::noinline]] bool merge_with(WordsAhead& ahead, std::uint64_t& in_both);

  // Reads the words that are left.
  void read_rest();

  // The report of the file: findings, hints and notes, and its last line.
  // Adds to the result's status; gives the file's summary.
  CheckResult::File report(CheckResult& result) const;

  void taking_in_place(const Channel& channel,
                       std::span<const std::uint8_t> at_hand,
                       std::size_t n) override;
  void leaving_record(const Channel& channel) override;
  void loaded_record(const Channel& channel, std::size_t got) override;

 private:
  // No output channel: the sink that the source moves waiting lines of.
  static constexpr int kNoOutput = 3;

  // A word not in place: read by the reader's whole rules, its bytes then
  // told to the scan. False at the end of the words, and when the file
  // cannot be read further.
  bool next_in_full();

  // Reads on, word after word, until `stop` (given each word and its
  // prefix key) is true, which gives true, or no word is left (false).
  template <typename Stop>
  bool read_on(Stop stop);
  // read_on over the lines in place only: false when they run out first.
  template <typename Stop>
  bool read_in_place(Stop stop);

  // Checks a word read against the one before it.
  [[gnu::always_inline]] void check_order(std::string_view text,
                                          std::string_view before,
                                          std::uint64_t line) {
    const int order =
        compare_texts(text.data(), text.size(), before.data(), before.size());
    if (order <= 0) [[unlikely]] {
      out_of_step(order, text, before, line);
    }
  }
  [[gnu::noinline]] void out_of_step(int order, std::string_view text,
                                     std::string_view before,
                                     std::uint64_t line);
  // The bytes that a read in full took, from the file's byte `from` on,
  // to the scan: those of the records it left, then of the one under way.
  void scan_taken(std::uint64_t from);
  // The bytes of the records that the read left, from byte `from` on, to
  // the scan; gives the offset after them.
  std::uint64_t scan_left(std::uint64_t from);
  // scan_taken of a read in which the data ended; `word_read` when it gave
  // a word.
  void scan_to_end(std::uint64_t from, bool word_read);
  // Counts the bytes after the end mark, which stood at offset `at` - 1 of
  // record k, the one under way, and adds a finding when there are any but
  // filler.
  void look_after_mark(std::uint32_t k, std::size_t at);
  // Record k, after the end mark's, straight from the host; false, with the
  // failure kept for the report, when the host cannot give it.
  bool read_beyond(std::uint32_t k, host::Record& record, std::size_t& got);

  Channels& channels_;
  std::string name_;
  int number_;
  Channel* channel_ = nullptr;  // once the file is open
  Findings findings_;
  LineScan scan_;
  ErrorCode failure_ = 0;
  std::optional<FailureNote> note_;  // what the failure was, taken then
  bool absent_ = false;              // nothing is there under the name
  bool done_ = false;

  std::uint64_t words_ = 0;    // read and told to the scan; batch_ more
  std::uint64_t batch_ = 0;    // lines served in place since the last take
  std::uint64_t repeats_ = 0;  // words equal to the one before them
  std::uint64_t first_repeat_line_ = 0;
  // The word before a read in full, which reads into the source's variable.
  Word before_;
  // The word last read, a view that lasts until the source reads on in
  // full, and its prefix key. Before the first, the empty text of before_.
  std::string_view head_ = before_.view();
  std::uint64_t head_key_ = 0;

  // What the channel told of the records: the scan has the file's bytes up
  // to offset seen_; the records that the read under way left, with the
  // number of bytes each held; the bytes of the last load, and of the last
  // that gave any, and its record; the record before that one.
  struct Left {
    std::uint32_t k;
    std::size_t got;
    host::Record bytes;
  };
  std::uint64_t seen_ = 0;
  std::vector<Left> left_;
  std::size_t last_got_ = 0;
  std::size_t data_got_ = 0;
  std::uint32_t data_record_ = 0;
  host::Record before_data_{};

  Word variable_;
  LineSink unused_;
  // Last, so that it settles onto the channel before the rest goes.
  std::optional<WordSource> source_;
};

bool CheckedInput::open() {
  failure_ = failure_of(
      [&] { channels_.open_channel(number_, name_, Mode::input, this); });
  if (failure_ != 0) {
    note_ = channels_.failure_note();
    done_ = true;
    // Absent is no entry at all: a directory, or a link that leads
    // nowhere, is there but cannot be read.
    absent_ = failure_ == kFileNotFound && nothing_under(channels_, name_);
    return false;
  }
  channel_ = channels_.find_channel(number_);
  if (channel_->buffer_fill == 0) {
    done_ = true;  // an empty file
    return true;
  }
  source_.emplace(channels_, number_, variable_);
  return true;
}

void CheckedInput::out_of_step(int order, std::string_view text,
                               std::string_view before, std::uint64_t line) {
  if (order == 0) {
    if (repeats_++ == 0) {
      first_repeat_line_ = line;
    }
    return;
  }
  findings_.add(FindingKind::disorder, line, [&] {
    return quoted(text) + " is out of order: it comes after " + quoted(before);
  });
}

template <typename Stop>
bool CheckedInput::read_in_place(Stop stop) {
  if (done_) {
    return false;
  }
  // The state in locals. Most words differ from their neighbours within 8
  // bytes, where the prefix numbers alone decide the order.
  WordSource& source = *source_;
  std::string_view head = head_;
  std::uint64_t head_key = head_key_;
  std::uint64_t batch = batch_;
  const bool first = words_ == 0;
  bool stopped = false;
  while (source.read_in_place()) {
    const std::string_view text = source.word();
    const std::uint64_t key = prefix_key(text);
    if (key <= head_key && (batch != 0 || !first)) [[unlikely]] {
      check_order(text, head, scan_.line() + batch);
    }
    head = text;
    head_key = key;
    ++batch;
    if (stop(text, key)) {
      stopped = true;
      break;
    }
  }
  head_ = head;
  head_key_ = head_key;
  batch_ = batch;
  return stopped;
}

template <typename Stop>
bool CheckedInput::read_on(Stop stop) {
  for (;;) {
    if (read_in_place(stop)) {
      return true;
    }
    if (!next_in_full()) {
      return false;
    }
    if (stop(head_, head_key_)) {
      return true;
    }
  }
}

bool CheckedInput::read_ahead(WordsAhead& ahead) {
  ahead.size = 0;
  ahead.next = 0;
  // The lines in place only, or else one word read in full: a read in full
  // may replace the bytes that the views point into.
  read_in_place([&](std::string_view text, std::uint64_t key) {
    ahead.words[ahead.size++] = {key, text};
    return ahead.size == WordsAhead::kMost;
  });
  if (ahead.size == 0) {
    if (!next_in_full()) {
      return false;
    }
    ahead.words[ahead.size++] = {head_key_, head_};
  }
  return true;
}

bool CheckedInput::merge_with(WordsAhead& ahead, std::uint64_t& in_both) {
  // Places a word among the words ahead; true when they are used up first.
  const auto used_up = [&](std::string_view text, std::uint64_t key) {
    for (; ahead.next < ahead.size; ++ahead.next) {
      const WordsAhead::Entry& other = ahead.words[ahead.next];
      if (other.key > key) {
        return false;
      }
      if (other.key == key) {
        const int order = compare_texts(other.text.data(), other.text.size(),
                                        text.data(), text.size());
        if (order >= 0) {
          if (order == 0) {
            ++in_both;
            ++ahead.next;
          }
          return false;
        }
      }
    }
    return true;
  };
  if (used_up(head_, head_key_)) {
    return true;
  }
  return read_on(used_up);
}

void CheckedInput::read_rest() {
  read_on([](std::string_view, std::uint64_t) { return false; });
}

void CheckedInput::taking_in_place(const Channel& channel,
                                   std::span<const std::uint8_t> at_hand,
                                   std::size_t n) {
  // The bytes are the lines served since the last take, and the first of
  // them ends the scan's line under way when it is not at a line start.
  if (scan_.at_line_start()) {
    scan_.add_plain_lines(batch_);
  } else {
    const auto* lf =
        static_cast<const std::uint8_t*>(std::memchr(at_hand.data(), '\n', n));
    const auto first = static_cast<std::size_t>(lf - at_hand.data()) + 1;
    scan_.feed(at_hand.data(), first);
    scan_.add_plain_lines(batch_ - 1);
  }
  words_ += batch_;
  batch_ = 0;
  seen_ += n;
  // Taking may move the channel on to a later record, all of whose bytes
  // are at hand: keep the one before it.
  const std::size_t start = next_position(channel);
  const std::size_t records_on = (start + n - 1) / kRecordSize;
  if (records_on > 0) {
    const std::uint8_t* const before =
        records_on == 1
            ? channel.record_buffer.data()
            : at_hand.data() + (records_on - 1) * kRecordSize - start;
    std::memcpy(before_data_.data(), before, kRecordSize);
    data_record_ =
        channel.next_record - 1 + static_cast<std::uint32_t>(records_on);
    data_got_ = kRecordSize;
    last_got_ = kRecordSize;
  }
}

void CheckedInput::leaving_record(const Channel& channel) {
  // Before the first load, and after one that found no more data, the
  // buffer holds nothing of the file's.
  if (last_got_ == 0) {
    return;
  }
  left_.push_back({channel.next_record - 1, last_got_, channel.record_buffer});
  before_data_ = channel.record_buffer;
}

void CheckedInput::loaded_record(const Channel& channel, std::size_t got) {
  last_got_ = got;
  if (got > 0) {
    data_got_ = got;
    data_record_ = channel.next_record;
  }
}

bool CheckedInput::next_in_full() {
  if (done_) {
    return false;
  }
  const Channel& channel = *channel_;
  std::uint64_t line = 0;
  std::uint64_t from = 0;
  left_.clear();
  const ErrorCode code = failure_of([&] {
    source_->read(unused_, [&] {
      // The source has settled: the lines in place are told, and the word
      // before is in its variable, which this read replaces.
      before_.assign(source_->word());
      head_ = before_.view();
      line = scan_.line();
      from = seen_;
    });
  });
  if (code != 0 && code != kInputPastEnd) {
    failure_ = code;
    note_ = channels_.failure_note();
    done_ = true;
    return false;
  }
  if (channel.buffer_fill == 0) {
    done_ = true;  // the data ended in this read: no word comes after it
    scan_to_end(from, code == 0);
  } else {
    scan_taken(from);
  }
  if (code == kInputPastEnd) {
    return false;
  }
  const std::string_view word = source_->word();
  if (words_ > 0) {
    check_order(word, head_, line);
  }
  head_ = word;
  head_key_ = prefix_key(word);
  ++words_;
  return true;
}

std::uint64_t CheckedInput::scan_left(std::uint64_t from) {
  for (const Left& record : left_) {
    const std::uint64_t start = std::uint64_t{record.k} * kRecordSize;
    const std::uint64_t end = start + record.got;
    if (from < end) {
      const auto at = static_cast<std::size_t>(from - start);
      scan_.feed(record.bytes.data() + at, record.got - at);
      from = end;
    }
  }
  left_.clear();
  return from;
}

void CheckedInput::scan_taken(std::uint64_t from) {
  from = scan_left(from);
  const Channel& channel = *channel_;
  const std::uint64_t start =
      std::uint64_t{channel.next_record - 1} * kRecordSize;
  const std::uint64_t to = start + next_position(channel);
  if (from < to) {
    scan_.feed(channel.record_buffer.data() + (from - start), to - from);
  }
  seen_ = to;
}

void CheckedInput::scan_to_end(std::uint64_t from, bool word_read) {
  const std::uint64_t read_from = from;
  from = scan_left(from);
  // The data ends in the record under way at its end mark, or after the
  // record of the last bytes when a load found no more.
  if (last_got_ > 0) {
    const std::uint64_t start = std::uint64_t{data_record_} * kRecordSize;
    const auto at = static_cast<std::size_t>(std::max(from, start) - start);
    if (data_got_ > at) {
      const std::size_t took =
          scan_.feed(channel_->record_buffer.data() + at, data_got_ - at);
      if (scan_.ended_by_mark()) {
        scan_.finish(false);
        look_after_mark(data_record_, at + took);
        return;
      }
    }
  }
  // The NULs that complete a short last record are not the file's.
  const bool padded = data_got_ < kRecordSize;
  scan_.finish(padded);
  // A word read from no byte of the file but the NULs after its end.
  const std::uint64_t size =
      std::uint64_t{data_record_} * kRecordSize + data_got_;
  if (word_read && padded && read_from >= size) {
    findings_.add(FindingKind::end_mark, scan_.line(), [] {
      return std::string(
          "no end mark (\\x1a) after the last line: the NUL bytes that "
          "fill its record read as one more, empty word");
    });
  }
}

void CheckedInput::look_after_mark(std::uint32_t k, std::size_t at) {
  const host::Record& record = channel_->record_buffer;
  const std::size_t got = data_got_;
  std::uint64_t later = 0;  // the bytes of the records after the mark's
  for (std::uint32_t next = k + 1; got == kRecordSize; ++next) {
    host::Record more;
    std::size_t more_got = 0;
    if (!read_beyond(next, more, more_got)) {
      return;
    }
    if (more_got == 0) {
      break;
    }
    later += more_got;
  }
  if (later == 0) {
    // The rest of the last record may be filler: more end marks, as editors
    // pad with, and in a whole record also NUL bytes or the bytes of the
    // record before at those places, as closing a written file leaves it.
    const auto is_filler = [&](const host::Record* filler) {
      for (std::size_t i = at; i < got; ++i) {
        if (record[i] != kEndMark &&
            (filler == nullptr || record[i] != (*filler)[i])) {
          return false;
        }
      }
      return true;
    };
    const host::Record nuls{};
    if (got < kRecordSize
            ? is_filler(nullptr)
            : is_filler(&nuls) || (k > 0 && is_filler(&before_data_))) {
      return;
    }
  }
  const std::uint64_t never_read = got - at + later;
  if (never_read == 0) {
    return;
  }
  findings_.add(FindingKind::end_mark, scan_.end_mark_line(), [&] {
    return "end mark (\\x1a): the " + counted(never_read, "byte", "bytes") +
           " after it are never read";
  });
}

bool CheckedInput::read_beyond(std::uint32_t k, host::Record& record,
                               std::size_t& got) {
  const host::HostResult result =
      channels_.files().read_record(channel_->file, k, record, got);
  if (result == host::HostResult::ok) {
    return true;
  }
  failure_ = channels_.note_host_failure(result, FileStep::read, "read", name_);
  note_ = channels_.failure_note();
  done_ = true;
  return false;
}

CheckResult::File CheckedInput::report(CheckResult& result) const {
  CheckResult::File file;
  file.readable = failure_ == 0;
  file.words = words_;
  file.line_findings = findings_.line_findings();
  const std::string found = findings_.report(name_);
  result.out += found;
  result.findings += found;
  if (findings_.count(FindingKind::linux_lf) > 0) {
    result.out += name_ + ": to convert Linux line ends: sed 's/$/\\r/' " +
                  name_ + " > " + name_ + ".new && printf '\\032' >> " + name_ +
                  ".new && mv " + name_ + ".new " + name_ + "\n";
  }
  if (repeats_ > 0) {
    result.out +=
        name_ + ": note: " + counted(repeats_, "word repeats", "words repeat") +
        " the word before it (the first at line " +
        std::to_string(first_repeat_line_) + ")\n";
  }
  if (failure_ != 0) {
    result.err +=
        cannot_read_line(channels_, name_, name_, failure_, channel_ != nullptr,
                         note_, channel_ != nullptr ? scan_.line() : 0);
    result.status = kEndReported;
    return file;
  }
  const std::uint64_t disorder = findings_.count(FindingKind::disorder);
  result.out += name_ + ": " + counted(words_, "word", "words") + ", " +
                (disorder == 0 ? std::string("in order")
                               : with_commas(disorder) + " out of order");
  if (file.line_findings > 0) {
    result.out +=
        ", " + counted(file.line_findings, "other finding", "other findings");
  }
  result.out += "\n";
  if (findings_.total() > 0 && result.status == 0) {
    result.status = kFoundSomething;
  }
  return file;
}

}  // namespace

CheckLanes check_lanes_of_host() {
  return {.lanes = std::min(host::usable_cores(), kMostLanes),
          .least_bytes = kLeastLaneBytes};
}

namespace {

// Reads both files side by side, as the merge meets them, to find the
// words in both: in lanes where the files allow it, else the update read
// ahead a run of words at a time and the dictionary read on against them.
// Gives the words in both.
std::uint64_t read_both(host::FileServices& files, const CheckLanes& lanes,
                        CheckedInput& dictionary, bool dictionary_open,
                        CheckedInput& update, bool update_open) {
  std::uint64_t in_both = 0;
  std::optional<LanedCheck> laned;
  if (dictionary_open && lanes.lanes > 1) {
    laned = check_in_lanes(files, dictionary.file(), update.file(), lanes.lanes,
                           lanes.least_bytes);
  }
  if (laned) {
    dictionary.take_lanes(laned->dictionary);
    if (update_open) {
      update.take_lanes(laned->update);
    }
    return laned->in_both;
  }
  WordsAhead update_ahead;
  bool more_dictionary = dictionary.next();
  bool more_update = true;  // words of the update may be left to read
  if (more_dictionary) {
    more_update = update.read_ahead(update_ahead);
    while (more_dictionary && more_update) {
      if (dictionary.merge_with(update_ahead, in_both)) {
        more_update = update.read_ahead(update_ahead);
      } else {
        more_dictionary = false;
      }
    }
  }
  if (more_dictionary) {
    dictionary.read_rest();
  }
  if (more_update) {
    update.read_rest();
  }
  return in_both;
}

// The report of both files once read, of the words in both and of a name
// in the way of every run.
CheckResult report_both(Channels& channels, std::string_view dictionary_name,
                        CheckedInput& dictionary, bool dictionary_open,
                        CheckedInput& update, bool update_open,
                        std::uint64_t in_both) {
  CheckResult result;
  if (dictionary_name != kDictionaryName) {
    const std::string source(dictionary_name);
    result.out += source + ": note: there is no " + kDictionaryName +
                  ": the next run merges the dictionary from " + source + "\n";
  }
  result.dictionary = dictionary.report(result);
  if (dictionary.absent()) {
    result.err += no_dictionary_hint_line();
  }
  // No update is the state between merges: nothing to read, and nothing a
  // run could spoil; findings in the dictionary still count first.
  if (update.absent()) {
    result.out += std::string(kUpdateName) + ": note: there is no " +
                  kUpdateName + ": nothing to merge\n";
    if (result.status == 0) {
      result.status = kNothingToMerge;
    }
  } else {
    result.update = update.report(result);
  }
  result.in_both = in_both;
  if (dictionary_open && update_open && in_both > 0) {
    result.out += "note: " + counted(in_both, "word is", "words are") +
                  " in both " + std::string(dictionary_name) + " and " +
                  kUpdateName + ": each will stand twice in the new " +
                  "dictionary\n";
  }
  // A name in the way keeps every run from going on: a finding.
  if (const auto in_the_way = RunNames(channels).in_the_way()) {
    const std::string found =
        in_the_way->name + ": " + name_in_the_way_text(*in_the_way) + "\n";
    result.out += found;
    result.findings += found;
    if (result.status == 0 || result.status == kNothingToMerge) {
      result.status = kFoundSomething;
    }
  }
  return result;
}

}  // namespace

CheckResult check_files(host::FileServices& files, const CheckLanes& lanes) {
  // A run may be halfway through the files: its state is not the
  // directory's.
  if (files.lock_directory(host::LockMode::shared) ==
      host::DirectoryLock::held_elsewhere) {
    CheckResult busy;
    busy.status = kEndOtherRun;
    busy.err = diagnostic_line(
        {.action = "lock",
         .file = ".",
         .reason = "a run is working in this directory; nothing was checked"});
    return busy;
  }
  Channels channels(files);
  const std::string_view dictionary_name = dictionary_source(channels);
  CheckedInput dictionary(channels, dictionary_name, 1);
  CheckedInput update(channels, kUpdateName, 2);
  const bool dictionary_open = dictionary.open();
  const bool update_open = update.open();
  const std::uint64_t in_both =
      read_both(files, lanes, dictionary, dictionary_open, update, update_open);
  CheckResult result =
      report_both(channels, dictionary_name, dictionary, dictionary_open,
                  update, update_open, in_both);
  channels.close_all_at_end();
  return result;
}

}  // namespace dictmerge
