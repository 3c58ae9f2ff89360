// ScopedFaultInjector: makes one operation of the data access layer fail, as a broken database
// would.
//
//   ado::ScopedFaultInjector fault(ado::Operation::kExecute, 2, u"disk I/O error");
//   // the second statement from now on fails with a provider error "disk I/O error"
//
// The operations are the physical connects, the statements sent and the fetches of rows (the
// fetch that finds no further row included); Operation::kAny counts them all, so that a test can
// fail the kth operation of a call whatever it is. The failing operation raises before it reaches
// the database. It puts a wrapper in front of every provider for its life
// (platform/ado/provider_wrapper.h), and so sees the sessions connected while it is installed.
// Run the code unpooled (testing::ScopedUnpooled) to have each of its opens connect. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ado/provider_wrapper.h"

namespace kalvune::ado {

enum class Operation { kConnect, kExecute, kFetch, kAny };

// The source of the errors that the fault injector raises.
inline constexpr char16_t kInjectedFaultSource[] = u"Kalvune Fault Injector";

class ScopedFaultInjector {
 public:
  // Makes the nth operation of the kind (counted from 1, from the moment of construction) fail
  // with a provider error carrying `description`; every later one passes, unless `every_later`.
  ScopedFaultInjector(Operation operation, std::int32_t nth, Text description,
                      bool every_later = false);
  ~ScopedFaultInjector();

  // How many operations of the kind have been seen.
  std::int32_t seen() const;

  struct Counter;

 private:
  std::shared_ptr<Counter> counter_;
  ScopedWrapping installed_;
};

}  // namespace kalvune::ado
