#include "platform/runtime.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm::platform {
namespace {

// A pool that starts threads on demand up to a bound and lets idle ones go
// after a while, the way the runtime's blocking pool behaves.
class Pool {
 public:
  Pool(size_t max_threads, bool keep_min) : max_(max_threads), keep_min_(keep_min) {}

  void push(std::function<void()> fn) {
    std::unique_lock g(lock_);
    queue_.push_back(std::move(fn));
    // Idle threads leave the idle count only when they wake, so a job needs a
    // new thread whenever the queue holds more jobs than there are idle threads.
    if (idle_ < queue_.size() && threads_ < max_ && start_thread()) {
      ++threads_;
      return;
    }
    // No new thread (at the bound, or refused by the system at its limit on
    // threads): the job waits for a thread that is done; a refused start is
    // tried again with the next job.
    cv_.notify_one();
  }

  std::atomic<int> refuse_starts{0};
  std::atomic<std::size_t> trims{0};

  std::size_t threads() {
    std::lock_guard g(lock_);
    return threads_;
  }

 private:
  void loop() {
    std::unique_lock g(lock_);
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(g, std::chrono::seconds(10), [this] { return !queue_.empty(); });
      --idle_;
      if (!got) {
        if (keep_min_ && threads_ <= 2) continue;
        // The memory a wave of jobs freed after the trim at the end of a burst of
        // reads (their threads' own blocks among it) goes back to the system
        // when the last idle thread of the wave leaves (the blocking pool's:
        // the workers keep theirs).
        if (!keep_min_ && idle_ == 0) {
          g.unlock();
          return_free_memory();
          ++trims;
          g.lock();
          // A job that came meanwhile saw no idle thread and may have started none.
          if (!queue_.empty()) continue;
        }
        --threads_;
        return;
      }
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      fn();
      g.lock();
    }
  }

  bool start_thread() {
    if (refuse_starts > 0) {
      --refuse_starts;
      return false;
    }
    try {
      std::thread([this] { loop(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0, idle_ = 0;
  const size_t max_;
  const bool keep_min_;
};

Pool& workers() {
  static Pool* p = new Pool(std::max<size_t>(4, std::thread::hardware_concurrency()), true);
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool(kBlockingThreads, false);
  return *p;
}

}  // namespace

void spawn_task(std::function<void()> fn) { workers().push(std::move(fn)); }
void spawn_blocking(std::function<void()> fn) { blocking().push(std::move(fn)); }

void refuse_blocking_thread_starts(int n) { blocking().refuse_starts = n; }

std::size_t blocking_threads() { return blocking().threads(); }

std::size_t blocking_pool_trims() { return blocking().trims; }

std::uint64_t next_job_id() {
  static std::atomic<std::uint64_t> n{1};
  return n.fetch_add(1);
}

namespace {

// Blocks from this size on get a mapping of their own. glibc would move its
// own threshold up to about here after the first page reads (their parsers'
// buffers are just above it); fixed, so pages keep finding warm arena memory.
constexpr int kOwnMappingFrom = 4 << 20;
// Setting the threshold above also fixes when an arena gives its free end
// back (glibc would let it keep twice the threshold, over 8 MiB an arena,
// after the reads are over). 2 MiB costs the reads no measurable time.
constexpr int kKeptAtArenaEnd = 2 << 20;

}  // namespace

void limit_malloc_arenas(int arenas) {
  ::mallopt(M_ARENA_MAX, arenas);
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  ::mallopt(M_TRIM_THRESHOLD, kKeptAtArenaEnd);
}

void return_free_memory() { ::malloc_trim(0); }

}  // namespace qm::platform
