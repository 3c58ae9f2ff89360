// ScopedFaultInjector: makes one operation of the data access layer fail, as a broken database
// would.
//
//   ado::ScopedFaultInjector fault(ado::Operation::kExecute, 2, u"disk I/O error");
//   // the second statement from now on fails with a provider error "disk I/O error"
//
// The operations are the opens of connections, the statements sent and the fetches of rows (the
// fetch that finds no further row included);
// Operation::kAny counts them all, so that a test can fail the kth operation of a call whatever
// it is. The failing operation raises before it reaches the database. It wraps every provider and
// session (platform/ado/provider_wrapper.h) for its life. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ado/provider_wrapper.h"

namespace kalvune::ado {

enum class Operation { kConnect, kExecute, kFetch, kAny };

// The source of the errors that the fault injector raises.
inline constexpr char16_t kInjectedFaultSource[] = u"Kalvune Fault Injector";

class ScopedFaultInjector : private Wrapping {
 public:
  // Makes the nth operation of the kind (counted from 1, from the moment of construction) fail
  // with a provider error carrying `description`; every later one passes, unless `every_later`.
  ScopedFaultInjector(Operation operation, std::int32_t nth, Text description,
                      bool every_later = false);
  ~ScopedFaultInjector() override;

  // How many operations of the kind have been seen.
  std::int32_t seen() const;

  struct Counter;

 private:
  std::shared_ptr<Provider> WrapProvider(std::shared_ptr<Provider> provider,
                                         TextView connect_string) override;
  std::unique_ptr<Session> WrapSession(Session& session) override;

  std::shared_ptr<Counter> counter_;
  ScopedWrapping installed_;
};

}  // namespace kalvune::ado
