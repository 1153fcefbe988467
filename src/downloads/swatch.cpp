/*
 * Turns a colour and a brightness into a tiny HDR picture the page can show inline. hdr_swatch
 * checks the request, looks in a cache shared by all callers, and on a miss computes the pixel
 * codes, has ffmpeg encode one still into a temporary file, reads it back and returns it as Base64
 * text. Successful pictures stay in the cache for the life of the process.
 */
#include "downloads/swatch.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp.h"

namespace qm::downloads {

std::optional<std::string> swatch_colour(std::string_view hex) {
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // The length is checked after the leading "#" signs are gone, so "#FF8800" passes and the short
  // form "#fff" gives nothing.
  if (hex.size() != 6) return std::nullopt;
  std::string out;
  for (char c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Expects the output of swatch_colour: std::stoi throws on pairs that do not start with a
// hexadecimal digit. White at 10000 nits gives 940, 512, 512.
std::array<int, 3> swatch_codes(const std::string& six, double nits) {
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    double c = std::stoi(six.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16) / 255.0;
    lin[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double m[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
  double wide[3];
  for (int r = 0; r < 3; ++r) wide[r] = m[r][0] * lin[0] + m[r][1] * lin[1] + m[r][2] * lin[2];
  // The small floor keeps black from dividing by zero; its channels stay 0 and the codes come out
  // as 64, 512, 512.
  double top = 0.000001;
  for (double w : wide)
    if (!std::isnan(w)) top = std::max(top, w);
  double pq[3];
  for (int i = 0; i < 3; ++i) {
    // Dividing by the brightest channel puts that channel at exactly nits and keeps the ratios
    // between the three. At 1000 nits it becomes 0.1 of PQ's 10000 nit ceiling.
    double l = wide[i] / top * nits / 10000.0;
    if (!(l > 0)) l = 0;
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    double p = std::pow(l, m1);
    pq[i] = std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
  }
  double y = 0.2627 * pq[0] + 0.678 * pq[1] + 0.0593 * pq[2];
  double cb = (pq[2] - y) / 1.8814, cr = (pq[0] - y) / 1.4746;
  auto code = [](double v) {
    double r = std::round(v);
    return static_cast<int>(std::clamp(r, 0.0, 65535.0));
  };
  return {code(876 * y + 64), code(896 * cb + 512), code(896 * cr + 512)};
}

std::string base64(std::string_view b) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes whole groups of three bytes only; i then stands at the one or two bytes left over, if
  // any. A lone "M" (77) becomes "TQ==".
  for (; i + 2 < b.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(b[i]) << 16) | (static_cast<unsigned char>(b[i + 1]) << 8) |
                 static_cast<unsigned char>(b[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == b.size()) {
    unsigned v = static_cast<unsigned char>(b[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == b.size()) {
    unsigned v = (static_cast<unsigned char>(b[i]) << 16) | (static_cast<unsigned char>(b[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

std::string hdr_swatch(std::string_view hex, double nits) {
  auto six = swatch_colour(hex);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!six || !(nits >= 50 && nits <= 10000)) throw CommandError("Not a colour.");
  char rounded[32];
  std::snprintf(rounded, sizeof rounded, "%.0f", nits);
  std::string key = *six + "-" + rounded;
  static std::mutex lock;
  static std::map<std::string, std::string> cache;
  {
    // The lock is not held while ffmpeg runs, so cached colours are served meanwhile. Two callers
    // may render the same colour at once; the counter gives each its own file.
    std::lock_guard g(lock);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  static std::atomic<unsigned> counter{0};
  auto codes = swatch_codes(*six, nits);
  // The picture is written in the app's private temporary folder, never a shared one.
  auto tmp = platform::private_temp_dir();
  if (!tmp) throw CommandError("Couldn't make the HDR highlight.");
  fs::path out = *tmp / ("quillmoor-hdr-" + *six + "-" + rounded + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + ".avif");
  platform::Command cmd;
  cmd.program = ffmpeg_path().string();
  cmd.args = {"-v", "error", "-f", "lavfi", "-i", "nullsrc=s=16x16:d=1", "-frames:v", "1", "-vf",
              "format=yuv444p10le,geq=lum=" + std::to_string(codes[0]) + ":cb=" + std::to_string(codes[1]) +
                  ":cr=" + std::to_string(codes[2]),
              "-c:v", "libaom-av1", "-still-picture", "1", "-crf", "0", "-color_primaries", "bt2020", "-color_trc",
              "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv", "-y", "file:" + out.string()};
  std::string err;
  auto r = platform::run(cmd, &err);
  auto bytes = platform::read_file(out);
  // The file goes before the result is judged, so a failed run leaves no partial picture behind
  // either.
  std::error_code ec;
  fs::remove(out, ec);
  // Throwing before the cache is written means a failure is not remembered, and the next call
  // tries again.
  if (!r || r->exit_code != 0 || !bytes || bytes->empty()) throw CommandError("Couldn't make the HDR highlight.");
  std::string address = "data:image/avif;base64," + base64(*bytes);
  std::lock_guard g(lock);
  cache[key] = address;
  return address;
}

void register_swatch_commands(Dispatcher& d) {
  d.add("hdr_swatch", Runs::blocking, [](Call& c) -> ojson {
    std::string hex = c.text("hex");
    double nits = c.number("nits");
    return hdr_swatch(hex, nits);
  });
}

}  // namespace qm::downloads
