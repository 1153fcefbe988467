/*
 * Checks that asking for the shared state too early ends the process, and that a newly built state
 * is empty.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

TEST(AppStateLookup, BeforeItIsManagedTheProcessEndsWithTheFatalMessage) {
  ASSERT_FALSE(qm::app_state_managed());
  // EXPECT_EXIT runs the call in a child process, so the test run survives.
  EXPECT_EXIT(qm::app_state(), ::testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for qm::AppState");
}

TEST(AppStateLookup, StartsEmptyWithTheKnownClientVersion) {
  qm::AppState fresh;
  EXPECT_EQ(fresh.client_version, "2.20261216.00.00");
  EXPECT_FALSE(fresh.data_folder.folder.has_value());
  EXPECT_FALSE(fresh.data_folder.usable);
  EXPECT_TRUE(fresh.channel_cache.empty());
  EXPECT_TRUE(fresh.descriptions.empty());
}
