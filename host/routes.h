// The HTTP host's routing table: which method and path each endpoint answers, and what it asks of
// a request before serving it (its guards). A request is routed once, from its head, before its
// body is read; the connection keeps the route until the request is answered, and the checks,
// the endpoint and the metrics all take it from there.
//
//   GET  /                    the dashboard page (and its /dashboard.css, /dashboard.js)
//   GET  /healthz             200 while the process serves
//   GET  /readyz              whether every database calls may open opened at its last check
//   GET  /readyz/databases    each database's last check              token, operator, origin
//   GET  /metrics             Prometheus's text format                token, operator, origin
//   GET  /api/openapi.json    the OpenAPI 3.1 description of the API          token, origin
//   GET  /api/demo/users      the demo database's users                       token, origin
//   GET  /api/tenant          the token's tenant and its data sources         token, origin
//   POST /api/PROGID/METHOD   a call                                          token, origin
//
// A path that a route serves answers any other method 405, with Allow naming the route's.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "host/type_catalog.h"
#include "platform/automation/error.h"

namespace kalvune::host {

class Tenancy;
struct Tenant;

enum class Endpoint {
  kAsset,
  kHealth,
  kReadiness,
  kReadinessDetail,
  kMetrics,
  kOpenApi,
  kDemoUsers,
  kTenant,
  kCall,
};

// What a route asks of a request before it is served.
enum Guard : unsigned {
  kNoGuard = 0,
  // "Authorization: Bearer TOKEN", when the host has a token or tenants; the token picks the
  // request's tenant (tenancy.h).
  kToken = 1u << 0,
  // No browser request from a page of another origin, unless --cors-origin names it; a CORS
  // preflight (OPTIONS) of the route is answered.
  kSameOrigin = 1u << 1,
  // The host's own token, when the host has tenants: what a route tells of every tenant is for
  // the host's operator only.
  kOperator = 1u << 2,
};

struct Route {
  boost::beast::http::verb verb;
  std::string_view path;  // a path that ends with '/' takes every path below it
  unsigned guards;
  Endpoint endpoint;
  // An asset's embedded file (embedded_files.h) and content type.
  const char* file = nullptr;
  const char* content_type = nullptr;
};

// Every route, in the order in which they are tried.
std::span<const Route> Routes();

// A request as its head routes it.
struct RoutedRequest {
  // The route that serves the request's path: with the request's method, or with another (the
  // request is then a CORS preflight, or answered 405). None: no route serves the path.
  const Route* route = nullptr;
  // A call's class and method, found in the type libraries from "/api/PROGID/METHOD"; or the
  // error (429, 438) that says why the path names none.
  std::optional<MethodSignature> method{};
  std::optional<AutomationError> unknown_method{};
  // The tenancy in force when the head arrived, kept to the answer, and the request's tenant in
  // it (set by the token guard; null before it or without it).
  std::shared_ptr<const Tenancy> tenancy{};
  const Tenant* tenant = nullptr;
};

// The route of a request to `path` (the target without its query) with `verb`: the one that
// serves the path with `verb`, else the first that serves it with another verb; null when no
// route serves the path.
const Route* FindRoute(boost::beast::http::verb verb, std::string_view path);

// Routes a request from its head: its path parsed once, its route and, for a call, its method.
RoutedRequest RouteRequest(
    const boost::beast::http::request_header<boost::beast::http::fields>& head,
    const TypeCatalog& catalog);

// The target without its query.
std::string_view PathOf(std::string_view target);

}  // namespace kalvune::host
