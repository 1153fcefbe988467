// GStreamer's start, in a process of its own: it runs once, on the thread the app's
// start makes for it, and a chime asked for meanwhile never waits on its caller's thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "notify/chime.h"
#include "platform/sound.h"

namespace qm {
namespace {

TEST(ChimeStart, GStreamerStartsOffTheCallersThreadAndAChimeNeverWaitsForIt) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<std::thread::id> starter;
  std::atomic<int> starts{0};
  platform::set_sound_init_hook([&] {
    ++starts;
    starter.set_value(std::this_thread::get_id());
    gate.wait();
  });
  std::promise<bool> ready;
  platform::prepare_sound("fakesink", [&](bool ok) { ready.set_value(ok); });
  auto started_on = starter.get_future();
  ASSERT_EQ(started_on.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(started_on.get(), std::this_thread::get_id());

  // GStreamer's start is held: a chime asked for now must still return to its caller.
  auto dir = std::filesystem::temp_directory_path() / ("qm-chime-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::promise<bool> played;
  auto asked = std::async(std::launch::async, [&] {
    platform::play_wave_from_memory(kChimeWave, kChimeWaveSize,
                                    "wavenc ! filesink location=" + (dir / "played.wav").string(),
                                    [&](bool ok) { played.set_value(ok); });
  });
  const bool returned = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  auto ready_f = ready.get_future();
  auto played_f = played.get_future();
  EXPECT_EQ(ready_f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(played_f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(returned) << "the chime waited for GStreamer's start on its caller's thread";

  ASSERT_EQ(ready_f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(ready_f.get());
  ASSERT_EQ(played_f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(played_f.get());
  EXPECT_GT(std::filesystem::file_size(dir / "played.wav"), 224384u);
  // Started once in all.
  prepare_chime();
  std::promise<bool> again;
  platform::play_wave_from_memory(kChimeWave, kChimeWaveSize, "fakesink", [&](bool ok) { again.set_value(ok); });
  auto again_f = again.get_future();
  ASSERT_EQ(again_f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(again_f.get());
  EXPECT_EQ(starts, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qm
