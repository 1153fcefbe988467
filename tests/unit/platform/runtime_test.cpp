#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakes/proc_status.h"

namespace {

// One page read as the blocking pool does it: the body grows as the network
// hands it over, a copy, a parser's buffer, many small strings while walking,
// and one small record that outlives the read.
void read_one_page(std::size_t size, std::vector<void*>& kept) {
  std::string body;
  char piece[16384];
  std::memset(piece, 'x', sizeof piece);
  while (body.size() < size) body.append(piece, sizeof piece);
  std::string copy = body;
  std::vector<std::string> walked;
  for (int i = 0; i < 2000; ++i) walked.emplace_back(40, 'y');
  void* parser = std::malloc(4300000);
  std::memset(parser, 1, 4300000);
  kept.push_back(std::malloc(64));
  std::free(parser);
}

// Idle pool threads leave 10 s after their last job: the threads of a test run
// before this one in the same process are gone once this returns true.
bool no_blocking_threads_left() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (qm::platform::blocking_threads() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return qm::platform::blocking_threads() == 0;
}

}  // namespace

// 16 reads at a time over 8 arenas, ten pages each. Once they are over and
// the free memory is returned, the arenas may not keep tens of megabytes
// (glibc's own thresholds, moved up by the first large free, let them).
TEST(MallocLimits, ArenasGiveBackWhatAReadBurstLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer brings its own allocator, which keeps freed memory aside on
  // purpose; what is checked here is glibc's.
  GTEST_SKIP() << "glibc's arenas are not in use under a sanitizer's allocator";
#endif
  qm::platform::limit_malloc_arenas(8);
  const long base = qm::fakes::status_kib("RssAnon");
  std::atomic<int> done{0};
  std::atomic<bool> leave{false};
  std::vector<std::vector<void*>> kept(16);
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t) {
    readers.emplace_back([&, t] {
      for (int r = 0; r < 10; ++r) read_one_page((1u << 20) + ((t * 7 + r * 3) % 10) * 100000, kept[t]);
      ++done;
      // Pool threads stay for a while after their work, holding their arenas.
      while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  while (done < 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  qm::platform::return_free_memory();
  long left = qm::fakes::status_kib("RssAnon") - base;
  leave = true;
  for (auto& r : readers) r.join();
  for (auto& k : kept)
    for (void* p : k) std::free(p);
  EXPECT_LT(left, 12 * 1024) << left << " KiB stay resident after the burst";
}

// Every followed channel's list is asked for at once at start, and each job
// waits on the network: the pool runs its whole bound of such jobs together,
// and one more waits for a thread instead of starting a thread past the bound.
TEST(BlockingPool, RunsItsBoundOfWaitingJobsAtOnceAndNoMore) {
  constexpr std::size_t kBound = qm::platform::kBlockingThreads;
  static_assert(kBound >= 1000, "a thousand channels' lists at once");
  std::mutex lock;
  std::condition_variable changed;
  std::size_t running = 0, finished = 0;
  bool release = false, extra_ran = false;
  auto waiting_job = [&] {
    std::unique_lock g(lock);
    ++running;
    changed.notify_all();
    changed.wait(g, [&] { return release; });
    --running;
    ++finished;
    changed.notify_all();
  };
  for (std::size_t i = 0; i < kBound; ++i) qm::platform::spawn_blocking(waiting_job);
  std::unique_lock g(lock);
  bool all = changed.wait_for(g, std::chrono::seconds(120), [&] { return running == kBound; });
  ASSERT_TRUE(all) << running << " of " << kBound << " jobs running at once";
  g.unlock();
  qm::platform::spawn_blocking([&] {
    std::lock_guard h(lock);
    extra_ran = true;
    changed.notify_all();
  });
  g.lock();
  // Every thread is busy and the pool is at its bound: the extra job is queued, not run.
  EXPECT_FALSE(extra_ran);
  EXPECT_EQ(running, kBound);
  release = true;
  changed.notify_all();
  bool over = changed.wait_for(g, std::chrono::seconds(120), [&] { return finished == kBound && extra_ran; });
  EXPECT_TRUE(over) << finished << " finished, the extra job " << (extra_ran ? "ran" : "did not run");
}

// A system at its limit on threads refuses a new one: the job stays queued
// instead of the refusal escaping into the page's call (which ended the app),
// and runs once a thread can start with the next job.
TEST(BlockingPool, AThreadTheSystemRefusesLeavesTheJobQueued) {
  std::mutex lock;
  std::condition_variable changed;
  bool first_ran = false, second_ran = false;
  ASSERT_TRUE(no_blocking_threads_left());
  qm::platform::refuse_blocking_thread_starts(1);
  EXPECT_NO_THROW(qm::platform::spawn_blocking([&] {
    std::lock_guard g(lock);
    first_ran = true;
    changed.notify_all();
  }));
  {
    std::lock_guard g(lock);
    EXPECT_FALSE(first_ran) << "no thread could start, so nothing ran it";
  }
  qm::platform::spawn_blocking([&] {
    std::lock_guard g(lock);
    second_ran = true;
    changed.notify_all();
  });
  std::unique_lock g(lock);
  EXPECT_TRUE(changed.wait_for(g, std::chrono::seconds(60), [&] { return first_ran && second_ran; }))
      << "first " << first_ran << ", second " << second_ran;
}

// A wave of blocking jobs frees memory after the trim at the end of a burst of
// reads, and its threads give back their cached blocks as they end: the wave's
// last idle thread to leave returns the free memory to the system, once for
// the whole wave.
TEST(BlockingPool, TheWavesLastIdleThreadGivesTheFreeMemoryBack) {
  constexpr int kJobs = 16;
  ASSERT_TRUE(no_blocking_threads_left());
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  for (int j = 0; j < kJobs; ++j) {
    qm::platform::spawn_blocking([&] {
      std::unique_lock g(lock);
      ++running;
      changed.notify_all();
      changed.wait(g, [&] { return running == kJobs; });
    });
  }
  {
    std::unique_lock g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(120), [&] { return running == kJobs; }));
  }
  const std::size_t before = qm::platform::blocking_pool_trims();
  EXPECT_EQ(qm::platform::blocking_threads(), std::size_t(kJobs));
  ASSERT_TRUE(no_blocking_threads_left());
  EXPECT_EQ(qm::platform::blocking_pool_trims() - before, 1u);
}
