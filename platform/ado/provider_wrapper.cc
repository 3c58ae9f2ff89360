/*
 * Ties a wrapping's life to the object: construction installs it in the registry and keeps its
 * number, and destruction removes it and clears the session pool.
 */
#include "platform/ado/provider_wrapper.h"

#include "platform/ado/provider_registry.h"
#include "platform/ado/session_pool.h"

namespace kalvune::ado {

ScopedWrapping::ScopedWrapping(WrapProvider wrap)
    : id_(ProviderRegistry::Instance().InstallWrapping(std::move(wrap))) {}

ScopedWrapping::~ScopedWrapping() {
  ProviderRegistry::Instance().RemoveWrapping(id_);
  SessionPool::Instance().Clear();
}

}  // namespace kalvune::ado
