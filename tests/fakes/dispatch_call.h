// Runs one main-thread command of a test's own command table and takes its answer.
#pragma once
#include <gtest/gtest.h>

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

}  // namespace qm::test
