// Runs one main-thread command of a test's own command table and takes its answer.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/dispatcher.h"

namespace qm::test {

struct Answer {
  bool ok = false;
  ojson value;
};

inline Answer call(Dispatcher& d, const std::string& name, json args) {
  Answer a;
  Invocation inv;
  inv.command = name;
  inv.args = std::move(args);
  inv.window = "main";
  inv.respond = [&](bool ok, ojson v) {
    a.ok = ok;
    a.value = std::move(v);
  };
  EXPECT_TRUE(d.dispatch(std::move(inv))) << name;
  return a;
}

// Runs any command (a worker's too) as the page in `window` would and waits for its
// answer. The answer goes to a promise the command holds, so one that comes after the wait
// gave up lands safely.
inline Answer call_and_wait(Dispatcher& d, const std::string& name, json args, const std::string& window = "main",
                            std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = name;
  inv.args = std::move(args);
  inv.window = window;
  inv.respond = [promise](bool ok, ojson v) { promise->set_value(Answer{ok, std::move(v)}); };
  if (!d.dispatch(std::move(inv))) {
    ADD_FAILURE() << name << " is not a command";
    return {};
  }
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return {};
  }
  return future.get();
}

}  // namespace qm::test
