/*
 * Parses JSON text into a value while bounding how deep it nests, and measures the nesting of
 * values already built. The library's event parser drives BoundedSax, which passes each event on
 * to the library's own builder and stops the parse when one more level would pass the bound.
 * read_json turns a failed parse into a discarded value.
 */
#include "platform/json_read.h"

#include <utility>
#include <vector>

namespace qm::platform {
namespace {

// The DOM builder, refusing to open a level past the bound. Its own stack of
// open values is a vector, so depth costs heap, never the thread's stack.
class BoundedSax {
 public:
  // The true lets the builder throw on malformed text, which is how parse_json_bounded gets its
  // reason. root is filled in place and must outlive this object.
  BoundedSax(json& root, std::size_t max_depth) : dom_(root, true), max_depth_(max_depth) {}
  bool too_deep() const { return too_deep_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    // Pairs with open(), so depth_ counts the levels open now: "[[],[]]" never goes past 2.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& last, const nlohmann::detail::exception& e) {
    return dom_.parse_error(pos, last, e);
  }

 private:
  bool open() {
    // With max_depth 2, "[[1]]" passes, while the third bracket of "[[[" makes depth_ 3 and ends
    // the parse.
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
std::string reader_reason(const std::string& what) {
  if (!what.empty() && what[0] == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace

std::optional<json> parse_json_bounded(std::string_view text, std::string* error, std::size_t max_depth) {
  json root;
  BoundedSax sax(root, max_depth);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const json::exception& e) {
    if (error) *error = reader_reason(e.what());
    return std::nullopt;
  }
  // Malformed text has thrown by now; a refused level comes back as false without an exception, so
  // its reason is written here.
  if (!ok) {
    if (error)
      *error = sax.too_deep() ? "nested deeper than " + std::to_string(max_depth) + " levels" : "unreadable JSON";
    return std::nullopt;
  }
  return root;
}

json read_json(std::string_view text) {
  // Discarded rather than null, because the text "null" is itself valid JSON.
  if (auto v = parse_json_bounded(text)) return std::move(*v);
  return json(json::value_t::discarded);
}

std::size_t json_depth(const json& v, std::size_t limit) {
  // (value, its depth) pairs still to look at.
  std::vector<std::pair<const json*, std::size_t>> todo{{&v, 0}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    auto [p, d] = todo.back();
    todo.pop_back();
    if (!p->is_structured()) continue;
    // For [1,[2]] the outer array has d 0 and gives 1, the inner has d 1 and gives 2; scalars are
    // not queued.
    if (d + 1 > deepest) deepest = d + 1;
    // Past the limit the exact depth no longer matters, so the rest of the value is not walked.
    if (deepest > limit) return limit + 1;
    for (const auto& child : *p)
      if (child.is_structured()) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace qm::platform
