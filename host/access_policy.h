// Who may call the HTTP host, where it may listen, and which databases a call may open.
//
// - Listening outside the loopback range (127.0.0.0/8, ::1) needs an access token.
// - With a token, every API request must carry "Authorization: Bearer TOKEN".
// - Each property-string argument (role kPropertyString) must name, in its "ConnectString",
//   a database on the allow-list, or no database at all. The string is read by the rules of the
//   component and by those of the suite's components, which both receive it; a call is allowed
//   only when every reading names an allowed database, and refused before anything is opened.
//
// The policy keeps a digest of its token, never the token (token_digest.h). A tenant of the host
// (tenants.h) is one such policy under a name.
//
// A data source of the host, "DSN=NAME" alone, compares by its name without regard to case.
// Connect strings compare as written (spaces around them removed), except that a SQLite connect
// string "Provider=SQLite;Data Source=PATH" compares by the name that the SQLite provider opens,
// which the provider itself makes (Provider::CanonicalConnectString): the absolute path with its
// "." and ".." parts resolved as text, so that "demo/kalvune-demo.db" and
// "/srv/kalvune/demo/kalvune-demo.db" name the same database. The provider reads the Data Source
// as a file name, never as a URI ("file:..." is a file of that name), and refuses a symbolic link
// as the file; links are not followed in making the name, so a link changed between this check
// and the open cannot lead the open elsewhere: what was allowed is the name that is opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/token_digest.h"
#include "host/type_catalog.h"

namespace kalvune::host {

class AccessPolicy {
 public:
  // No token, or one of 16 characters or more.
  AccessPolicy(std::string_view token, const std::vector<Text>& allowed_connect_strings);
  // The policy of a token known by its digest.
  AccessPolicy(const TokenDigest& token_digest, const std::vector<Text>& allowed_connect_strings);

  // True when no token is set, or when `authorization` is "Bearer TOKEN".
  bool Authorized(std::string_view authorization) const;
  bool has_token() const { return token_digest_.has_value(); }
  // The token of "Bearer TOKEN"; empty for any other header.
  static std::string_view BearerToken(std::string_view authorization);

  // Raises 70 (permission denied) when an argument of `method` that is a property string names a
  // database that the host does not allow. Answers the database that the first of them names, in
  // the form in which the allow-list compares it (empty for none): the database of the call.
  // `args` are the converted arguments.
  Text CheckArguments(const MethodSignature& method, const std::vector<Variant>& args) const;

  // Raises 70 when `props` names a database that the host does not allow; answers the database
  // it names, as CheckArguments does.
  Text CheckPropertyString(TextView props) const;

  // True for an address of the loopback range, written as an IPv4 or IPv6 address or
  // "localhost".
  static bool IsLoopbackAddress(std::string_view address);

  // The connect string in the form in which the allow-list compares it.
  static Text NormalizeConnectString(TextView connect_string);

 private:
  bool Allowed(const Text& normalized) const;

  std::optional<TokenDigest> token_digest_;
  std::vector<Text> allowed_;  // normalised
};

}  // namespace kalvune::host
