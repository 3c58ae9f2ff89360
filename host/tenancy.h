// Who may call the host and what each caller may open, as the host's files say at one moment: the
// tenants (tenants_file.h), each an AccessPolicy under a name, and the data sources that calls
// name as "DSN=NAME" (data_sources_file.h).
//
// Beside the tenants stands the host's own token (--token), the tenant "host", which opens every
// database the host allows: the --allow connect strings, the demo database and every data
// source. Without a token and without tenants every caller is "host", as on a loopback host of
// one company; with tenants, a call needs a token. Every tenant may open the demo database.
//
// A request's token picks its tenant by the name the token begins with (token_digest.h), whose
// digest is then compared in constant time; a token of no tenant is compared with the host's.
// A Tenancy never changes: a reload makes a new one (LiveTenancy), and a call keeps the one it
// began with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/access_policy.h"
#include "platform/ado/data_sources.h"

namespace kalvune::host {

struct Tenant {
  std::string name;
  AccessPolicy access;
  std::vector<Text> data_sources;  // the names of the host's data sources that it may open
};

class Tenancy {
 public:
  // The name of the tenant of the host's own token.
  static constexpr const char* kHostTenant = "host";

  struct Sources {
    std::string token{};                          // the host's own; empty for none
    std::vector<Text> allowed_connect_strings{};  // --allow's
    Text demo_connect_string{};                   // empty for none
    std::string tenants_file{};                   // empty for none
    std::string data_sources_file{};              // empty for none
  };

  // Reads the files; raises 5 with the reason when one cannot be read or parsed.
  static std::shared_ptr<const Tenancy> Load(const Sources& sources);

  // The tenant whose token `authorization` ("Bearer TOKEN") carries; null for none.
  const Tenant* Identify(std::string_view authorization) const;
  // The host's own tenant; null with tenants and no host token.
  const Tenant* host() const { return host_ ? &*host_ : nullptr; }
  bool needs_token() const { return !host_ || host_->access.has_token(); }
  std::size_t tenant_count() const { return tenants_.size(); }

  const std::shared_ptr<const ado::DataSources>& data_sources() const { return data_sources_; }
  // Every database that some caller may open, each once.
  std::vector<Text> Databases() const;

 private:
  std::optional<Tenant> host_;
  std::unordered_map<std::string, Tenant> tenants_;  // by name
  std::shared_ptr<const ado::DataSources> data_sources_;
  std::vector<Text> databases_;
};

}  // namespace kalvune::host
