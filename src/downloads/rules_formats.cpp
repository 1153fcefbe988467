// Formats of a video: one choice per picture height, labelled and sized.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "downloads/rules.h"

namespace qm::downloads {

double JsonNumber::as_double() const {
  switch (kind) {
    case Kind::unsigned_int: return static_cast<double>(u);
    case Kind::signed_int: return static_cast<double>(i);
    default: return d;
  }
}

namespace {
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

std::string codec_family(std::string_view v) {
  if (starts(v, "avc1")) return "h264";
  if (starts(v, "hev1") || starts(v, "hvc1")) return "h265";
  // These two prefixes must be tested before plain "vp09", which would match them as well.
  if (starts(v, "vp09.02") || starts(v, "vp09.03")) return "vp9hdr";
  if (starts(v, "vp09") || starts(v, "vp9")) return "vp9";
  if (starts(v, "av01")) return "av1";
  if (starts(v, "vp8")) return "vp8";
  return "";
}

std::string codec_display_name(std::string_view v) {
  if (starts(v, "avc1")) return "H.264";
  if (starts(v, "hev1") || starts(v, "hvc1")) return "H.265";
  if (starts(v, "vp09") || starts(v, "vp9")) return "VP9";
  if (starts(v, "av01")) return "AV1";
  if (starts(v, "vp8")) return "VP8";
  return "";
}

// The place in the chosen list gives the rank: with "vp9" wished, "h264" stands at index 2 and
// gets 6 - 2 = 4. A wish other than "vp9" or "av1" uses the list that starts with h264.
int codec_rank(std::string_view family, std::string_view wished) {
  static const std::vector<std::string> vp9 = {"vp9", "h265", "h264", "vp8", "vp9hdr", "av1"};
  static const std::vector<std::string> av1 = {"av1", "vp9hdr", "vp9", "h265", "h264", "vp8"};
  static const std::vector<std::string> other = {"h264", "h265", "vp9", "vp9hdr", "av1", "vp8"};
  const auto& list = wished == "vp9" ? vp9 : wished == "av1" ? av1 : other;
  if (family.empty()) return 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == family) return static_cast<int>(6 - i);
  return 0;
}

bool is_hdr_range(std::string_view r) { return r == "HLG" || r == "HDR10" || r == "HDR12" || r == "HDR10+"; }

std::string size_label(std::uint64_t bytes) {
  if (bytes == 0) return "";
  constexpr double kMiB = 1048576.0, kGiB = 1073741824.0;
  char buf[64];
  if (bytes < (1ull << 30)) {
    long long mb = std::llround(static_cast<double>(bytes) / kMiB);
    // 300000 bytes round to 0, which is raised to 1, so a known size is never shown as 0 MB.
    if (mb < 1) mb = 1;
    std::snprintf(buf, sizeof buf, " \xC2\xB7 %lld MB", mb);
  } else {
    std::snprintf(buf, sizeof buf, " \xC2\xB7 %.1f GB", static_cast<double>(bytes) / kGiB);
  }
  return buf;
}

// 1080, 60, HDR and size 0 give "1080p60 HDR"; 30 frames or fewer are left out, and so is an
// unknown size.
std::string variant_label(std::uint64_t height, std::uint64_t fps, bool hdr, std::uint64_t size) {
  std::string s = std::to_string(height) + "p";
  if (fps >= 31) s += std::to_string(fps);
  if (hdr) s += " HDR";
  return s + size_label(size);
}

// One pass keeps the best video format for each height and the size of the best audio format. The
// audio size can be added only after the loop, because a better audio format may come after the
// videos.
Formats parse_formats(const VideoFacts& video, std::string_view video_codec, std::string_view audio_codec, bool hdr) {
  struct Kept {
    std::uint64_t height, fps;
    std::optional<std::uint64_t> size;
    bool hdr, matches;
    int rank;
    std::string codec;
  };
  std::vector<Kept> kept;  // in order of first height seen
  int best_pref = 0;
  double best_rate = 0;
  std::uint64_t best_size = 0;

  for (const FormatFacts& f : video.formats) {
    if (!f.format_id || f.format_id->empty()) continue;
    if ((f.ext && *f.ext == "mhtml") || f.format_id->find("-drc") != std::string::npos) continue;
    std::string vcodec = f.vcodec.value_or("none"), acodec = f.acodec.value_or("none");
    if (vcodec != "none") {
      std::optional<std::uint64_t> key;
      // The shorter side names the quality, so an upright 1080 by 1920 picture counts as 1080.
      // Without a usable width the height is taken as it is.
      if (f.width && *f.width != 0 && f.height && *f.width < *f.height) key = f.width;
      else key = f.height;
      if (!key || *key == 0) continue;
      std::uint64_t fps = 0;
      // 29.97 rounds to 30. A missing, negative or non-finite rate stays 0, which also keeps such
      // values away from the integer conversion.
      if (f.fps && *f.fps >= 0 && std::isfinite(*f.fps)) fps = static_cast<std::uint64_t>(std::llround(*f.fps));
      std::optional<std::uint64_t> size = f.filesize ? f.filesize : f.filesize_approx;
      bool is_hdr = f.dynamic_range && is_hdr_range(*f.dynamic_range);
      Kept c{*key, fps, size, is_hdr, is_hdr == hdr, codec_rank(codec_family(vcodec), video_codec),
             codec_display_name(vcodec)};
      auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.height == c.height; });
      if (it == kept.end()) {
        kept.push_back(std::move(c));
        continue;
      }
      // The first difference decides: frame rate, then the wished HDR state, codec rank and size.
      // So 60 frames in an unwished codec beat 30 in the wished one. On a full tie the earlier
      // format stays.
      bool replace = false;
      if (c.fps != it->fps) replace = c.fps > it->fps;
      else if (c.matches != it->matches) replace = c.matches;
      else if (c.rank != it->rank) replace = c.rank > it->rank;
      else replace = c.size.value_or(0) > it->size.value_or(0);
      if (replace) *it = std::move(c);
    } else if (acodec != "none") {
      int pref = audio_codec == "opus" ? (starts(acodec, "opus") ? 1 : 0)
                                       : ((starts(acodec, "mp4a") || starts(acodec, "aac")) ? 1 : 0);
      double rate = f.abr ? *f.abr : f.tbr ? *f.tbr : 0;
      // A format in the wished codec beats any other whatever its rate; the rate decides only
      // between equals. Both tests are strict, so an unwished format with no rate is never picked
      // and adds no size.
      if (pref > best_pref || (pref == best_pref && rate > best_rate)) {
        best_pref = pref;
        best_rate = rate;
        best_size = f.filesize ? *f.filesize : f.filesize_approx ? *f.filesize_approx : 0;
      }
    }
  }

  Formats out;
  for (const Kept& k : kept) {
    Variant v;
    v.height = k.height;
    v.fps = k.fps;
    // An unknown video size stays 0 and leaves the label without a size; adding the audio alone
    // would show a total far too small.
    v.size = k.size ? *k.size + best_size : 0;
    v.codec = k.codec;
    v.hdr = k.hdr;
    v.label = variant_label(v.height, v.fps, v.hdr, v.size);
    out.qualities.push_back(std::move(v));
  }
  // The loop left the heights in the order they were first seen, each once; here the tallest goes
  // first.
  std::stable_sort(out.qualities.begin(), out.qualities.end(),
                   [](const Variant& a, const Variant& b) { return a.height > b.height; });
  out.title = video.title.value_or("");
  if (video.duration) {
    const JsonNumber& d = *video.duration;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    switch (d.kind) {
      case JsonNumber::Kind::unsigned_int:
        // Tested by division before multiplying, so a huge duration stops at the largest value and
        // doesn't wrap round to a small one. A duration of 600 gives 14400000.
        out.audioSize = d.u > kMax / 24000 ? kMax : d.u * 24000;
        break;
      case JsonNumber::Kind::signed_int:
        out.audioSize = d.i <= 0 ? 0 : static_cast<std::uint64_t>(d.i) * 24000;
        break;
      case JsonNumber::Kind::fraction: {
        double x = d.d * 24000.0;
        // Written as a negation so that NaN lands here too. The limit in the next test is 2^64
        // once held as a double, so what reaches the cast fits; casting NaN or a larger value
        // would be undefined.
        if (!(x > 0)) out.audioSize = 0;
        else if (x >= 18446744073709551615.0) out.audioSize = kMax;
        else out.audioSize = static_cast<std::uint64_t>(x);
        break;
      }
    }
  }
  return out;
}

// The top-level list follows the wished pair, while each entry of variants, such as "vp9-opus", is
// a fresh parse that keeps only the qualities. The HDR wish is the same for all of them.
Formats formats_answer(const VideoFacts& video, std::string_view video_codec, std::string_view audio_codec, bool hdr) {
  Formats out = parse_formats(video, video_codec, audio_codec, hdr);
  for (const char* v : {"h264", "vp9", "av1"})
    for (const char* a : {"aac", "opus"})
      out.variants[std::string(v) + "-" + a] = parse_formats(video, v, a, hdr).qualities;
  return out;
}

nlohmann::ordered_json formats_json(const Formats& f) {
  auto variant = [](const Variant& v) {
    nlohmann::ordered_json o;
    o["height"] = v.height;
    o["fps"] = v.fps;
    o["label"] = v.label;
    o["size"] = v.size;
    o["codec"] = v.codec;
    o["hdr"] = v.hdr;
    return o;
  };
  nlohmann::ordered_json out;
  out["title"] = f.title;
  // Set before the loop so that a video with no usable formats answers an empty array; variants
  // below likewise starts as an empty object.
  out["qualities"] = nlohmann::ordered_json::array();
  for (auto& v : f.qualities) out["qualities"].push_back(variant(v));
  out["variants"] = nlohmann::ordered_json::object();
  for (auto& [k, list] : f.variants) {
    auto arr = nlohmann::ordered_json::array();
    for (auto& v : list) arr.push_back(variant(v));
    out["variants"][k] = std::move(arr);
  }
  out["audioSize"] = f.audioSize;
  return out;
}

}  // namespace qm::downloads
