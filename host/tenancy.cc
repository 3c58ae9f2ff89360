/*
 * Builds one immutable Tenancy from the host's settings, its data sources file and its tenants
 * file, then maps an Authorization header to the tenant it authorizes. Load reads a file only when
 * its path is non-empty. It gathers every connect string some caller may open into databases_,
 * each once. It creates the host tenant when there is a host token or no tenant. Each tenant gets
 * its own connect strings plus the demo one. Identify tries the tenant named by the token first,
 * then the host.
 */
#include "host/tenancy.h"

#include <algorithm>

#include "host/data_sources_file.h"
#include "host/tenants_file.h"

namespace kalvune::host {
namespace {

// The data source that a connect string names alone, as the allow-list compares it: "DSN=name".
std::optional<Text> DataSourceNamed(const Text& connect_string) {
  // The prefix is checked on the normalized text the allow-list compares; substr(4) drops "DSN=",
  // so "DSN=acme" gives "acme".
  const Text normalized = AccessPolicy::NormalizeConnectString(connect_string);
  if (!normalized.starts_with(u"DSN=")) return std::nullopt;
  return normalized.substr(4);
}

// A linear search keeps the first-seen order.
void AddOnce(std::vector<Text>& list, const Text& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

std::shared_ptr<const Tenancy> Tenancy::Load(const Sources& sources) {
  auto tenancy = std::make_shared<Tenancy>();
  // An empty path means no file and no data sources, not an error.
  const DataSourceList data_sources = sources.data_sources_file.empty()
                                          ? DataSourceList()
                                          : ReadDataSourcesFile(sources.data_sources_file);
  tenancy->data_sources_ = std::make_shared<ado::DataSources>(data_sources);
  const std::vector<TenantEntry> entries = sources.tenants_file.empty()
                                               ? std::vector<TenantEntry>()
                                               : ReadTenantsFile(sources.tenants_file);

  // Order of databases_: --allow strings, the demo, each data source as "DSN=name", then the
  // tenants' own strings.
  std::vector<Text>& databases = tenancy->databases_;
  for (const Text& connect_string : sources.allowed_connect_strings) {
    AddOnce(databases, connect_string);
  }
  if (!sources.demo_connect_string.empty()) AddOnce(databases, sources.demo_connect_string);
  std::vector<Text> every_data_source;
  for (const auto& [name, connect_string] : data_sources) {
    AddOnce(databases, u"DSN=" + name);
    every_data_source.push_back(name);
  }

  // With no token and no tenants, the host's AccessPolicy gets the empty token. Its list is taken
  // before the tenants' strings are appended below, and tenancy_test expects the host to be
  // refused a tenant's raw connect string.
  if (!sources.token.empty() || entries.empty()) {
    tenancy->host_.emplace(
        Tenant{kHostTenant, AccessPolicy(sources.token, databases), std::move(every_data_source)});
  }
  for (const TenantEntry& entry : entries) {
    std::vector<Text> allowed = entry.connect_strings;
    std::vector<Text> own_data_sources;
    for (const Text& connect_string : entry.connect_strings) {
      // Only names found in the data sources file are listed; "DSN=nosuch" stays allowed but
      // unlisted.
      if (std::optional<Text> name = DataSourceNamed(connect_string);
          name && tenancy->data_sources_->Find(*name) != nullptr) {
        own_data_sources.push_back(*name);
      }
      AddOnce(databases, connect_string);
    }
    if (!sources.demo_connect_string.empty()) allowed.push_back(sources.demo_connect_string);
    // emplace keeps the first tenant if a name repeats.
    tenancy->tenants_.emplace(
        entry.name,
        Tenant{entry.name, AccessPolicy(entry.token_digest, allowed), std::move(own_data_sources)});
  }
  return tenancy;
}

// A token naming no known tenant, or failing that tenant's check, falls through to the host's
// comparison. For example, "Bearer the-hosts-own-token" names no tenant and reaches host_.
const Tenant* Tenancy::Identify(std::string_view authorization) const {
  const std::string_view token = AccessPolicy::BearerToken(authorization);
  if (const std::optional<std::string_view> name = TenantOfToken(token)) {
    const auto found = tenants_.find(std::string(*name));
    // Authorized receives the whole header, not only the token.
    if (found != tenants_.end() && found->second.access.Authorized(authorization)) {
      return &found->second;
    }
  }
  if (host_ && host_->access.Authorized(authorization)) return &*host_;
  return nullptr;
}

std::vector<Text> Tenancy::Databases() const { return databases_; }

}  // namespace kalvune::host
