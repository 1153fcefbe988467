// Build-time tool: draws the application icon (a rounded amber square with a
// dark play triangle) at the seven sizes the executable carries, as PNG.
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Most significant byte first, the order PNG uses for its integers.
void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}

// The length counts only the data, while the CRC covers the four type bytes as well, so type and
// data are joined before the checksum is taken.
void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string encode_png(int w, int h, const std::vector<uint8_t>& rgba) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // The explicit length of 5 keeps the zero bytes, which would otherwise end the string early.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Each PNG row starts with a filter byte; 0 means the pixels follow unfiltered.
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(&rgba[y * w * 4]), w * 4);
  }
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  // compress2 takes the buffer's capacity in len and leaves the compressed size there, so the
  // unused tail is cut off before the chunk is written.
  z.resize(len);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// Coverage of the shape at a point in unit coordinates: 0 outside, 1 square, 2 triangle.
int shape_at(double x, double y) {
  const double r = 0.22;  // corner radius
  // Clamping gives the nearest point of the inner square, so the distance test only rounds
  // corners. (0.05, 0.05) clamps to (0.22, 0.22) and 0.0578 > 0.0484 puts it outside; (0.05, 0.5)
  // gives 0.0289 and stays inside.
  double cx = std::min(std::max(x, r), 1 - r), cy = std::min(std::max(y, r), 1 - r);
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) return 0;
  // Triangle pointing right, slightly right of centre so it looks centred.
  const double ax = 0.36, ay = 0.27, bx = 0.36, by = 0.73, tx = 0.74, ty = 0.5;
  auto side = [](double px, double py, double x1, double y1, double x2, double y2) {
    return (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
  };
  double d1 = side(x, y, ax, ay, tx, ty), d2 = side(x, y, tx, ty, bx, by), d3 = side(x, y, bx, by, ax, ay);
  bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
  // Mixed signs mean the point is outside some edge. A zero counts as neither sign, so points on
  // the outline belong to the triangle.
  return (neg && pos) ? 1 : 2;
}

std::vector<uint8_t> draw(int n) {
  const int ss = 4;
  std::vector<uint8_t> px(n * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          double ux = (x + (sx + 0.5) / ss) / n, uy = (y + (sy + 0.5) / ss) / n;
          int s = shape_at(ux, uy);
          if (s == 0) continue;
          a += 1;
          if (s == 1) { r += 240; g += 185; b += 92; }
          else { r += 22; g += 21; b += 19; }
        }
      }
      uint8_t* p = &px[(y * n + x) * 4];
      // Colour is averaged over the covered samples alone, since PNG alpha is not premultiplied;
      // dividing by all 16 would darken the edges. With 4 samples in the square, the pixel is 240,
      // 185, 92 with alpha 64. Uncovered pixels keep the vector's zeros.
      if (a > 0) {
        p[0] = static_cast<uint8_t>(std::lround(r / a));
        p[1] = static_cast<uint8_t>(std::lround(g / a));
        p[2] = static_cast<uint8_t>(std::lround(b / a));
      }
      p[3] = static_cast<uint8_t>(std::lround(255.0 * a / (ss * ss)));
    }
  }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  // qm_icon DIR [SIZE...]: the given sizes, or the seven the executable carries.
  if (argc < 2) return 2;
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
  if (argc > 2) {
    sizes.clear();
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  }
  for (int n : sizes) {
    // Also rejects text that atoi turns into 0. The upper limit keeps n * n * 4 at 4194304 or
    // less, well within int.
    if (n <= 0 || n > 1024) return 2;
    std::ofstream(dir / (std::to_string(n) + ".png"), std::ios::binary) << encode_png(n, n, draw(n));
  }
  return 0;
}
