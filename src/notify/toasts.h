// The queue of notification cards and the corner they are shown in. Each sits
// behind a lock of its own, held only to change or copy it; no code holds both.
// Cards are the pages' own JSON values and are never looked into here.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/invocation.h"

namespace qm {

class Toasts {
 public:
  // Appends the cards in their order.
  void append(const std::vector<json>& cards);
  // Every queued card, oldest first; the queue is left empty.
  std::vector<json> take();
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::vector<json> cards_;
};

// The last place handed to notify_new; empty until the first.
class ToastCorner {
 public:
  void set(std::string corner);
  std::string get() const;

 private:
  mutable std::mutex lock_;
  std::string corner_;
};

// Registers the process's queue (an empty one) while the application is built,
// before any command can run.
void manage_toasts();
// The managed queue and the process-wide corner. Asking for the queue before it
// is managed is a fault of the program and ends it.
Toasts& toasts();
ToastCorner& toast_corner();

}  // namespace qm
