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
#include <cstring>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "platform/invocation.h"
#include "platform/json_read.h"

namespace qm {

// Far above the 35 levels of real pages; every walker may recurse this deep.
// The same bound as for every other JSON the app reads.
inline constexpr std::size_t kPageJsonMaxDepth = platform::kMaxJsonDepth;

// A node of a document read in place: a place on simdjson's tape (the
// documented flat layout its DOM is made of), walked directly so a walk costs
// no more than the members it looks at.
class PageNode {
 public:
  PageNode() = default;
  PageNode(const simdjson::dom::document* doc, std::size_t at) : doc_(doc), at_(at) {}
  explicit operator bool() const { return doc_ != nullptr; }
  bool is_object() const { return kind() == '{'; }
  bool is_array() const { return kind() == '['; }
  bool is_string() const { return kind() == '"'; }
  bool is_boolean() const { return kind() == 't' || kind() == 'f'; }
  bool is_null() const { return kind() == 'n'; }
  bool is_structured() const { return is_object() || is_array(); }
  bool boolean() const { return kind() == 't'; }
  // The text of a string node ("" for any other node).
  std::string_view text() const { return is_string() ? string_at(at_) : std::string_view(); }
  // The member's value (the last one when the key is given twice); an empty node when missing.
  PageNode member(std::string_view key) const {
    PageNode found;
    if (!is_object()) return found;
    for (std::size_t k = at_ + 1, end = last(); k < end; k = after(k + 1))
      if (string_at(k) == key) found = PageNode(doc_, k + 1);
    return found;
  }
  std::size_t size() const;
  PageNode front() const;
  PageNode back() const;
  // Array elements in order.
  template <class F>
  void for_each(F&& f) const {
    if (!is_array()) return;
    for (std::size_t i = at_ + 1, end = last(); i < end; i = after(i)) f(PageNode(doc_, i));
  }
  // Object members in ascending key order, a repeated key once with its last value.
  template <class F>
  void for_each_member(F&& f) const;
  // The same for the members `want` takes (asked in document order, of every member).
  template <class Want, class F>
  void for_each_member_where(Want&& want, F&& f) const;

  // Where below this node (itself included) a string equal to one of the keys
  // stands, in document order: a subtree holding none of these places holds
  // no member by those keys. Keys longer than 64 bytes are not looked for.
  class KeyMarks {
   public:
    bool may_hold(PageNode v) const {
      if (!v.is_structured()) return false;
      auto it = std::lower_bound(at_.begin(), at_.end(), v.at_);
      return it != at_.end() && *it < v.last();
    }

   private:
    friend class PageNode;
    std::vector<std::size_t> at_;
  };
  KeyMarks marks(const std::string_view* keys, std::size_t count) const;

 private:
  // How many members or elements the container at at_ holds.
  std::size_t scope_count() const;
  // A wanted member of this object: its key and the tape place of the key (the value follows it).
  struct Wanted {
    std::string_view key;
    std::size_t at;
  };
  // Of `kept` (wanted members in document order), drops each one whose key the
  // object gives again later, as only the last value of a key counts, and puts
  // the rest in ascending key order; answers how many remain.
  std::size_t last_of_each_key(Wanted* kept, std::size_t m) const;
  char kind() const { return doc_ ? static_cast<char>(doc_->tape[at_] >> 56) : 0; }
  // The place of the closing brace of the container at at_.
  std::size_t last() const { return static_cast<std::uint32_t>(doc_->tape[at_]) - 1; }
  // The place after the value at i.
  std::size_t after(std::size_t i) const { return simdjson::internal::tape_ref(doc_, i).after_element(); }
  std::string_view string_at(std::size_t i) const {
    return simdjson::internal::tape_ref(doc_, i).get_string_view();
  }

  const simdjson::dom::document* doc_ = nullptr;
  std::size_t at_ = 0;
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
  template <class Want, class F>
  void for_each_member_where(Want&& want, F&& f) const {
    for_each_member([&](std::string_view k, TreeNode v) {
      if (want(k, v)) f(k, v);
    });
  }
  const json* value() const { return v_; }

 private:
  const json* v_ = nullptr;
};

template <class Want, class F>
void PageNode::for_each_member_where(Want&& want, F&& f) const {
  if (!is_object()) return;
  // Only the wanted members are kept, in a few slots on the stack: a walk wants
  // few of an object's members, and slots for all of them at every level of a
  // deep walk came to most of what a reading thread's stack holds.
  constexpr std::size_t kSmall = 8;
  Wanted small[kSmall];
  std::vector<Wanted> large;
  std::size_t m = 0;
  for (std::size_t k = at_ + 1, end = last(); k < end; k = after(k + 1)) {
    std::string_view key = string_at(k);
    if (!want(key, PageNode(doc_, k + 1))) continue;
    if (m < kSmall) {
      small[m] = Wanted{key, k};
    } else {
      if (m == kSmall) large.assign(small, small + kSmall);
      large.push_back(Wanted{key, k});
    }
    ++m;
  }
  Wanted* kept = m > kSmall ? large.data() : small;
  std::size_t w = last_of_each_key(kept, m);
  for (std::size_t i = 0; i < w; ++i) f(kept[i].key, PageNode(doc_, kept[i].at + 1));
}

template <class F>
void PageNode::for_each_member(F&& f) const {
  for_each_member_where([](std::string_view, PageNode) { return true; }, f);
}

// One parsed document. The text given to parse must outlive the document;
// nothing of it is copied unless the bytes past its end cannot be read.
class PageJson {
 public:
  PageJson() = default;
  ~PageJson();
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
    return f(PageNode(&parser_->doc, 1));  // the root value follows the tape's root entry
  }
  bool fell_back() const { return tree_.has_value(); }

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
  simdjson::padded_string copy_;
  std::optional<json> tree_;
};

// A parse's buffers (several megabytes for a page) are handed from one read to
// the next while reads come in bursts, so the next read writes into memory
// already there instead of faulting fresh pages in. At most one per read at
// once is kept; this gives every kept one back (once a burst is over).
void release_page_parsers();

}  // namespace qm
