// The host's tenants file (--tenants): the companies that share the host, each behind a token of
// its own, each opening only its own databases. One tenant a line, its fields separated by tabs:
//
//   NAME <TAB> sha256:DIGEST <TAB> CONNECT STRING <TAB> CONNECT STRING ...
//
// NAME is letters, digits and "-" (at most 64); DIGEST the SHA-256 of the tenant's token in
// hexadecimal (token_digest.h), never the token itself; each connect string one that the tenant's
// calls may open: "DSN=NAME" for a data source of the host's (data_sources_file.h), or a connect
// string as --allow takes it. Blank lines and lines that begin with "#" are skipped. A name given
// twice, or a line that is not so, is an error that names its line.
//
// `kalvune tenant add NAME --dsn acme` writes a tenant's line (AddTenant) and prints its token
// once; removing the line and reloading the host (SIGHUP) revokes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/token_digest.h"
#include "platform/automation/text.h"

namespace kalvune::host {

struct TenantEntry {
  std::string name;
  TokenDigest token_digest{};
  std::vector<Text> connect_strings;  // what its calls may open
};

// True for a tenant's name: 1 to 64 letters, digits and "-".
bool IsTenantName(std::string_view name);

// Raises 5 with the line that is wrong.
std::vector<TenantEntry> ParseTenants(std::string_view text);

// Reads the tenants file; raises 5 when it cannot be read or parsed, or when others may read a
// connect string's secret that it holds.
std::vector<TenantEntry> ReadTenantsFile(const std::string& path);

// Adds a tenant to the tenants file at `path` (made, readable by its owner only, when missing) and
// answers its new token, which nothing keeps. Raises 5 for a name that is not a tenant's, a name
// the file holds already, or a file that cannot be written.
std::string AddTenant(const std::string& path, std::string_view name,
                      const std::vector<Text>& connect_strings);

}  // namespace kalvune::host
