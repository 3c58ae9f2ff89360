/*
 * Keeps the tenancy in force behind a mutex and installs its data sources in the data access
 * layer, restoring what Install returned at construction when destroyed.
 */
#include "host/live_tenancy.h"

namespace kalvune::host {

LiveTenancy::LiveTenancy(Tenancy::Sources sources) : sources_(std::move(sources)) {
  std::shared_ptr<const Tenancy> tenancy = Tenancy::Load(sources_);
  installed_before_ = ado::DataSources::Install(tenancy->data_sources());
  current_ = std::move(tenancy);
}

LiveTenancy::~LiveTenancy() { ado::DataSources::Install(installed_before_); }

std::shared_ptr<const Tenancy> LiveTenancy::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void LiveTenancy::Reload() {
  std::lock_guard reloading(reloading_);
  // Loaded before anything is installed, so a raise leaves both the data sources and current_
  // unchanged.
  std::shared_ptr<const Tenancy> tenancy = Tenancy::Load(sources_);
  ado::DataSources::Install(tenancy->data_sources());
  // mutex_ guards only the swap, so Current never waits on file reads; reloading_ orders whole
  // reloads.
  std::lock_guard lock(mutex_);
  current_ = std::move(tenancy);
}

}  // namespace kalvune::host
