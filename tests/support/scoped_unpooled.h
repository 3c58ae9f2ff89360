// ScopedUnpooled: the process's session pool turned off for the life of the object, so that
// every open of a connection connects and every close closes: what a test needs to count or
// fail the opens of the code it runs (statement_recorder.h, fault_injector.h).
#pragma once

#include "platform/ado/session_pool.h"

namespace kalvune::testing {

class ScopedUnpooled {
 public:
  ScopedUnpooled() : was_enabled_(ado::SessionPool::Instance().enabled()) {
    ado::SessionPool::Instance().set_enabled(false);
  }
  ~ScopedUnpooled() { ado::SessionPool::Instance().set_enabled(was_enabled_); }
  ScopedUnpooled(const ScopedUnpooled&) = delete;
  ScopedUnpooled& operator=(const ScopedUnpooled&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace kalvune::testing
