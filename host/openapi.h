// The OpenAPI 3.1 description of the host's HTTP API (GET /api/openapi.json), derived from the
// type libraries that the host serves, so that a client can be generated from it.
//
// Every route of the routing table (host/routes.h), with every status it can answer and the body
// of each: the call route as one path per method of each creatable class, POST
// /api/PROGID/METHOD with the body {"args":[...]} whose items are the method's parameters in
// order (named by their titles, typed by their declared types), answered with the JSON envelope;
// beside them the dashboard's files, /healthz, /readyz, /readyz/databases, /metrics,
// /api/demo/users and this document's own. Every error is the envelope's failure.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/com/type_library.h"

namespace kalvune::host {

struct OpenApiSettings {
  std::string version = "1.0";  // info.version
  // The address clients reach the host at ("https://kalvune.example.com"); none when empty.
  std::string server_url;
};

nlohmann::json OpenApiDocument(const std::vector<const com::TypeLibrary*>& libraries,
                               const OpenApiSettings& settings);

}  // namespace kalvune::host
