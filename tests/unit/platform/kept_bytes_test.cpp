#include "platform/kept_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kept_memory.h"

namespace {

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A list's texts as they repeat: the same link and picture address shapes, ids that do not.
std::string list_like(int videos) {
  std::string s;
  std::mt19937 rng(7);
  const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int v = 0; v < videos; ++v) {
    std::string id;
    for (int i = 0; i < 11; ++i) id += abc[rng() % 64];
    s += id + "A title of video " + std::to_string(v) + "2026-12-01T10:00:00+00:00https://www.youtube.com/watch?v=" +
         id + "https://i.ytimg.com/vi/" + id + "/hqdefault.jpg12:34UCabcdefghijklmnopqrstuv";
  }
  return s;
}

}  // namespace

TEST(KeptBytes, WhatIsKeptComesBackWhole) {
  auto* where = qm::platform::kept_memory();
  const std::string cases[] = {"", "x", std::string(1, '\0'), list_like(30), noise(100000, 1), std::string(3 << 20, 'a')};
  for (const std::string& bytes : cases) {
    std::pmr::string kept = qm::platform::deflate_to_keep(bytes, where);
    EXPECT_EQ(kept.get_allocator().resource(), where);
    auto back = qm::platform::inflate_kept(kept);
    ASSERT_TRUE(back.has_value()) << bytes.size() << " bytes";
    EXPECT_EQ(*back, bytes);
  }
  // A list keeps in a fraction of its size; bytes that do not compress cost little more than themselves.
  const std::string list = list_like(30);
  EXPECT_LT(qm::platform::deflate_to_keep(list, where).size(), list.size() / 2);
  EXPECT_LT(qm::platform::deflate_to_keep(noise(100000, 2), where).size(), 100000u + 1000u);
}

TEST(KeptBytes, BytesItDidNotMakeAreRefused) {
  auto* where = qm::platform::kept_memory();
  const std::string list = list_like(30);
  const std::pmr::string kept = qm::platform::deflate_to_keep(list, where);
  std::string cut(kept.substr(0, kept.size() / 2));
  std::string longer(kept);
  longer[0] = static_cast<char>(longer[0] + 1);  // says one byte more than the stream holds
  std::string huge(kept);
  huge[3] = '\x7f';  // says about 2 GB
  std::string flipped(kept);
  flipped[kept.size() / 2] = static_cast<char>(~flipped[kept.size() / 2]);
  for (const std::string& bad : {std::string(), std::string("abc"), cut, longer, huge}) {
    EXPECT_FALSE(qm::platform::inflate_kept(bad).has_value()) << bad.size() << " bytes";
  }
  // A flipped bit either fails to inflate or gives other bytes; never the list back as if whole.
  auto f = qm::platform::inflate_kept(flipped);
  if (f) {
    EXPECT_NE(*f, list);
  }
}

// Many reads storing at once share a few compressors: all of them finish, each with its own bytes.
TEST(KeptBytes, ManyThreadsAtOnce) {
  auto* where = qm::platform::kept_memory();
  std::vector<std::thread> threads;
  std::vector<int> wrong(64, 0);
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < 20; ++r) {
        std::string bytes = list_like(5 + (t + r) % 40) + std::to_string(t * 1000 + r);
        auto back = qm::platform::inflate_kept(qm::platform::deflate_to_keep(bytes, where));
        if (!back || *back != bytes) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 64; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
