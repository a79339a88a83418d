// The cyclic collector paused while a new tree of dicts and lists is built.
// Such a tree holds no cycles and nothing in it is garbage yet, so every
// collection its allocations would trigger walks the growing tree in vain;
// the collector resumes when the tree is done, and the allocations counted
// meanwhile trigger at most one collection afterwards.
#pragma once

#include <Python.h>

namespace volp::py {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable()) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  int was_enabled_;
};

}  // namespace volp::py
