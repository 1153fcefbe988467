// Reading yt-dlp's JSON (a -J answer is megabytes) with simdjson's DOM
// parser. Only these two functions know the parser, so a shared reader can
// take its place without touching the rules.
#include <simdjson.h>

#include "downloads/rules.h"
#include "platform/json_read.h"

namespace qm::downloads {
namespace {

using simdjson::dom::element;

// A missing key, a null and a value of another type all read as none, because simdjson carries a
// failed lookup through to the last get. The text is copied since the view points into the
// parser's memory, which goes when the reader returns.
std::optional<std::string> text_of(element obj, const char* key) {
  std::string_view s;
  if (obj[key].get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

std::optional<std::uint64_t> unsigned_of(element obj, const char* key) {
  element v;
  if (obj[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  // Only whole numbers written as such count; 1080.0 and -1 do not.
  if (!v.is_uint64() && !v.is_int64()) return std::nullopt;
  // simdjson tags a whole number that fits as signed, so 1080 arrives as int64 and the test above
  // must accept both kinds. A -1 passes that test too and is refused here, as out of range for an
  // unsigned number.
  std::uint64_t n = 0;
  if (v.get_uint64().get(n) != simdjson::SUCCESS) return std::nullopt;
  return n;
}

// Whole numbers are widened, so a rate written 30 and one written 29.97 both answer.
std::optional<double> number_of(element obj, const char* key) {
  element v;
  if (obj[key].get(v) != simdjson::SUCCESS || !v.is_number()) return std::nullopt;
  double d = 0;
  if (v.get_double().get(d) != simdjson::SUCCESS) return std::nullopt;
  return d;
}

// Names come in the order of the text, and their values are not looked at. A missing key or a
// value that is no object gives an empty list.
std::vector<std::string> keys_of(element obj, const char* key) {
  std::vector<std::string> out;
  simdjson::dom::object o;
  if (obj[key].get_object().get(o) != simdjson::SUCCESS) return out;
  for (auto field : o) out.emplace_back(field.key);
  return out;
}

// root points into the parser's document, so the parser must outlive every use of it; both readers
// keep the two side by side.
bool parse_object(simdjson::dom::parser& parser, std::string_view text, element& root) {
  // The depth bound of every JSON the app reads; deeper answers read as none.
  if (parser.allocate(text.size() + 1, platform::kMaxJsonDepth) != simdjson::SUCCESS) return false;
  // simdjson reads a little past the end of its input, which a plain view doesn't allow for. The
  // padded copy may go at return, since the parsed document holds its own strings.
  simdjson::padded_string padded(text);
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return false;
  return root.is_object();
}

}  // namespace

std::optional<VideoFacts> read_video_facts(std::string_view json_text) {
  simdjson::dom::parser parser;
  element root;
  if (!parse_object(parser, json_text, root)) return std::nullopt;
  VideoFacts out;
  out.title = text_of(root, "title");
  element d;
  if (root["duration"].get(d) == simdjson::SUCCESS && d.is_number()) {
    JsonNumber n;
    // The number keeps the kind it was written in: 212 becomes unsigned_int, -5 signed_int and
    // 212.5 fraction. Zero counts as unsigned.
    if (d.is_uint64() || (d.is_int64() && d.get_int64().value() >= 0)) {
      n.kind = JsonNumber::Kind::unsigned_int;
      n.u = d.get_uint64().value();
    } else if (d.is_int64()) {
      n.kind = JsonNumber::Kind::signed_int;
      n.i = d.get_int64().value();
    } else {
      n.kind = JsonNumber::Kind::fraction;
      n.d = d.get_double().value();
    }
    out.duration = n;
  }
  simdjson::dom::array formats;
  if (root["formats"].get_array().get(formats) == simdjson::SUCCESS) {
    for (element f : formats) {
      FormatFacts ff;
      if (f.is_object()) {
        ff.format_id = text_of(f, "format_id");
        ff.ext = text_of(f, "ext");
        ff.vcodec = text_of(f, "vcodec");
        ff.acodec = text_of(f, "acodec");
        ff.dynamic_range = text_of(f, "dynamic_range");
        ff.width = unsigned_of(f, "width");
        ff.height = unsigned_of(f, "height");
        ff.filesize = unsigned_of(f, "filesize");
        ff.filesize_approx = unsigned_of(f, "filesize_approx");
        ff.fps = number_of(f, "fps");
        ff.abr = number_of(f, "abr");
        ff.tbr = number_of(f, "tbr");
      }
      // An entry that is no object is still added, with its fields empty, so positions here match
      // those in the JSON array.
      out.formats.push_back(std::move(ff));
    }
  }
  return out;
}

std::optional<CaptionFacts> read_caption_facts(std::string_view json_text) {
  simdjson::dom::parser parser;
  element root;
  if (!parse_object(parser, json_text, root)) return std::nullopt;
  CaptionFacts out;
  out.subtitles = keys_of(root, "subtitles");
  out.automatic_captions = keys_of(root, "automatic_captions");
  out.language = text_of(root, "language");
  return out;
}

}  // namespace qm::downloads
