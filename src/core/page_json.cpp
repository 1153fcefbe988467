#include "core/page_json.h"

#include <iterator>
#include <limits>
#include <mutex>

namespace qm {

namespace {

// Parsers with their buffers, between reads.
struct Parsers {
  std::mutex lock;
  std::vector<std::unique_ptr<simdjson::dom::parser>> idle;
};

Parsers& parsers() {
  static Parsers* p = new Parsers;  // never destroyed: reads may end while the process does
  return *p;
}

// As many as reads of YouTube run at once; a parser grown for a page far
// larger than usual is not kept.
constexpr std::size_t kKeptParsers = 16;
constexpr std::size_t kKeptCapacity = 4u << 20;

std::unique_ptr<simdjson::dom::parser> take_parser() {
  Parsers& p = parsers();
  std::lock_guard g(p.lock);
  if (p.idle.empty()) return std::make_unique<simdjson::dom::parser>();
  auto out = std::move(p.idle.back());
  p.idle.pop_back();
  return out;
}

void give_parser(std::unique_ptr<simdjson::dom::parser> parser) {
  if (!parser || parser->capacity() > kKeptCapacity) return;
  Parsers& p = parsers();
  std::lock_guard g(p.lock);
  if (p.idle.size() < kKeptParsers) p.idle.push_back(std::move(parser));
}

}  // namespace

void release_page_parsers() {
  std::vector<std::unique_ptr<simdjson::dom::parser>> gone;
  Parsers& p = parsers();
  std::lock_guard g(p.lock);
  gone.swap(p.idle);
}

PageJson::~PageJson() { give_parser(std::move(parser_)); }

std::size_t PageNode::scope_count() const {
  auto count = static_cast<std::size_t>((doc_->tape[at_] >> 32) & simdjson::internal::JSON_COUNT_MASK);
  if (count < simdjson::internal::JSON_COUNT_MASK) return count;
  // The count saturates: walk the container to know.
  count = 0;
  bool object = is_object();
  for (std::size_t i = at_ + 1, end = last(); i < end; i = after(object ? i + 1 : i)) ++count;
  return count;
}

std::size_t PageNode::last_of_each_key(Wanted* kept, std::size_t m) const {
  if (m == 0) return 0;
  const std::size_t end = last();
  const std::size_t n = scope_count();
  std::size_t w = 0;
  // Looking through the later members of each wanted one costs m x n compares:
  // the way for the walks' objects. Past a bound (a reply with an object of a
  // million members), every key is sorted once with its place instead.
  constexpr std::size_t kLookThrough = 4096;
  if (m <= kLookThrough / std::max<std::size_t>(n, 1)) {
    for (std::size_t i = 0; i < m; ++i) {
      bool later = false;
      for (std::size_t k = after(kept[i].at + 1); k < end && !later; k = after(k + 1)) later = string_at(k) == kept[i].key;
      if (!later) kept[w++] = kept[i];
    }
    // At most 64 remain here: insertion sort.
    for (std::size_t i = 1; i < w; ++i) {
      Wanted x = kept[i];
      std::size_t j = i;
      while (j > 0 && x.key < kept[j - 1].key) {
        kept[j] = kept[j - 1];
        --j;
      }
      kept[j] = x;
    }
    return w;
  }
  std::vector<std::pair<std::string_view, std::size_t>> all;
  all.reserve(n);
  for (std::size_t k = at_ + 1; k < end; k = after(k + 1)) all.emplace_back(string_at(k), k);
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < m; ++i) {
    // The last place of this key: just before the first entry past (key, any place).
    auto next = std::upper_bound(all.begin(), all.end(), std::make_pair(kept[i].key, std::numeric_limits<std::size_t>::max()));
    if (std::prev(next)->second == kept[i].at) kept[w++] = kept[i];
  }
  std::sort(kept, kept + w, [](const Wanted& a, const Wanted& b) { return a.key < b.key; });
  return w;
}

std::size_t PageNode::size() const { return is_array() ? scope_count() : 0; }

PageNode PageNode::front() const {
  if (!is_array() || at_ + 1 == last()) return PageNode();
  return PageNode(doc_, at_ + 1);
}

PageNode PageNode::back() const {
  PageNode found;
  for_each([&](PageNode x) { found = x; });
  return found;
}

PageNode::KeyMarks PageNode::marks(const std::string_view* keys, std::size_t count) const {
  KeyMarks out;
  if (!doc_) return out;
  // Only strings of a length some key has are compared.
  std::uint64_t lengths = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (!keys[i].empty() && keys[i].size() <= 64) lengths |= std::uint64_t(1) << (keys[i].size() - 1);
  const std::uint64_t* tape = doc_->tape.get();
  std::size_t end = after(at_);
  for (std::size_t i = at_; i < end;) {
    std::uint64_t entry = tape[i];
    switch (static_cast<char>(entry >> 56)) {
      case '"': {
        std::uint32_t n;
        const std::uint8_t* p = doc_->string_buf.get() + (entry & simdjson::internal::JSON_VALUE_MASK);
        std::memcpy(&n, p, sizeof n);
        if (n && n <= 64 && (lengths >> (n - 1) & 1)) {
          std::string_view s(reinterpret_cast<const char*>(p + sizeof n), n);
          for (std::size_t k = 0; k < count; ++k)
            if (s == keys[k]) {
              out.at_.push_back(i);
              break;
            }
        }
        ++i;
        break;
      }
      case 'l':
      case 'u':
      case 'd':
        i += 2;  // the number's value takes the next place
        break;
      default:
        ++i;
    }
  }
  return out;
}

bool PageJson::parse(std::string_view text, std::size_t readable_after) {
  tree_.reset();
  // The other reader skips a byte-order mark at the very start; so does this one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!parser_) parser_ = take_parser();
  // Room for this text, in whole megabytes, so pages of about the same size fit the same buffers.
  std::size_t need = text.size() + 1;
  if (parser_->capacity() < need || parser_->max_depth() != kPageJsonMaxDepth) {
    std::size_t room = (need + (1u << 20) - 1) & ~std::size_t((1u << 20) - 1);
    if (parser_->allocate(room, kPageJsonMaxDepth) != simdjson::SUCCESS) return false;
  }
  simdjson::error_code error;
  if (readable_after >= simdjson::SIMDJSON_PADDING) {
    error = parser_->parse(text.data(), text.size(), false).error();
  } else {
    copy_ = simdjson::padded_string(text);
    error = parser_->parse(copy_).error();
  }
  if (!error) return true;
  // A number simdjson does not hold (an integer past 64 bits) is read by nlohmann as
  // a float; the rest of such a document is the same for both, so nlohmann reads it.
  if (error != simdjson::NUMBER_ERROR) return false;
  json v = platform::read_json(text);
  if (v.is_discarded()) return false;
  copy_ = simdjson::padded_string();
  tree_ = std::move(v);
  return true;
}

}  // namespace qm
