// Chooses the provider for a connect string.
//
// "Provider=NAME;REST" selects the provider registered under NAME (compared without regard to
// case) and hands it REST; "SQLite" is the native SQLite provider. A connect string without a
// registered provider goes whole to ODBC, as ADO sends a string without "Provider=" to its ODBC
// provider; a leading "Provider=MSDASQL;" is dropped first.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ado/provider.h"

namespace kalvune::ado {

struct ProviderChoice {
  std::shared_ptr<Provider> provider;
  Text connect_string;  // what the provider receives
};

class ProviderRegistry {
 public:
  // The process's registry, with the SQLite and ODBC providers in place.
  static ProviderRegistry& Instance();

  // The provider, inside the wrappers that tests install (provider_wrapper.h).
  ProviderChoice Choose(TextView connect_string);

  // Registers a provider under a name, replacing the one registered before; returns that one
  // (or none).
  std::shared_ptr<Provider> Register(Text name, std::shared_ptr<Provider> provider);
  void Unregister(TextView name);

 private:
  ProviderRegistry();
  ProviderChoice ChooseUnwrapped(TextView connect_string);

  std::mutex mutex_;
  std::unordered_map<Text, std::shared_ptr<Provider>, IgnoreCaseHash, IgnoreCaseEqual> providers_;
  std::shared_ptr<Provider> odbc_;
};

// Puts a provider under a name for the life of the object (a fake in a test), and restores the
// one it replaced afterwards.
class ScopedProvider {
 public:
  ScopedProvider(Text name, std::shared_ptr<Provider> provider);
  ~ScopedProvider();
  ScopedProvider(const ScopedProvider&) = delete;
  ScopedProvider& operator=(const ScopedProvider&) = delete;

 private:
  Text name_;
  std::shared_ptr<Provider> previous_;
};

}  // namespace kalvune::ado
