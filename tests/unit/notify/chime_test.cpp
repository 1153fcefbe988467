/*
 * Checks the embedded chime first as bytes, walking its RIFF chunks and reading its samples, and
 * then as sound, handing it to platform::play_wave_from_memory with different sink descriptions.
 * The playing tests share one shape: the callback fulfils a promise and the test waits on its
 * future for up to 60 seconds, so a callback that stays away fails the test instead of hanging it.
 * The callback's flag is expected true for a sound that ran to its end, and false when the sink
 * can't be used or a newer sound took over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "notify/chime.h"
#include "platform/sound.h"

namespace qm {
namespace {

// The top byte is widened before its shift: as a plain int, 0x80 or more moved up by 24 would run
// into the sign bit.
std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The chunk `id` of a RIFF WAVE: its offset and size, or npos.
std::pair<std::size_t, std::size_t> chunk(const unsigned char* w, std::size_t size, const char* id) {
  // Chunks begin after the 12 bytes of "RIFF", length and "WAVE". Anything under 20 bytes, empty
  // input included, has no room for a chunk header and gives npos.
  for (std::size_t at = 12; at + 8 <= size;) {
    std::size_t len = u32(w + at + 4);
    if (std::memcmp(w + at, id, 4) == 0) return {at + 8, len};
    // Chunks are padded to an even length that their own length field leaves out: a length of 5
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return {std::string::npos, 0};
}

TEST(Chime, TheEmbeddedWaveIsStereo44k16BitPcmOf127Seconds) {
  const unsigned char* w = kChimeWave;
  ASSERT_EQ(kChimeWaveSize, 224462u);
  EXPECT_EQ(std::memcmp(w, "RIFF", 4), 0);
  EXPECT_EQ(u32(w + 4), kChimeWaveSize - 8);
  EXPECT_EQ(std::memcmp(w + 8, "WAVE", 4), 0);
  auto [fmt, fmt_len] = chunk(w, kChimeWaveSize, "fmt ");
  ASSERT_NE(fmt, std::string::npos);
  EXPECT_EQ(fmt_len, 16u);
  EXPECT_EQ(u16(w + fmt), 1);           // PCM
  EXPECT_EQ(u16(w + fmt + 2), 2);       // channels
  EXPECT_EQ(u32(w + fmt + 4), 44100u);  // rate
  EXPECT_EQ(u32(w + fmt + 8), 176400u); // bytes per second
  EXPECT_EQ(u16(w + fmt + 12), 4);      // block
  EXPECT_EQ(u16(w + fmt + 14), 16);     // bits
  auto [data, data_len] = chunk(w, kChimeWaveSize, "data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(data_len, 224384u);
  // 224462 - 224384 puts the samples at offset 78, well past the 36 where the header and `fmt `
  // could end, so the data has to be searched for.
  EXPECT_EQ(data + data_len, kChimeWaveSize);
  EXPECT_NEAR(data_len / 176400.0, 1.27, 0.005);
  // A sound, not silence, that ends quietly.
  int peak = 0;
  // Steps over single samples of both channels. u16 gives 0 to 65535, so the cast has to bring
  // back the sign before abs: 0xFFFF is -1, not 65535.
  for (std::size_t i = data; i < data + data_len; i += 2) peak = std::max(peak, std::abs(static_cast<int16_t>(u16(w + i))));
  EXPECT_GT(peak, 8000);
  // The last 16 bytes are 8 samples, or 4 stereo frames.
  for (std::size_t i = data + data_len - 16; i < data + data_len; i += 2)
    EXPECT_LT(std::abs(static_cast<int16_t>(u16(w + i))), 64);
}

TEST(Chime, PlayedIntoAFileTheSinkGetsEverySample) {
  auto dir = std::filesystem::temp_directory_path() / ("qm-chime-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "played.wav";
  std::promise<bool> done;
  platform::play_wave_from_memory(kChimeWave, kChimeWaveSize, "wavenc ! filesink location=" + out.string(),
                                  [&](bool played) { done.set_value(played); });
  // The callback may already have run by now; the promise keeps its value until the future asks
  // for it.
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  std::ifstream in(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  auto* g = reinterpret_cast<const unsigned char*>(got.data());
  // Only the data chunks are compared, as wavenc writes a header of its own.
  auto [gd, gl] = chunk(g, got.size(), "data");
  auto [wd, wl] = chunk(kChimeWave, kChimeWaveSize, "data");
  ASSERT_NE(gd, std::string::npos);
  ASSERT_EQ(gl, wl);
  EXPECT_EQ(std::memcmp(g + gd, kChimeWave + wd, wl), 0);
  std::filesystem::remove_all(dir);
}

TEST(Chime, WithoutASoundDeviceItReturnsAtOnceAndStaysSilent) {
  // A sound server that cannot be there, and a sink that does not exist.
  for (const char* sink : {"pulsesink server=unix:/nonexistent/qm-no-server", "qm-no-such-sink"}) {
    std::promise<bool> done;
    auto started = std::chrono::steady_clock::now();
    platform::play_wave_from_memory(kChimeWave, kChimeWaveSize, sink, [&](bool played) { done.set_value(played); });
    // The call itself never waits for the sound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << sink;
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << sink;
    EXPECT_FALSE(f.get()) << sink;
  }
}

TEST(Chime, ANewSoundReplacesOneStillPlaying) {
  // A sink that plays in real time, so the first sound is still going when the second starts.
  std::promise<bool> first, second;
  platform::play_wave_from_memory(kChimeWave, kChimeWaveSize, "fakesink sync=true",
                                  [&](bool played) { first.set_value(played); });
  // Without sync the second sound runs through unpaced, while the first needs its full 1.27
  // seconds.
  platform::play_wave_from_memory(kChimeWave, kChimeWaveSize, "fakesink sync=false",
                                  [&](bool played) { second.set_value(played); });
  auto f1 = first.get_future(), f2 = second.get_future();
  ASSERT_EQ(f1.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(f2.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(f1.get()) << "the first sound played to its end";
  EXPECT_TRUE(f2.get());
}

}  // namespace
}  // namespace qm
