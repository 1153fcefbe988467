// One private home and data folder (with its trash) for the whole test program:
// GLib reads XDG_DATA_HOME once, so it must not change between tests.
#pragma once
#include <cstdlib>
#include <string>

#include "fakes/temp_tree.h"

namespace qm::test {

inline const TempTree& trash_home() {
  static TempTree* home = [] {
    auto* t = new TempTree();
    ::setenv("XDG_DATA_HOME", t->root().c_str(), 1);
    ::setenv("HOME", t->root().c_str(), 1);
    return t;
  }();
  return *home;
}

}  // namespace qm::test
