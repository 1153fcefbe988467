#include "platform/kept_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakes/proc_status.h"

namespace {

// A read's worth of short-lived blocks (64 MiB in all) with a small block that
// outlives the read after every two of them, as a reading thread stores a
// sort token or a cache entry among its parser's garbage. Answers what stays
// resident, over what was there before, once the short-lived blocks are freed
// and the free memory returned.
template <typename Keep, typename Free>
long resident_after_read(Keep keep, Free let_go) {
  const long base = qm::fakes::status_kib("RssAnon");
  long left = 0;
  std::thread reader([&] {
    std::vector<void*> passing, kept;
    for (int i = 0; i < 16384; ++i) {
      void* p = std::malloc(4000);
      std::memset(p, 1, 4000);
      passing.push_back(p);
      if (i % 2 == 1) kept.push_back(keep());
    }
    for (void* p : passing) std::free(p);
    ::malloc_trim(0);
    left = qm::fakes::status_kib("RssAnon") - base;
    for (void* p : kept) let_go(p);
  });
  reader.join();
  return left;
}

}  // namespace

// The reason kept memory is apart: kept from malloc, 8,192 blocks of 64 bytes
// (half a megabyte) hold tens of megabytes of a read's freed pages resident;
// from kept memory they hold about their own size.
TEST(KeptMemory, WhatOutlivesAReadDoesNotHoldTheReadsPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's arenas are not in use under a sanitizer's allocator";
#endif
  auto* kept = qm::platform::kept_memory();
  const long from_kept = resident_after_read([&] { return kept->allocate(64); },
                                             [&](void* p) { kept->deallocate(p, 64); });
  const long from_malloc = resident_after_read([] { return std::malloc(64); }, [](void* p) { std::free(p); });
  EXPECT_LT(from_kept, 4 * 1024) << from_kept << " KiB stay resident with the small blocks kept apart";
  // The same read with the small blocks from malloc shows what the test catches.
  EXPECT_GT(from_malloc, 16 * 1024) << from_malloc << " KiB stay resident with the small blocks from malloc";
}

// Blocks of every size a cache or token map asks for, from several threads at
// once: each keeps its bytes, none overlaps another, and the mappings of the
// large ones go when they are let go.
TEST(KeptMemory, BlocksOfEverySizeFromManyThreadsKeepTheirBytes) {
  auto* kept = qm::platform::kept_memory();
  const std::size_t sizes[] = {1, 8, 24, 40, 64, 100, 500, 4096, 5000, 11000, 12288, 40000, 65536, 70000, 300000};
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      struct Block {
        unsigned char* p;
        std::size_t size;
        unsigned char mark;
      };
      for (int round = 0; round < 20; ++round) {
        std::vector<Block> blocks;
        for (std::size_t s : sizes) {
          for (int k = 0; k < 3; ++k) {
            auto mark = static_cast<unsigned char>(t * 31 + round * 7 + k + s);
            auto* p = static_cast<unsigned char*>(kept->allocate(s, alignof(std::max_align_t)));
            if (reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) != 0) ++bad[t];
            std::memset(p, mark, s);
            blocks.push_back({p, s, mark});
          }
        }
        for (const Block& b : blocks) {
          for (std::size_t i = 0; i < b.size; i += 97)
            if (b.p[i] != b.mark) {
              ++bad[t];
              break;
            }
          if (b.p[b.size - 1] != b.mark) ++bad[t];
          kept->deallocate(b.p, b.size, alignof(std::max_align_t));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;

  // A block past the pools' largest has a mapping of its own, gone with it.
  const std::size_t before = qm::platform::kept_memory_mapped();
  void* big = kept->allocate(1 << 20);
  EXPECT_GE(qm::platform::kept_memory_mapped(), before + (1 << 20));
  kept->deallocate(big, 1 << 20);
  EXPECT_EQ(qm::platform::kept_memory_mapped(), before);

  // Blocks aligned past a page, as pools of large blocks ask their chunks to be.
  void* wide = kept->allocate(70000, 65536);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 65536, 0u);
  std::memset(wide, 3, 70000);
  kept->deallocate(wide, 70000, 65536);
}

// A thousand channels' cached lists (about 11 KB each) and their sort tokens
// cost about what they hold once written, not a size class's rounding or a
// pool's spare chunk on top of it; a list let go gives its pages back.
TEST(KeptMemory, AThousandChannelsListsCostAboutTheirBytes) {
  auto* kept = qm::platform::kept_memory();
  const long base = qm::fakes::status_kib("RssAnon");
  std::vector<std::pair<void*, std::size_t>> lists, tokens;
  std::size_t asked = 0;
  for (int c = 0; c < 1000; ++c) {
    const std::size_t page = 9000 + (c * 37) % 4000;
    lists.emplace_back(kept->allocate(page), page);
    std::memset(lists.back().first, 2, page);
    asked += page;
    for (int k = 0; k < 6; ++k) {
      const std::size_t token = 40 + (c + k) % 180;
      tokens.emplace_back(kept->allocate(token), token);
      std::memset(tokens.back().first, 3, token);
      asked += token;
    }
  }
  const long held = qm::fakes::status_kib("RssAnon") - base;
  EXPECT_LT(held * 1024, static_cast<long>(asked * 14 / 10)) << held << " KiB resident for " << asked << " bytes";
  const std::size_t mapped = qm::platform::kept_memory_mapped();
  for (auto& [p, size] : lists) kept->deallocate(p, size);
  EXPECT_LT(qm::platform::kept_memory_mapped() + 11000000, mapped) << "the lists' mappings stay";
  for (auto& [p, size] : tokens) kept->deallocate(p, size);
}
