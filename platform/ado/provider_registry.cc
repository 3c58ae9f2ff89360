/*
 * Maps a connect string to a provider and to the text that provider receives, and keeps the tables
 * it looks in. Choose resolves a leading DSN pair through the host's data sources, then passes the
 * result, or the unchanged string, to ChooseProvider. ChooseProvider reads only handed_out_, under
 * a shared lock. Register, Unregister and the wrapping calls change plain_ or wrappings_ under an
 * exclusive lock, then rebuild handed_out_ from them.
 */
#include "platform/ado/provider_registry.h"

#include <mutex>

#include "platform/ado/connect_string.h"
#include "platform/ado/data_sources.h"
#include "platform/ado/odbc_provider.h"
#include "platform/ado/postgres_provider.h"
#include "platform/ado/postgres_settings.h"
#include "platform/ado/sqlite_provider.h"

namespace kalvune::ado {

namespace {

constexpr TextView kProviderKey = u"Provider";
constexpr TextView kDataSourceKey = u"DSN";
constexpr TextView kPostgres = u"PostgreSQL";

// ADO's name of its ODBC provider, and ours: an explicit choice of ODBC.
bool NamesOdbc(TextView provider) {
  return EqualsIgnoreCase(provider, u"MSDASQL") || EqualsIgnoreCase(provider, u"ODBC");
}

}  // namespace

ProviderRegistry& ProviderRegistry::Instance() {
  // Allocated and never deleted, so the registry is still reachable during static destruction, for
  // example from the destructor of a static ScopedProvider.
  static ProviderRegistry* registry = new ProviderRegistry;
  return *registry;
}

ProviderRegistry::ProviderRegistry() {
  plain_.named.emplace(u"SQLite", MakeSqliteProvider());
  plain_.named.emplace(kPostgres, MakePostgresProvider());
  plain_.odbc = MakeOdbcProvider();
  // No wrapping exists yet, so the handed-out table equals the plain one.
  handed_out_ = plain_;
}

ProviderChoice ProviderRegistry::Choose(TextView connect_string) const {
  ConnectStringReader reader(connect_string);
  TextView key;
  Text name;
  const bool read = reader.Next(key, name);
  if (read && EqualsIgnoreCase(key, kDataSourceKey)) {
    // Resolve gets the name and the pairs after it; when it yields nothing, the original string is
    // chosen for unchanged below.
    if (std::optional<Text> resolved = DataSources::Resolve(name, reader.rest())) {
      return ChooseProvider(*resolved);
    }
  }
  return ChooseProvider(connect_string);
}

ProviderChoice ProviderRegistry::ChooseProvider(TextView connect_string) const {
  ConnectStringReader reader(connect_string);
  TextView key;
  Text name;
  // An empty string makes Next fail, which counts as naming no provider.
  const bool names_provider = reader.Next(key, name) && EqualsIgnoreCase(key, kProviderKey);
  std::shared_lock lock(mutex_);
  if (!names_provider) {
    if (NativePostgresServes(connect_string)) {
      auto postgres = handed_out_.named.find(kPostgres);
      // When PostgreSQL has been unregistered, such a string falls through to ODBC.
      if (postgres != handed_out_.named.end()) return {postgres->second, Text(connect_string)};
    }
    return {handed_out_.odbc, Text(connect_string)};
  }
  // For "Provider=SQLite;Data Source=a.db" the rest is "Data Source=a.db".
  const TextView rest = reader.rest();
  // Because the lookup is skipped, a provider registered under "ODBC" or "MSDASQL" is never chosen
  // by name.
  if (!NamesOdbc(name)) {
    auto it = handed_out_.named.find(name);
    if (it != handed_out_.named.end()) return {it->second, Text(rest)};
  }
  // MSDASQL and ODBC name the ODBC provider; any other (SQLOLEDB ...) is reached through its
  // ODBC driver.
  return {handed_out_.odbc, Text(rest)};
}

std::shared_ptr<Provider> ProviderRegistry::Register(Text name,
                                                     std::shared_ptr<Provider> provider) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Provider> previous =
      std::exchange(plain_.named[std::move(name)], std::move(provider));
  RebuildLocked();
  return previous;
}

void ProviderRegistry::Unregister(TextView name) {
  std::unique_lock lock(mutex_);
  auto it = plain_.named.find(name);
  if (it != plain_.named.end()) plain_.named.erase(it);
  RebuildLocked();
}

std::uint64_t ProviderRegistry::InstallWrapping(WrapProvider wrap) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_wrapping_++;
  wrappings_.push_back({id, std::move(wrap)});
  RebuildLocked();
  return id;
}

void ProviderRegistry::RemoveWrapping(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  std::erase_if(wrappings_, [id](const Wrapping& wrapping) { return wrapping.id == id; });
  RebuildLocked();
}

void ProviderRegistry::RebuildLocked() {
  handed_out_ = plain_;
  const auto wrap_all = [&](std::shared_ptr<Provider>& provider) {
    // The last installed innermost, so that the first installed sees everything first.
    for (auto it = wrappings_.rbegin(); it != wrappings_.rend(); ++it) {
      // With A installed before B, B wraps the plain provider first and A wraps the result, giving
      // A(B(plain)).
      provider = it->wrap(std::move(provider));
    }
  };
  for (auto& [name, provider] : handed_out_.named) wrap_all(provider);
  wrap_all(handed_out_.odbc);
}

ScopedProvider::ScopedProvider(Text name, std::shared_ptr<Provider> provider)
    : name_(std::move(name)),
      previous_(ProviderRegistry::Instance().Register(name_, std::move(provider))) {}

ScopedProvider::~ScopedProvider() {
  // Puts back the provider this object replaced, or removes the name when none was registered
  // before.
  if (previous_) {
    ProviderRegistry::Instance().Register(name_, previous_);
  } else {
    ProviderRegistry::Instance().Unregister(name_);
  }
}

}  // namespace kalvune::ado
