/*
 * Holds the fixed route table and resolves a request head to a route and, for calls, to a catalog
 * method. RouteRequest strips the query with PathOf and asks FindRoute for a route. Only for the
 * call endpoint does it split the rest of the path into a class name and a method name and look
 * them up in the TypeCatalog. A failed lookup is stored in the RoutedRequest rather than thrown.
 */
#include "host/routes.h"

namespace kalvune::host {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kCallPrefix = "/api/";

// Adding an endpoint is adding a line.
constexpr Route kRoutes[] = {
    {http::verb::get, "/", kNoGuard, Endpoint::kAsset, "dashboard/index.html",
     "text/html; charset=utf-8"},
    {http::verb::get, "/dashboard.css", kNoGuard, Endpoint::kAsset, "dashboard/dashboard.css",
     "text/css; charset=utf-8"},
    {http::verb::get, "/dashboard.js", kNoGuard, Endpoint::kAsset, "dashboard/dashboard.js",
     "text/javascript; charset=utf-8"},
    {http::verb::get, "/healthz", kNoGuard, Endpoint::kHealth},
    {http::verb::get, "/readyz", kNoGuard, Endpoint::kReadiness},
    {http::verb::get, "/readyz/databases", kToken | kOperator | kSameOrigin,
     Endpoint::kReadinessDetail},
    {http::verb::get, "/metrics", kToken | kOperator | kSameOrigin, Endpoint::kMetrics},
    {http::verb::get, "/api/openapi.json", kToken | kSameOrigin, Endpoint::kOpenApi},
    {http::verb::get, "/api/demo/users", kToken | kSameOrigin, Endpoint::kDemoUsers},
    {http::verb::get, "/api/tenant", kToken | kSameOrigin, Endpoint::kTenant},
    {http::verb::post, kCallPrefix, kToken | kSameOrigin, Endpoint::kCall},
};

bool PathMatches(const Route& route, std::string_view path) {
  // A route path ending in '/' matches as a prefix, except "/" itself, which must match exactly so
  // that it does not take every path. Example: "/api/" matches "/api/A/B", while "/" matches only
  // "/".
  const bool prefix = route.path.size() > 1 && route.path.back() == '/';
  return prefix ? path.starts_with(route.path) : path == route.path;
}

}  // namespace

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

std::span<const Route> Routes() { return kRoutes; }

const Route* FindRoute(http::verb verb, std::string_view path) {
  // The first route whose path matches under another verb is kept as a fallback, so a wrong method
  // still finds a route. A route with the request's own verb wins wherever it stands in the table.
  const Route* other_verb = nullptr;
  for (const Route& route : kRoutes) {
    if (!PathMatches(route, path)) continue;
    if (route.verb == verb) return &route;
    if (other_verb == nullptr) other_verb = &route;
  }
  return other_verb;
}

RoutedRequest RouteRequest(const http::request_header<http::fields>& head,
                           const TypeCatalog& catalog) {
  const std::string_view path = PathOf(head.target());
  RoutedRequest routed{.route = FindRoute(head.method(), path)};
  if (routed.route == nullptr || routed.route->endpoint != Endpoint::kCall) return routed;
  // "/api/PROGID/METHOD": anything else under the prefix names no method and is not found.
  const std::string_view names = path.substr(kCallPrefix.size());
  const std::size_t slash = names.find('/');
  // Example: "/api/A/B" leaves "A/B" with its slash at 1 and is looked up. "/api/A" or
  // "/api/A/B/C" returns the route with neither a method nor an error set.
  if (slash == std::string_view::npos || names.find('/', slash + 1) != std::string_view::npos) {
    return routed;
  }
  try {
    routed.method =
        catalog.FindMethod(FromUtf8(names.substr(0, slash)), FromUtf8(names.substr(slash + 1)));
  } catch (const AutomationError& error) {
    routed.unknown_method = error;
  }
  return routed;
}

}  // namespace kalvune::host
