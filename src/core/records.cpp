/*
 * Turns records into the JSON the page and the source file get, and reads two forms back: a packed
 * block of a videos page and the text of a source list or a single source. The answer builders
 * nest, so a list or page answer is made of the answers for its items. Packing and unpacking share
 * one walk over a video's texts, which fixes their order in the block. The source reader is a
 * small state machine fed by the JSON parser's events; it refuses the whole text at the first
 * event that does not fit, so callers get everything or nothing.
 */
#include "core/records.h"

#include <bitset>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/json_read.h"

namespace qm {

namespace {
// Both key orders come from one writer: declaration order in an ordered object,
// sorted order in a plain one.
template <class J>
J source_object(const Source& s) {
  J o = J::object();
  o["id"] = s.id;
  o["platform"] = s.platform;
  o["name"] = s.name;
  o["handle"] = s.handle;
  o["avatar"] = s.avatar;
  o["url"] = s.url;
  // An unset channelId or xHandle is left out rather than written as null; the reader below takes
  // both forms as unset.
  if (s.channelId) o["channelId"] = *s.channelId;
  o["addedAt"] = s.addedAt;
  if (s.xHandle) o["xHandle"] = *s.xHandle;
  return o;
}
}  // namespace

ojson source_answer(const Source& s) { return source_object<ojson>(s); }

json source_value(const Source& s) { return source_object<json>(s); }

ojson sources_answer(const std::vector<Source>& list) {
  ojson a = ojson::array();
  for (const auto& s : list) a.push_back(source_answer(s));
  return a;
}

namespace {

// Members go straight in, in declaration order (each key once, so no lookup),
// moved from a Video that is going away.
template <class V>
ojson video_object(V&& v) {
  ojson o = ojson::object();
  auto& m = o.get_ref<ojson::object_t&>();
  // Ten members are written for every video and three only when their text is not empty, hence 13.
  m.reserve(13);
  m.emplace_back("videoId", std::forward<V>(v).videoId);
  m.emplace_back("title", std::forward<V>(v).title);
  m.emplace_back("published", std::forward<V>(v).published);
  m.emplace_back("link", std::forward<V>(v).link);
  m.emplace_back("isShort", v.isShort);
  m.emplace_back("thumbnail", std::forward<V>(v).thumbnail);
  m.emplace_back("views", v.views);
  m.emplace_back("duration", std::forward<V>(v).duration);
  m.emplace_back("channelId", std::forward<V>(v).channelId);
  m.emplace_back("membersOnly", v.membersOnly);
  // Testing v after earlier forwards is sound because each one moves out a single member, and this
  // one has not been touched yet.
  if (!v.live.empty()) m.emplace_back("live", std::forward<V>(v).live);
  if (!v.liveText.empty()) m.emplace_back("liveText", std::forward<V>(v).liveText);
  if (!v.channelName.empty()) m.emplace_back("channelName", std::forward<V>(v).channelName);
  return o;
}

}  // namespace

ojson video_answer(const Video& v) { return video_object(v); }
ojson video_answer(Video&& v) { return video_object(std::move(v)); }

ojson playlist_answer(const Playlist& p) {
  ojson o = ojson::object();
  o["id"] = p.id;
  o["title"] = p.title;
  o["thumbnail"] = p.thumbnail;
  o["count"] = p.count;
  return o;
}

namespace {
// Gives null for an absent text, so the key stays in the answer, unlike the optional members of a
// source.
ojson optional_text(const std::optional<std::string>& t) { return t ? ojson(*t) : ojson(nullptr); }
}  // namespace

namespace {

// P is a reference type when the caller passes an lvalue, and then the page is copied from; for an
// rvalue the title and videos are moved out.
template <class P>
ojson videos_page_object(P&& page) {
  ojson o = ojson::object();
  auto& m = o.get_ref<ojson::object_t&>();
  m.reserve(4);
  m.emplace_back("title", std::forward<P>(page).title);
  ojson videos = ojson::array();
  auto& list = videos.get_ref<ojson::array_t&>();
  list.reserve(page.videos.size());
  for (auto& v : page.videos) {
    // v is a named variable and so an lvalue in both cases; only P tells whether its texts may be
    // taken.
    if constexpr (std::is_lvalue_reference_v<P>) list.push_back(video_object(v));
    else list.push_back(video_object(std::move(v)));
  }
  m.emplace_back("videos", std::move(videos));
  m.emplace_back("continuation", optional_text(page.continuation));
  if (page.partial) m.emplace_back("partial", true);
  return o;
}

}  // namespace

namespace {

// Each text as its length (4 bytes, this machine's order) and its bytes; the
// bytes never leave this process.
constexpr std::size_t kTextsPerVideo = 10;
// What a video takes at least: its texts' lengths, its views and its flags.
constexpr std::size_t kLeastPerVideo = kTextsPerVideo * 4 + 8 + 1;

// V is Video or const Video.
template <class V, class F>
void for_each_text(V& v, F&& f) {
  // This order is the block's format for both directions. A text added here must also be counted
  // in kTextsPerVideo, or the size sum and the count check in unpack_videos_page go wrong.
  for (auto* t : {&v.videoId, &v.title, &v.published, &v.link, &v.thumbnail, &v.duration, &v.channelId, &v.live,
                  &v.liveText, &v.channelName})
    f(*t);
}

void put_u32(std::string& out, std::uint32_t n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); }

void put_text(std::string& out, const std::string& t) {
  // The length has to fit in 32 bits, as the reader finds the next field by it.
  put_u32(out, static_cast<std::uint32_t>(t.size()));
  out.append(t);
}

// A cursor over bytes it does not own, so they must outlive it. Each read checks what is left
// first. After a false answer the position may lie past a length already read, so the caller has
// to give up.
class Unpacker {
 public:
  explicit Unpacker(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  bool u32(std::uint32_t& n) { return raw(&n, sizeof n); }
  bool u64(std::uint64_t& n) { return raw(&n, sizeof n); }
  bool byte(unsigned char& b) { return raw(&b, 1); }
  bool text(std::string& t) {
    std::uint32_t n = 0;
    // The length is checked before assign, so a damaged one neither reads past the end nor asks
    // for a huge string: 100 with 20 bytes left fails here.
    if (!u32(n) || left() < n) return false;
    t.assign(at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == end_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

 private:
  bool raw(void* to, std::size_t n) {
    if (left() < n) return false;
    // Copied rather than read through a cast pointer, since numbers follow texts of any length and
    // may stand at unaligned places.
    std::memcpy(to, at_, n);
    at_ += n;
    return true;
  }
  const char* at_;
  const char* end_;
};

}  // namespace

// Layout: title, a byte telling whether there is a continuation, its text, the video count, then
// per video its texts, views and flags. A title of "abc" with no continuation and no videos takes
// 4+3+1+4+0+4 = 16 bytes. The page's partial mark is not carried.
std::string pack_videos_page(const VideosPage& page) {
  // Sized first, so the block is one allocation of just its length.
  std::size_t size = 4 + page.title.size() + 1 + 4 + (page.continuation ? page.continuation->size() : 0) + 4;
  for (const Video& v : page.videos) {
    size += kLeastPerVideo;
    for_each_text(v, [&](const std::string& t) { size += t.size(); });
  }
  std::string out;
  out.reserve(size);
  put_text(out, page.title);
  // The byte keeps an absent continuation apart from an empty one, as both write a text of length
  // 0.
  out.push_back(page.continuation ? 1 : 0);
  put_text(out, page.continuation ? *page.continuation : std::string());
  put_u32(out, static_cast<std::uint32_t>(page.videos.size()));
  for (const Video& v : page.videos) {
    for_each_text(v, [&](const std::string& t) { put_text(out, t); });
    out.append(reinterpret_cast<const char*>(&v.views), sizeof v.views);
    // Bit 0 is isShort and bit 1 membersOnly, so a video with both gets 3, the highest value the
    // reader takes.
    out.push_back(static_cast<char>((v.isShort ? 1 : 0) | (v.membersOnly ? 2 : 0)));
  }
  return out;
}

std::optional<VideosPage> unpack_videos_page(std::string_view packed) {
  Unpacker in(packed);
  VideosPage page;
  unsigned char has_more = 0;
  std::string continuation;
  std::uint32_t count = 0;
  if (!in.text(page.title) || !in.byte(has_more) || has_more > 1 || !in.text(continuation) || !in.u32(count))
    return std::nullopt;
  if (has_more) page.continuation = std::move(continuation);
  // Bounds the count before resize allocates for it. A video takes at least 10*4+8+1 = 49 bytes,
  // so with 98 bytes left a count of 3 is refused.
  if (count > in.left() / kLeastPerVideo) return std::nullopt;
  page.videos.resize(count);
  for (Video& v : page.videos) {
    bool ok = true;
    // The walk cannot be stopped from inside, so ok turns the remaining reads into no-ops after
    // the first failure.
    for_each_text(v, [&](std::string& t) { ok = ok && in.text(t); });
    unsigned char flags = 0;
    if (!ok || !in.u64(v.views) || !in.byte(flags) || flags > 3) return std::nullopt;
    v.isShort = (flags & 1) != 0;
    v.membersOnly = (flags & 2) != 0;
  }
  // Bytes left over mean the block does not match this layout, so it is refused even though every
  // field was read.
  if (!in.done()) return std::nullopt;
  return page;
}

ojson videos_page_answer(const VideosPage& page) { return videos_page_object(page); }
ojson videos_page_answer(VideosPage&& page) { return videos_page_object(std::move(page)); }

ojson playlists_page_answer(const PlaylistsPage& page) {
  ojson o = ojson::object();
  ojson lists = ojson::array();
  for (const auto& p : page.playlists) lists.push_back(playlist_answer(p));
  o["playlists"] = std::move(lists);
  o["continuation"] = optional_text(page.continuation);
  return o;
}

std::string sources_file_text(const std::vector<Source>& list) {
  if (list.empty()) return "[]";
  // The replace handler puts the replacement character for invalid UTF-8, where the default
  // handler would throw and no text would be made.
  return sources_answer(list).dump(2, ' ', false, ojson::error_handler_t::replace);
}

std::string compact_text(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

CommandError command_error(std::string message) { return CommandError(std::move(message)); }

namespace {

// Streams a list file through the JSON reader's events, so a key given twice
// is seen (a parsed object would keep only one of them).
class SourceListReader : public nlohmann::json_sax<json> {
 public:
  // With single the text must be one source object; without it, an array of them.
  explicit SourceListReader(bool single) : single_(single) {}

  std::vector<Source> list;

  bool null() override { return scalar(Kind::null_value, {}, 0); }
  bool boolean(bool) override { return scalar(Kind::other, {}, 0); }
  bool number_integer(number_integer_t n) override {
    // The reader sees only negative numbers here; they are never a valid addedAt.
    (void)n;
    return scalar(Kind::other, {}, 0);
  }
  bool number_unsigned(number_unsigned_t n) override { return scalar(Kind::unsigned_number, {}, n); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other, {}, 0); }
  bool string(string_t& s) override { return scalar(Kind::text, s, 0); }
  bool binary(binary_t&) override { return false; }

  // An object is either a record at its expected depth, part of a skipped value, or a reason to
  // refuse. For {"x":{"y":[1]}} in a record, skip_ goes 1, 2, 1, 0 and reading resumes at the next
  // key.
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0 && single_) return begin_record();
    if (depth_ == 1 && !single_) return begin_record();
    if (in_record() && key_ >= 0) return false;  // a known key with an object value
    if (in_record()) return skip_ = 1, true;  // an unknown key's value
    return false;
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    if (!in_record()) return false;
    --depth_;
    // Only these four keys are required; the others keep the defaults of a fresh Source when
    // missing.
    if (!(seen_[kId] && seen_[kPlatform] && seen_[kName] && seen_[kUrl])) return false;
    list.push_back(std::move(current_));
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0 && !single_) return ++depth_, true;
    if (in_record() && key_ < 0) return skip_ = 1, true;
    return false;
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    if (depth_ == 1 && !single_) return --depth_, true;
    return false;
  }
  bool key(string_t& k) override {
    // Keys inside a skipped value are ignored, so an "id" nested there neither counts as the
    // record's own nor as a repeat.
    if (skip_ > 0) return true;
    key_ = -1;
    for (int i = 0; i < kKeys; ++i)
      if (k == kNames[i]) key_ = i;
    if (key_ >= 0) {
      if (seen_[key_]) return false;
      seen_[key_] = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { null_value, text, unsigned_number, other };
  // The values index kNames and seen_, and kId to kUrl also index the field array in scalar, so
  // all three orders must change together.
  enum Key { kId, kPlatform, kName, kHandle, kAvatar, kUrl, kChannelId, kAddedAt, kXHandle, kKeys };
  static constexpr const char* kNames[kKeys] = {"id",  "platform",  "name",    "handle", "avatar",
                                                "url", "channelId", "addedAt", "xHandle"};

  // depth_ counts only the containers that are not skipped: the record itself, plus the
  // surrounding array when reading a list.
  bool in_record() const { return depth_ == (single_ ? 1 : 2); }
  // A file nested deeper than the bound reads as damaged, as every JSON the app reads.
  bool too_deep() const { return static_cast<std::size_t>(depth_ + skip_) >= platform::kMaxJsonDepth; }
  bool begin_record() {
    ++depth_;
    current_ = Source{};
    seen_.reset();
    key_ = -1;
    return true;
  }

  bool scalar(Kind kind, const std::string& text, std::uint64_t n) {
    if (skip_ > 0) return true;
    // A bare value outside a record, such as the 1 in [1], refuses the text.
    if (!in_record()) return false;
    int k = key_;
    key_ = -1;
    switch (k) {
      case -1:
        return true;  // an unknown key's value is skipped
      case kId:
      case kPlatform:
      case kName:
      case kHandle:
      case kAvatar:
      case kUrl: {
        if (kind != Kind::text) return false;
        std::string* field[] = {&current_.id,     &current_.platform, &current_.name,
                                &current_.handle, &current_.avatar,   &current_.url};
        *field[k] = text;
        return true;
      }
      case kChannelId:
      case kXHandle: {
        auto& field = k == kChannelId ? current_.channelId : current_.xHandle;
        if (kind == Kind::null_value) return field.reset(), true;
        if (kind != Kind::text) return false;
        field = text;
        return true;
      }
      case kAddedAt:
        // Takes only integers from 0 up: -1, 1.5, null and quoted digits each refuse the text.
        if (kind != Kind::unsigned_number) return false;
        current_.addedAt = n;
        return true;
    }
    return false;
  }

  bool single_;
  int depth_ = 0;
  int skip_ = 0;  // nesting depth inside a skipped value
  int key_ = -1;  // the known key whose value comes next, or -1
  std::bitset<kKeys> seen_;
  Source current_;
};

}  // namespace

// Answers nullopt for damaged text but an empty vector for "[]", so callers can tell the two
// apart. The last argument makes the parser refuse anything but white space after the array.
std::optional<std::vector<Source>> read_sources_text(std::string_view text) {
  SourceListReader reader(false);
  bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  if (!ok) return std::nullopt;
  return std::move(reader.list);
}

std::optional<Source> read_source_text(std::string_view text) {
  SourceListReader reader(true);
  bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  if (!ok || reader.list.size() != 1) return std::nullopt;
  return std::move(reader.list.front());
}

}  // namespace qm
