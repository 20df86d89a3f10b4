// gen_words: writes the benchmark's word lists, the same bytes on every run.
//
//   gen_words DIR DICT_WORDS UPDATE_WORDS SHARED_WORDS [SEED]
//
// Makes DICT_WORDS distinct random words of 3 to 12 lower-case letters for the
// dictionary and UPDATE_WORDS distinct words for the update. SHARED_WORDS of
// the update's words are taken from the dictionary; the others are in no
// dictionary. Both lists are sorted in byte order and written twice into DIR:
//   dict.txt, update.txt   plain text, one word per LF-ended line
//   dictiona, update       word files: CR LF lines, then the end mark 0x1A,
//                          then zero bytes up to a multiple of 128 bytes

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::uint64_t kDefaultSeed = 20240101;
constexpr int kMinLetters = 3;
constexpr int kMaxLetters = 12;
constexpr int kAlphabet = 26;
constexpr int kBitsPerLetter = 5;
constexpr std::size_t kRecordSize = 128;
constexpr char kEndMark = 0x1A;

// splitmix64: a small generator whose sequence is fixed by its seed on every
// compiler and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n), n small.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
  }

 private:
  std::uint64_t state_;
};

// A word as one number: letter i (a = 1 ... z = 26) in the five bits at
// 55 - 5i, the rest zero. Two words are equal exactly when their keys are,
// and the keys sort as the words do in byte order.
using Key = std::uint64_t;

Key random_word(Random& random) {
  const int letters =
      kMinLetters +
      static_cast<int>(random.below(kMaxLetters - kMinLetters + 1));
  Key key = 0;
  for (int i = 0; i < letters; ++i) {
    const Key letter = 1 + random.below(kAlphabet);
    key |= letter << (55 - kBitsPerLetter * i);
  }
  return key;
}

void append_word(std::string& out, Key key) {
  for (int i = 0; i < kMaxLetters; ++i) {
    const auto letter =
        static_cast<unsigned>((key >> (55 - kBitsPerLetter * i)) & 0x1F);
    if (letter == 0) {
      return;
    }
    out.push_back(static_cast<char>('a' + letter - 1));
  }
}

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "gen_words: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "gen_words: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Writes the sorted keys as plain text and as a word file.
void write_lists(const std::string& dir, const std::string& text_name,
                 const std::string& word_file_name,
                 const std::vector<Key>& keys) {
  std::string text;
  std::string word_file;
  text.reserve(keys.size() * (kMaxLetters + 1));
  word_file.reserve(keys.size() * (kMaxLetters + 2) + kRecordSize);
  for (const Key key : keys) {
    const std::size_t start = text.size();
    append_word(text, key);
    word_file.append(text, start, text.size() - start);
    text.push_back('\n');
    word_file.append("\r\n");
  }
  word_file.push_back(kEndMark);
  word_file.resize(
      (word_file.size() + kRecordSize - 1) / kRecordSize * kRecordSize, '\0');
  write_file(dir + "/" + text_name, text);
  write_file(dir + "/" + word_file_name, word_file);
}

std::uint64_t parse_count(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "gen_words: bad %s '%s'\n", what, text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: gen_words DIR DICT_WORDS UPDATE_WORDS SHARED_WORDS "
                 "[SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t dict_words = parse_count(argv[2], "DICT_WORDS");
  const std::size_t update_words = parse_count(argv[3], "UPDATE_WORDS");
  const std::size_t shared_words = parse_count(argv[4], "SHARED_WORDS");
  const std::uint64_t seed =
      argc == 6 ? parse_count(argv[5], "SEED") : kDefaultSeed;
  if (shared_words > update_words || shared_words > dict_words) {
    std::fprintf(stderr,
                 "gen_words: SHARED_WORDS exceeds one of the word counts\n");
    return 2;
  }

  // Distinct words in the order drawn: the first ones make the dictionary,
  // the next ones the update's words that are in no dictionary.
  Random random(seed);
  const std::size_t wanted = dict_words + update_words - shared_words;
  std::vector<Key> drawn;
  drawn.reserve(wanted);
  std::unordered_set<Key> seen;
  seen.reserve(wanted * 2);
  while (drawn.size() < wanted) {
    const Key key = random_word(random);
    if (seen.insert(key).second) {
      drawn.push_back(key);
    }
  }
  std::vector<Key> dictionary(drawn.begin(), drawn.begin() + dict_words);
  std::vector<Key> update(drawn.begin() + dict_words, drawn.end());

  // The shared words: a random choice of distinct dictionary entries (the
  // first steps of a Fisher-Yates shuffle of their positions).
  std::vector<std::uint32_t> positions(dict_words);
  for (std::size_t i = 0; i < dict_words; ++i) {
    positions[i] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t i = 0; i < shared_words; ++i) {
    const std::size_t j =
        i + static_cast<std::size_t>(random.next() % (dict_words - i));
    std::swap(positions[i], positions[j]);
    update.push_back(dictionary[positions[i]]);
  }

  std::sort(dictionary.begin(), dictionary.end());
  std::sort(update.begin(), update.end());
  write_lists(dir, "dict.txt", "dictiona", dictionary);
  write_lists(dir, "update.txt", "update", update);
  return 0;
}
