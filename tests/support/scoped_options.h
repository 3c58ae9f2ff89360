// ScopedOptions: the process's data access layer run with other options (a shorter statement
// ceiling, a smaller pool) for the life of the object, and with those it ran with before after.
//
//   const testing::ScopedOptions short_ceiling(
//       [](ado::Options& options) { options.statement_ceiling = 300ms; });
#pragma once

#include "platform/ado/options.h"

namespace kalvune::testing {

class ScopedOptions {
 public:
  // `change` takes the options that the layer runs with now and makes them those of the scope.
  template <class Change>
  explicit ScopedOptions(Change change) : previous_(ado::ConfiguredOptions()) {
    ado::Options options = previous_;
    change(options);
    ado::Configure(options);
  }
  ~ScopedOptions() { ado::Configure(previous_); }
  ScopedOptions(const ScopedOptions&) = delete;
  ScopedOptions& operator=(const ScopedOptions&) = delete;

 private:
  const ado::Options previous_;
};

}  // namespace kalvune::testing
