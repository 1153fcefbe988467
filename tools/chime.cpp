// Build-time tool: synthesizes the notification chime (two soft bell notes,
// stereo, 44.1 kHz, 16-bit PCM WAVE of 1.27 s) and writes it as a C++ source
// file holding the bytes, so the program plays it from memory.
//   qm_chime OUT.cpp [OUT.wav]
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrames = 56096;  // 224,384 bytes of samples

void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}

// One bell strike: a fundamental with two quieter partials, a 6 ms attack and an
// exponential fall.
double bell(double t, double freq, double tau) {
  if (t < 0) return 0;
  const double two_pi = 6.283185307179586;
  double attack = t < 0.006 ? t / 0.006 : 1.0;
  double env = attack * std::exp(-t / tau);
  return env * (std::sin(two_pi * freq * t) + 0.32 * std::sin(two_pi * freq * 2.0 * t) * std::exp(-t / (tau * 0.5)) +
                0.12 * std::sin(two_pi * freq * 3.01 * t) * std::exp(-t / (tau * 0.3)));
}

std::string wave() {
  std::string samples;
  samples.reserve(kFrames * kChannels * 2);
  const double total = static_cast<double>(kFrames) / kRate;
  for (int i = 0; i < kFrames; ++i) {
    double t = static_cast<double>(i) / kRate;
    double a = bell(t, 1318.51, 0.22);         // E6
    double b = bell(t - 0.13, 1760.0, 0.30);   // A6, a little later
    // The last 40 ms fade to silence so the end never clicks.
    double tail = total - t < 0.04 ? (total - t) / 0.04 : 1.0;
    double left = (0.30 * a + 0.22 * b) * tail;
    double right = (0.22 * a + 0.30 * b) * tail;
    for (double v : {left, right}) {
      long s = std::lround(std::fmax(-1.0, std::fmin(1.0, v)) * 32767.0);
      put16(samples, static_cast<uint16_t>(static_cast<int16_t>(s)));
    }
  }
  std::string info = "INFO";
  info += "ISFT";
  put32(info, 14);
  info += std::string("Quillmoor 1.0\0", 14);

  std::string body = "WAVE";
  body += "fmt ";
  put32(body, 16);
  put16(body, 1);  // PCM
  put16(body, kChannels);
  put32(body, kRate);
  put32(body, kRate * kChannels * 2);
  put16(body, kChannels * 2);
  put16(body, 16);
  body += "LIST";
  put32(body, static_cast<uint32_t>(info.size()));
  body += info;
  body += "data";
  put32(body, static_cast<uint32_t>(samples.size()));
  body += samples;

  std::string out = "RIFF";
  put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string w = wave();
  std::ofstream cpp(argv[1], std::ios::binary);
  cpp << "// Made by tools/chime.cpp at build time.\n#include <cstddef>\n\nnamespace qm {\n"
      << "extern const unsigned char kChimeWave[];\nextern const std::size_t kChimeWaveSize;\n"
      << "alignas(4) const unsigned char kChimeWave[] = {";
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (i % 24 == 0) cpp << "\n";
    cpp << static_cast<unsigned>(static_cast<unsigned char>(w[i])) << ",";
  }
  cpp << "\n};\nconst std::size_t kChimeWaveSize = " << w.size() << ";\n}  // namespace qm\n";
  if (!cpp) return 1;
  if (argc > 2) {
    std::ofstream wav(argv[2], std::ios::binary);
    wav << w;
    if (!wav) return 1;
  }
  return 0;
}
