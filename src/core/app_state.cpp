/*
 * Keeps the process's one AppState: the shared pointer owns it, and the atomic pointer lets any
 * thread look it up without a lock once manage_app_state has run.
 */
#include "core/app_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qm {
namespace {
std::shared_ptr<AppState> g_state;
std::atomic<AppState*> g_ptr{nullptr};
}  // namespace

void manage_app_state(std::shared_ptr<AppState> state) {
  g_state = std::move(state);
  g_ptr.store(g_state.get());
}

AppState& app_state() {
  AppState* s = g_ptr.load();
  if (!s) {
    std::fprintf(stderr, "state() called before manage() for qm::AppState\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return *s;
}

bool app_state_managed() { return g_ptr.load() != nullptr; }

}  // namespace qm
