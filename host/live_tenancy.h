// The host's tenancy in force (tenancy.h), read again on SIGHUP without a stop.
//
// A reload reads both files whole before anything changes: when either fails, the tenancy in
// force stays and the error says why. A request takes the tenancy in force when its head arrives
// and keeps it to its answer, so a call in flight finishes on what it began with: its tenant, and
// its data sources, which its call pins for its thread (ado::ScopedDataSources). Calls that pin
// none (the readiness checks) open the data sources that this object installs in the data access
// layer, the latest; it puts back the ones before it when it goes.
#pragma once

#include <memory>
#include <mutex>

#include "host/tenancy.h"

namespace kalvune::host {

class LiveTenancy {
 public:
  // Loads the tenancy; raises as Tenancy::Load does.
  explicit LiveTenancy(Tenancy::Sources sources);
  ~LiveTenancy();
  LiveTenancy(const LiveTenancy&) = delete;
  LiveTenancy& operator=(const LiveTenancy&) = delete;

  std::shared_ptr<const Tenancy> Current() const;
  // Reads the files again and puts what they say in force; raises 5, leaving the tenancy in
  // force as it was, when one cannot be read or parsed.
  void Reload();

 private:
  const Tenancy::Sources sources_;
  std::shared_ptr<const ado::DataSources> installed_before_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Tenancy> current_;
  std::mutex reloading_;  // one reload at a time, so the last read is the one in force
};

}  // namespace kalvune::host
