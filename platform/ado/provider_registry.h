// Chooses the provider for a connect string.
//
// Asked at every open, it keeps no answer: the string is read where it enters, pair by pair, by
// ODBC's rules (connect_string.h), so that braces keep a ";" or a "Provider=" inside a value from
// being taken for a pair of its own. Its first pair decides:
//
// "Provider=NAME;REST" selects the provider registered under NAME (compared without regard to
// case) and hands it REST: "SQLite" is the native SQLite provider, "PostgreSQL" the native
// PostgreSQL provider (libpq's keywords follow). "Provider=MSDASQL;REST" (ADO's name of its ODBC
// provider) and "Provider=ODBC;REST" hand REST to ODBC, whatever driver it names: the explicit
// choice of ODBC. Any other provider name hands REST to ODBC too.
//
// A connect string that does not start with "Provider=" goes whole to the provider registered as
// "PostgreSQL" when it names the PostgreSQL ODBC driver and holds only settings the native
// provider reproduces (postgres_settings.h), so that the property strings written for psqlODBC get
// the native provider unchanged; any other goes whole to ODBC, as ADO sends a string without
// "Provider=" to its ODBC provider.
//
// "DSN=NAME" of the host's data sources (data_sources.h) stands for the connect string that they
// give for NAME, which is then chosen for as above; a DSN that they do not hold goes to ODBC.
//
// Tests put wrappers in front of the providers (provider_wrapper.h): the registry hands out the
// wrapped providers while a wrapping is installed, and the plain ones otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/provider_wrapper.h"

namespace kalvune::ado {

struct ProviderChoice {
  std::shared_ptr<Provider> provider;
  Text connect_string;  // what the provider receives, as written
};

class ProviderRegistry {
 public:
  // The process's registry, with the SQLite, PostgreSQL and ODBC providers in place.
  static ProviderRegistry& Instance();

  ProviderChoice Choose(TextView connect_string) const;

  // Registers a provider under a name, replacing the one registered before; returns that one
  // (or none).
  std::shared_ptr<Provider> Register(Text name, std::shared_ptr<Provider> provider);
  void Unregister(TextView name);

  // For ScopedWrapping: puts `wrap`'s wrappers in front of every provider until the wrapping of
  // the returned number is removed.
  std::uint64_t InstallWrapping(WrapProvider wrap);
  void RemoveWrapping(std::uint64_t id);

 private:
  using ByName =
      std::unordered_map<Text, std::shared_ptr<Provider>, IgnoreCaseHash, IgnoreCaseEqual>;
  struct Providers {
    ByName named;
    std::shared_ptr<Provider> odbc;
  };
  struct Wrapping {
    std::uint64_t id;
    WrapProvider wrap;
  };

  ProviderRegistry();
  // Choose, for a connect string that names no data source of the host's.
  ProviderChoice ChooseProvider(TextView connect_string) const;
  // Makes the providers handed out from the plain ones and the wrappings. Needs mutex_.
  void RebuildLocked();

  mutable std::shared_mutex mutex_;
  Providers plain_;
  Providers handed_out_;             // plain_, wrapped
  std::vector<Wrapping> wrappings_;  // in the order installed
  std::uint64_t next_wrapping_ = 1;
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
