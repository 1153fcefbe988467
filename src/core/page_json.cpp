#include "core/page_json.h"

namespace qm {

std::size_t PageNode::size() const { return is_array() ? e_.get_array().value_unsafe().size() : 0; }

PageNode PageNode::front() const {
  if (!is_array()) return PageNode();
  simdjson::dom::array arr = e_.get_array().value_unsafe();
  for (auto x : arr) return PageNode(x);
  return PageNode();
}

PageNode PageNode::back() const {
  PageNode last;
  for_each([&](PageNode x) { last = x; });
  return last;
}

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool PageJson::parse(std::string_view text, std::size_t readable_after) {
  tree_.reset();
  // The other reader skips a byte-order mark at the very start; so does this one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (parser_.allocate(text.size() + 1, kPageJsonMaxDepth) != simdjson::SUCCESS) return false;
  simdjson::error_code error;
  if (readable_after >= simdjson::SIMDJSON_PADDING) {
    error = parser_.parse(text.data(), text.size(), false).get(root_);
  } else {
    copy_ = simdjson::padded_string(text);
    error = parser_.parse(copy_).get(root_);
  }
  if (!error) return true;
  // A number simdjson does not hold (an integer past 64 bits) is read by nlohmann as
  // a float; the rest of such a document is the same for both, so nlohmann reads it.
  if (error != simdjson::NUMBER_ERROR) return false;
  if (json_nesting_depth(text) > kPageJsonMaxDepth) return false;
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return false;
  copy_ = simdjson::padded_string();
  tree_ = std::move(v);
  return true;
}

}  // namespace qm
