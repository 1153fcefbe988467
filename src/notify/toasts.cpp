/*
 * Keeps the queued cards and the chosen corner as process-wide state, each object guarding its
 * data with its own mutex. manage_toasts has to run before the first call of toasts, while
 * toast_corner creates its object on first use.
 */
#include "notify/toasts.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qm {

void Toasts::append(const std::vector<json>& cards) {
  std::lock_guard l(lock_);
  cards_.insert(cards_.end(), cards.begin(), cards.end());
}

std::vector<json> Toasts::take() {
  std::vector<json> out;
  std::lock_guard l(lock_);
  // Swapping under the lock hands each card to exactly one caller.
  out.swap(cards_);
  return out;
}

bool Toasts::empty() const {
  std::lock_guard l(lock_);
  return cards_.empty();
}

void ToastCorner::set(std::string corner) {
  std::lock_guard l(lock_);
  corner_ = std::move(corner);
}

std::string ToastCorner::get() const {
  std::lock_guard l(lock_);
  return corner_;
}

namespace {
std::atomic<Toasts*> g_toasts{nullptr};
}

void manage_toasts() {
  Toasts* none = nullptr;
  auto* fresh = new Toasts();
  // A repeated call keeps the first queue, so references already given out stay valid.
  if (!g_toasts.compare_exchange_strong(none, fresh)) delete fresh;
}

Toasts& toasts() {
  Toasts* t = g_toasts.load();
  if (!t) {
    std::fprintf(stderr, "state not managed for field `toasts` on command; use `manage` first\n");
    std::abort();
  }
  return *t;
}

ToastCorner& toast_corner() {
  static ToastCorner* c = new ToastCorner();
  return *c;
}

}  // namespace qm
