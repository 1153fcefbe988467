// One loopback YouTube for the whole test program: the hosts are read once
// per process, so they are pointed at this server before any test runs.
#pragma once
#include "fakes/fake_http.h"
#include "fakes/fake_youtube_pages.h"

namespace qm::test {

fakes::FakeHttp& web();
fakes::FakeYoutubePages& pages();
std::string fixture(const std::string& name);  // tests/fixtures/feeds/<name>

}  // namespace qm::test
