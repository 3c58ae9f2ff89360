#include "platform/ado/provider_wrapper.h"

#include <algorithm>
#include <mutex>

#include "platform/ado/session_pool.h"

namespace kalvune::ado {

namespace {

struct Installed {
  std::mutex mutex;
  std::vector<Wrapping*> wrappings;  // in the order installed
};

Installed& Wrappings() {
  static Installed* installed = new Installed;  // outlives every static wrapping
  return *installed;
}

}  // namespace

PooledSession ProviderWrapper::Open(TextView connect_string, TextView user, TextView password) {
  return target_->Open(connect_string, user, password);
}

ScopedWrapping::ScopedWrapping(Wrapping* wrapping) : wrapping_(wrapping) {
  Installed& installed = Wrappings();
  std::lock_guard lock(installed.mutex);
  installed.wrappings.push_back(wrapping_);
  wrapping::generation.fetch_add(1);
}

ScopedWrapping::~ScopedWrapping() {
  Installed& installed = Wrappings();
  std::lock_guard lock(installed.mutex);
  std::erase(installed.wrappings, wrapping_);
  wrapping::generation.fetch_add(1);
}

namespace wrapping {

std::shared_ptr<Provider> WrapProvider(std::shared_ptr<Provider> provider,
                                       TextView connect_string) {
  if (generation.load(std::memory_order_relaxed) == 0) return provider;
  Installed& installed = Wrappings();
  std::lock_guard lock(installed.mutex);
  // The last installed innermost, so that the first installed sees everything first.
  for (auto it = installed.wrappings.rbegin(); it != installed.wrappings.rend(); ++it) {
    provider = (*it)->WrapProvider(std::move(provider), connect_string);
  }
  return provider;
}

std::vector<std::unique_ptr<Session>> WrapSession(Session& session,
                                                  std::uint64_t& generation_seen) {
  std::vector<std::unique_ptr<Session>> wrappers;
  Installed& installed = Wrappings();
  std::lock_guard lock(installed.mutex);
  generation_seen = generation.load();
  Session* top = &session;
  for (auto it = installed.wrappings.rbegin(); it != installed.wrappings.rend(); ++it) {
    if (std::unique_ptr<Session> wrapper = (*it)->WrapSession(*top)) {
      top = wrapper.get();
      wrappers.push_back(std::move(wrapper));
    }
  }
  return wrappers;
}

}  // namespace wrapping

}  // namespace kalvune::ado
