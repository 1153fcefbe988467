// The asynchronous runtime: worker threads for tasks and a blocking pool for
// bodies that wait on files, child programs and the network.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qm::platform {

// Runs fn on one of the runtime's workers. Never blocks the caller.
void spawn_task(std::function<void()> fn);
// Runs fn on the blocking pool, which grows while its threads are busy, so
// slow bodies never starve each other or the workers. Past kBlockingThreads
// busy threads a body waits for one of them.
void spawn_blocking(std::function<void()> fn);
// Enough for every followed channel's list of a heavy user's start at once:
// each waits on two answers in turn, and a second wave behind the first would
// double the start's wait.
inline constexpr std::size_t kBlockingThreads = 1024;
// For tests: the blocking pool's next n thread starts fail, as on a system at
// its limit on threads.
void refuse_blocking_thread_starts(int n);
// The blocking pool's threads now, busy or idle (an idle one leaves after 10 s).
std::size_t blocking_threads();
// How often the blocking pool gave the free memory back as a wave's last idle thread left.
std::size_t blocking_pool_trims();
// Memory: at most `arenas` malloc arenas (call before any thread starts), so
// the memory of many threads' short bursts can go back to the system; blocks
// of 4 MiB and more mapped on their own, and no arena keeping more than 2 MiB
// free at its end once the blocks there are freed.
void limit_malloc_arenas(int arenas);
// Gives the free memory of every arena back to the system.
void return_free_memory();

// A number for each job, as the runtime names failed jobs ("task 7 panicked ...").
std::uint64_t next_job_id();

}  // namespace qm::platform
