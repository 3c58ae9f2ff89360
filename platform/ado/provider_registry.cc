#include "platform/ado/provider_registry.h"

#include "platform/ado/odbc_provider.h"
#include "platform/ado/provider_wrapper.h"
#include "platform/ado/sqlite_provider.h"

namespace kalvune::ado {

namespace {

constexpr TextView kProviderKey = u"Provider";

// Splits a leading "Provider=NAME;" off a connect string: true with the name and the rest when
// the string starts with that key.
bool SplitProvider(TextView connect_string, Text& name, TextView& rest) {
  TextView text = TrimSpaces(connect_string);
  const std::size_t equals = text.find(u'=');
  if (equals == TextView::npos) return false;
  if (!EqualsIgnoreCase(TrimSpaces(text.substr(0, equals)), kProviderKey)) return false;
  TextView value = text.substr(equals + 1);
  const std::size_t semicolon = value.find(u';');
  name = Text(TrimSpaces(value.substr(0, semicolon)));
  rest = semicolon == TextView::npos ? TextView() : value.substr(semicolon + 1);
  return true;
}

}  // namespace

ProviderRegistry& ProviderRegistry::Instance() {
  static ProviderRegistry* registry = new ProviderRegistry;
  return *registry;
}

ProviderRegistry::ProviderRegistry() : odbc_(MakeOdbcProvider()) {
  providers_.emplace(u"SQLite", MakeSqliteProvider());
}

ProviderChoice ProviderRegistry::Choose(TextView connect_string) {
  ProviderChoice choice = ChooseUnwrapped(connect_string);
  choice.provider = wrapping::WrapProvider(std::move(choice.provider), connect_string);
  return choice;
}

ProviderChoice ProviderRegistry::ChooseUnwrapped(TextView connect_string) {
  Text name;
  TextView rest;
  std::lock_guard lock(mutex_);
  if (!SplitProvider(connect_string, name, rest)) return {odbc_, Text(connect_string)};
  auto it = providers_.find(name);
  if (it != providers_.end()) return {it->second, Text(rest)};
  // Any other provider (MSDASQL, SQLOLEDB ...) is reached through its ODBC driver.
  return {odbc_, Text(rest)};
}

std::shared_ptr<Provider> ProviderRegistry::Register(Text name,
                                                     std::shared_ptr<Provider> provider) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Provider>& slot = providers_[std::move(name)];
  return std::exchange(slot, std::move(provider));
}

void ProviderRegistry::Unregister(TextView name) {
  std::lock_guard lock(mutex_);
  auto it = providers_.find(name);
  if (it != providers_.end()) providers_.erase(it);
}

ScopedProvider::ScopedProvider(Text name, std::shared_ptr<Provider> provider)
    : name_(std::move(name)),
      previous_(ProviderRegistry::Instance().Register(name_, std::move(provider))) {}

ScopedProvider::~ScopedProvider() {
  if (previous_) {
    ProviderRegistry::Instance().Register(name_, previous_);
  } else {
    ProviderRegistry::Instance().Unregister(name_);
  }
}

}  // namespace kalvune::ado
