#include "platform/kept_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

namespace qm::platform {
namespace {

std::atomic<std::size_t> g_mapped{0};

// Blocks up to a page share pages in pools; a larger one (a cached list, about
// 11 KB) is a mapping of its own, which costs its whole pages and no more, and
// goes back to the system when it is let go.
constexpr std::size_t kLargestPooled = 4096;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

// Each block its own anonymous mapping: the pools' chunks and the large blocks.
class Mappings final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    const std::size_t size = whole_pages(bytes == 0 ? 1 : bytes);
    // The pools ask for chunks aligned to their block size, which can be more
    // than a page: mapped with room to spare, and the spare let go.
    const std::size_t spare = align > page_size() ? align : 0;
    void* p = ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<char*>(p);
    if (spare) {
      const auto at = reinterpret_cast<std::uintptr_t>(start);
      auto* aligned = reinterpret_cast<char*>((at + align - 1) / align * align);
      if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
      char* end = aligned + size;
      char* mapped_end = start + size + spare;
      if (mapped_end > end) ::munmap(end, static_cast<std::size_t>(mapped_end - end));
      start = aligned;
    }
    g_mapped += size;
    return start;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
    const std::size_t size = whole_pages(bytes == 0 ? 1 : bytes);
    ::munmap(p, size);
    g_mapped -= size;
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// The pools behind one lock: each call is a few hundred nanoseconds, and the
// callers store a few entries a read.
class LockedPools final : public std::pmr::memory_resource {
 public:
  explicit LockedPools(std::pmr::memory_resource* upstream) : pools_(options(), upstream) {}

 private:
  static std::pmr::pool_options options() {
    std::pmr::pool_options o;
    o.largest_required_pool_block = kLargestPooled;
    return o;
  }
  // The pools lay blocks out at their size's stride, so a block of 24 bytes
  // asked at 16 would land at 8: sizes go up to a whole number of alignments.
  static std::size_t padded(std::size_t bytes, std::size_t align) {
    return align > 1 ? (bytes + align - 1) / align * align : bytes;
  }
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    std::lock_guard g(lock_);
    return pools_.allocate(padded(bytes, align), align);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    std::lock_guard g(lock_);
    pools_.deallocate(p, padded(bytes, align), align);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex lock_;
  std::pmr::unsynchronized_pool_resource pools_;
};

}  // namespace

std::pmr::memory_resource* kept_memory() {
  // Never destroyed: what is kept may be let go by threads still running at exit.
  static auto* upstream = new Mappings();
  static auto* pools = new LockedPools(upstream);
  return pools;
}

std::size_t kept_memory_mapped() { return g_mapped.load(); }

}  // namespace qm::platform
