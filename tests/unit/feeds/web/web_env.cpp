/*
 * Runs one fake YouTube server for the whole test program and reads fixture files. The environment
 * object starts the server, then publishes its address through environment variables, then builds
 * the fake pages on top of it. Because web() and pages() dereference those globals, they work only
 * between SetUp and TearDown.
 */
#include "web_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace qm::test {
namespace {

std::unique_ptr<fakes::FakeHttp> g_web;
std::unique_ptr<fakes::FakeYoutubePages> g_pages;

class WebEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_web = std::make_unique<fakes::FakeHttp>();
    setenv("QM_YOUTUBE_WEB_BASE", g_web->base_url().c_str(), 1);
    setenv("QM_YOUTUBE_IMAGE_BASE", "https://i.example.test", 1);
    g_pages = std::make_unique<fakes::FakeYoutubePages>(*g_web, g_web->base_url());
  }
  void TearDown() override {
    // The pages were built on the server, so they go before it.
    g_pages.reset();
    g_web.reset();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WebEnvironment);

}  // namespace

fakes::FakeHttp& web() { return *g_web; }
fakes::FakeYoutubePages& pages() { return *g_pages; }

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/feeds/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qm::test
