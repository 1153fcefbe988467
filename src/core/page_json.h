// Reading page-size JSON from outside (YouTube's pages and replies, yt-dlp's
// answers): parsed in place by simdjson, walked as elements, nothing kept past
// the read. The app's own records and files stay with nlohmann (records.h).
//
// Walkers are written once against the node interface below and run on either
// a PageNode (the fast reader) or a TreeNode (an nlohmann value: hand-made test
// values, and the rare document simdjson cannot take but nlohmann reads the
// same way, such as an integer past 64 bits). Both answer alike:
// - a member looked up by a key given twice is its last value;
// - object members are walked in ascending byte order of their keys, each key once;
// - a document nested deeper than kPageJsonMaxDepth is not read at all.
#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "platform/invocation.h"

namespace qm {

// Far above the 35 levels of real pages; every walker may recurse this deep.
inline constexpr std::size_t kPageJsonMaxDepth = 256;

class PageNode {
 public:
  PageNode() = default;
  explicit PageNode(simdjson::dom::element e) : e_(e), ok_(true) {}
  explicit operator bool() const { return ok_; }
  bool is_object() const { return ok_ && e_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return ok_ && e_.type() == simdjson::dom::element_type::ARRAY; }
  bool is_string() const { return ok_ && e_.type() == simdjson::dom::element_type::STRING; }
  bool is_boolean() const { return ok_ && e_.type() == simdjson::dom::element_type::BOOL; }
  bool is_null() const { return ok_ && e_.type() == simdjson::dom::element_type::NULL_VALUE; }
  bool is_structured() const { return is_object() || is_array(); }
  bool boolean() const { return is_boolean() && e_.get_bool().value_unsafe(); }
  // The text of a string node ("" for any other node).
  std::string_view text() const { return is_string() ? e_.get_string().value_unsafe() : std::string_view(); }
  // The member's value (the last one when the key is given twice); an empty node when missing.
  PageNode member(std::string_view key) const {
    PageNode found;
    if (!is_object()) return found;
    simdjson::dom::object obj = e_.get_object().value_unsafe();
    for (auto field : obj)
      if (field.key == key) found = PageNode(field.value);
    return found;
  }
  std::size_t size() const;
  PageNode front() const;
  PageNode back() const;
  // Array elements in order.
  template <class F>
  void for_each(F&& f) const {
    if (!is_array()) return;
    simdjson::dom::array arr = e_.get_array().value_unsafe();
    for (auto x : arr) f(PageNode(x));
  }
  // Object members in ascending key order, a repeated key once with its last value.
  template <class F>
  void for_each_member(F&& f) const;

 private:
  simdjson::dom::element e_;
  bool ok_ = false;
};

class TreeNode {
 public:
  TreeNode() = default;
  explicit TreeNode(const json* v) : v_(v) {}
  explicit TreeNode(const json& v) : v_(&v) {}
  explicit operator bool() const { return v_ != nullptr; }
  bool is_object() const { return v_ && v_->is_object(); }
  bool is_array() const { return v_ && v_->is_array(); }
  bool is_string() const { return v_ && v_->is_string(); }
  bool is_boolean() const { return v_ && v_->is_boolean(); }
  bool is_null() const { return v_ && v_->is_null(); }
  bool is_structured() const { return is_object() || is_array(); }
  bool boolean() const { return is_boolean() && v_->get<bool>(); }
  std::string_view text() const { return is_string() ? std::string_view(v_->get_ref<const std::string&>()) : std::string_view(); }
  TreeNode member(std::string_view key) const {
    if (!is_object()) return TreeNode();
    auto it = v_->find(key);
    return it == v_->end() ? TreeNode() : TreeNode(&*it);
  }
  std::size_t size() const { return is_array() ? v_->size() : 0; }
  TreeNode front() const { return size() ? TreeNode(&v_->front()) : TreeNode(); }
  TreeNode back() const { return size() ? TreeNode(&v_->back()) : TreeNode(); }
  template <class F>
  void for_each(F&& f) const {
    if (!is_array()) return;
    for (const auto& x : *v_) f(TreeNode(&x));
  }
  // std::map order: ascending bytes of the key, each key once.
  template <class F>
  void for_each_member(F&& f) const {
    if (!is_object()) return;
    for (auto it = v_->begin(); it != v_->end(); ++it) f(std::string_view(it.key()), TreeNode(&it.value()));
  }
  const json* value() const { return v_; }

 private:
  const json* v_ = nullptr;
};

template <class F>
void PageNode::for_each_member(F&& f) const {
  if (!is_object()) return;
  struct Field {
    std::string_view key;
    simdjson::dom::element value;
    std::size_t at;
  };
  // Most objects of a page have a handful of members: no allocation for those.
  Field small[24];
  std::vector<Field> large;
  Field* fields = small;
  std::size_t n = 0;
  simdjson::dom::object obj = e_.get_object().value_unsafe();
  std::size_t count = obj.size();
  if (count > std::size(small)) {
    large.resize(count);
    fields = large.data();
  }
  bool sorted = true;
  for (auto field : obj) {
    if (n > 0 && !(fields[n - 1].key < field.key)) sorted = false;
    fields[n] = Field{field.key, field.value, n};
    ++n;
  }
  if (!sorted) {
    std::stable_sort(fields, fields + n, [](const Field& a, const Field& b) { return a.key < b.key; });
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Equal keys sit together in their order of appearance: the last one counts.
    if (i + 1 < n && fields[i + 1].key == fields[i].key) continue;
    f(fields[i].key, PageNode(fields[i].value));
  }
}

// One parsed document. The text given to parse must outlive the document;
// nothing of it is copied unless the bytes past its end cannot be read.
class PageJson {
 public:
  PageJson() = default;
  PageJson(const PageJson&) = delete;
  PageJson& operator=(const PageJson&) = delete;

  // True when text is one JSON value (white space around it allowed, a
  // leading byte-order mark skipped) nested no deeper than kPageJsonMaxDepth.
  // `readable_after` is how many bytes past the end of text may be read
  // (the rest of the page it was cut from).
  bool parse(std::string_view text, std::size_t readable_after = 0);

  // Runs f on the root, as a PageNode or, for the documents only the other
  // reader takes, as a TreeNode. Only after parse answered true.
  template <class F>
  decltype(auto) visit(F&& f) const {
    if (tree_) return f(TreeNode(&*tree_));
    return f(PageNode(root_));
  }
  bool fell_back() const { return tree_.has_value(); }

 private:
  simdjson::dom::parser parser_;
  simdjson::padded_string copy_;
  simdjson::dom::element root_;
  std::optional<json> tree_;
};

// How deep arrays and objects nest in text (strings skipped), without recursion.
std::size_t json_nesting_depth(std::string_view text);

}  // namespace qm
