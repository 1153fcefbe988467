// Closing a running copy before an install or uninstall: the orderly Quit
// over the app's own socket, then waiting for it and for the processes it had
// started (its web processes) within fixed limits. No signals are sent.
#pragma once
#include <chrono>
#include <filesystem>

namespace qm::setup {

struct CloseLimits {
  std::chrono::milliseconds per_process{10000};
  std::chrono::milliseconds descendants{10000};
  std::chrono::milliseconds interval{300};
};
// The limits, shortened by QM_TEST_CLOSE_LIMIT_MS for tests (never lengthened).
CloseLimits close_limits();

// The running copy's folder: $XDG_RUNTIME_DIR/com.quillmoor.app, or
// /tmp/quillmoor-<uid> where no absolute runtime folder is set.
std::filesystem::path app_runtime_dir();

// Never fails: whether the copy is gone shows when the install is tried again.
void close_app(const std::string& dir, const CloseLimits& limits);

}  // namespace qm::setup
