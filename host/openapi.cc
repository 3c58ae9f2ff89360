/*
 * Builds, as one nlohmann::json value, the OpenAPI 3.1 document that describes the host's HTTP
 * surface. OpenApiDocument joins the info block, Paths and Components. Paths walks the routing
 * table: it describes each fixed route through Describe and RouteOperation, and it expands the
 * call route into one path per method of each creatable class in the given type libraries. Every
 * operation's answers come from Responses, which adds the shared error answers as $refs into
 * components/responses, so Schemas and ErrorResponses must define each name that those refs use.
 */
#include "host/openapi.h"

#include <boost/beast/http/verb.hpp>
#include <cctype>

#include "host/routes.h"

namespace kalvune::host {
namespace {

using nlohmann::json;

// For example, Ref("Failure") gives {"$ref":"#/components/schemas/Failure"}.
json Ref(const std::string& component) { return {{"$ref", "#/components/schemas/" + component}}; }

json ResponseRef(const std::string& component) {
  return {{"$ref", "#/components/responses/" + component}};
}

// The JSON value a client sends for an argument of the declared type. The host converts by the
// automation rules and would also take, say, "5" for an integer; the schema names the natural
// form.
json ArgumentSchema(VarType type) {
  // Each integer case limits the value to its type's range; a 16-bit argument, for example, may be
  // -32768 to 32767.
  switch (type) {
    case VarType::kInt16:
      return {{"type", "integer"}, {"minimum", -32768}, {"maximum", 32767}};
    case VarType::kInt32:
      return {{"type", "integer"}, {"format", "int32"}};
    case VarType::kByte:
      return {{"type", "integer"}, {"minimum", 0}, {"maximum", 255}};
    case VarType::kDouble:
      return {{"type", "number"}, {"format", "double"}};
    case VarType::kCurrency:
      return {{"type", "number"}, {"description", "an amount, to four decimal places"}};
    case VarType::kDate:
      return {{"type", "string"}, {"description", "YYYY-MM-DDTHH:MM:SS"}};
    case VarType::kText:
      return {{"type", "string"}};
    case VarType::kBool:
      return {{"type", "boolean"}};
    default:  // any value, as the method declares a Variant
      // OpenAPI 3.1 allows a list of types, so a Variant argument may be any JSON scalar.
      return {{"type", json::array({"string", "number", "boolean", "null"})}};
  }
}

json Schemas() {
  json schemas;
  // hresult must be written as 0x followed by eight upper-case hexadecimal digits.
  schemas["Error"] = {{"type", "object"},
                      {"required", {"number", "hresult", "source", "description"}},
                      {"properties",
                       {{"number", {{"type", "integer"}, {"format", "int32"}}},
                        {"hresult", {{"type", "string"}, {"pattern", "^0x[0-9A-F]{8}$"}}},
                        {"source", {{"type", "string"}}},
                        {"description", {{"type", "string"}}}}}};
  schemas["Handled"] = {
      {"type", "object"},
      {"description", "A failure that the method handled itself: the call succeeded, but with it."},
      {"required", {"number", "source", "description"}},
      {"properties",
       {{"number", {{"type", "integer"}, {"format", "int32"}}},
        {"source", {{"type", "string"}}},
        {"description", {{"type", "string"}}}}}};
  // The empty schema for value accepts any JSON value, and handled is optional because it is not
  // listed as required.
  schemas["Success"] = {{"type", "object"},
                        {"required", {"ok", "type", "value"}},
                        {"properties",
                         {{"ok", {{"const", true}}},
                          {"type",
                           {{"enum",
                             {"empty", "null", "bool", "int", "double", "currency", "date",
                              "string", "object", "array"}}}},
                          {"value", json::object()},
                          {"handled", Ref("Handled")}}}};
  schemas["Failure"] = {{"type", "object"},
                        {"required", {"ok", "error"}},
                        {"properties", {{"ok", {{"const", false}}}, {"error", Ref("Error")}}}};
  // Success requires ok to be true and Failure requires it to be false, so exactly one branch of
  // the oneOf matches any envelope.
  schemas["Envelope"] = {{"oneOf", {Ref("Success"), Ref("Failure")}}};
  const json count = {{"type", "integer"}, {"minimum", 0}};
  schemas["Readiness"] = {
      {"type", "object"},
      {"description", "Whether every database that calls may open opened at its last check."},
      {"required", {"ready", "databases", "unready"}},
      {"properties",
       {{"ready", {{"type", "boolean"}}},
        {"databases", count},
        {"unready",
         {{"type", "integer"},
          {"minimum", 0},
          {"description", "failed, hung past the deadline, or not checked yet"}}}}}};
  // checkedSecondsAgo is not required, because a database that has not been checked yet has no
  // such value.
  schemas["DatabaseReadiness"] = {
      {"type", "object"},
      {"required", {"database", "ready", "reason"}},
      {"properties",
       {{"database", {{"type", "string"}, {"description", "the connect string, secrets masked"}}},
        {"ready", {{"type", "boolean"}}},
        {"reason", {{"type", "string"}, {"description", "why it failed; empty when ready"}}},
        {"checkedSecondsAgo",
         {{"type", "number"}, {"minimum", 0}, {"description", "absent before its first check"}}}}}};
  schemas["ReadinessDetail"] = {
      {"type", "object"},
      {"required", {"ready", "databases"}},
      {"properties",
       {{"ready", {{"type", "boolean"}}},
        {"databases", {{"type", "array"}, {"items", Ref("DatabaseReadiness")}}}}}};
  schemas["DemoUsers"] = {
      {"type", "object"},
      {"required", {"connectString", "users"}},
      {"properties",
       {{"connectString", {{"type", "string"}}},
        {"users",
         {{"type", "array"},
          {"items",
           {{"type", "object"},
            {"required", {"id", "name"}},
            {"properties", {{"id", {{"type", "integer"}}}, {"name", {{"type", "string"}}}}}}}}}}}};
  schemas["Tenant"] = {{"type", "object"},
                       {"required", {"tenant", "dataSources"}},
                       {"properties",
                        {{"tenant", {{"type", "string"}}},
                         {"dataSources",
                          {{"type", "array"},
                           {"items", {{"type", "string"}}},
                           {"description", "names to give as ConnectString={DSN=NAME}"}}}}}};
  return schemas;
}

// The error answers, each the envelope's failure; some with a header that tells what to do.
json ErrorResponses() {
  // An error answer gets a headers block only when a header is passed; the default empty object
  // leaves the key out.
  auto failure = [](const char* description, json headers = json::object()) {
    json response = {{"description", description},
                     {"content", {{"application/json", {{"schema", Ref("Failure")}}}}}};
    if (!headers.empty()) response["headers"] = std::move(headers);
    return response;
  };
  // Builds one named header that is required and holds a string.
  auto header = [](const char* name, const char* description) {
    return json{
        {name,
         {{"description", description}, {"required", true}, {"schema", {{"type", "string"}}}}}};
  };
  json responses;
  responses["BadRequest"] = failure(
      "The request is not well-formed HTTP/1.1, or a call's body is not {\"args\":[...]} "
      "or has an argument of the wrong number or kind.");
  responses["Unauthorized"] = failure("The host has an access token and the request lacks it.",
                                      header("WWW-Authenticate", "Bearer"));
  responses["Forbidden"] = failure(
      "The Host header names the host otherwise than it answers to, the Origin is not allowed "
      "(see --cors-origin), or a property string names a database the host does not allow.");
  responses["NotFound"] =
      failure("The host serves no such class or method, or no demo database for its users.");
  responses["MethodNotAllowed"] = failure("The path does not take the request's method.",
                                          header("Allow", "the method the path takes"));
  responses["RequestTimeout"] = failure("The request's head or body came too slowly.");
  responses["PayloadTooLarge"] = failure("The body is larger than the host takes.");
  responses["HeadTooLarge"] = failure("The request head is larger than 16 KiB.");
  responses["InternalError"] = failure("The host failed to serve the request.");
  responses["Unavailable"] =
      failure("The host is stopping, or the call's database has too many calls waiting; try again.",
              header("Retry-After", "seconds to wait"));
  return responses;
}

json Components() {
  // The bearer scheme defined here is the one that the document-level security list refers to.
  return {{"schemas", Schemas()},
          {"responses", ErrorResponses()},
          {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}};
}

// The answers to a request on a route with `guards`: those that any request may get (refused by
// the HTTP layer, for its Host or while the host stops, or failed inside), 401 where the route
// asks for the token, and the route's `own`, which stand before them.
json Responses(unsigned guards, const json& own) {
  // Every route can get these answers from the HTTP layer, whatever it serves.
  json responses = {{"400", ResponseRef("BadRequest")},     {"403", ResponseRef("Forbidden")},
                    {"408", ResponseRef("RequestTimeout")}, {"413", ResponseRef("PayloadTooLarge")},
                    {"431", ResponseRef("HeadTooLarge")},   {"500", ResponseRef("InternalError")},
                    {"503", ResponseRef("Unavailable")}};
  if ((guards & kToken) != 0) responses["401"] = ResponseRef("Unauthorized");
  // update replaces any status the route also lists. For example, the readiness route's own 503
  // takes the place of the shared Unavailable answer, and the demo users route adds 404.
  responses.update(own);
  return responses;
}

// An answer of `media_type` whose body `schema` describes.
json Body(const char* description, std::string_view media_type, json schema) {
  return {{"description", description},
          {"content", {{std::string(media_type), {{"schema", std::move(schema)}}}}}};
}

// An answer with the JSON body `schema`, or the envelope's failure when the host is stopping.
json JsonOrStopping(const char* description, const json& schema) {
  return Body(description, "application/json", {{"oneOf", {schema, Ref("Failure")}}});
}

// The media type of a Content-Type, without its parameters.
std::string_view MediaType(std::string_view content_type) {
  // When there is no ';', find returns npos and substr keeps the whole string; "text/html;
  // charset=utf-8" gives "text/html".
  return content_type.substr(0, content_type.find(';'));
}

// `text` with each character that cannot stand in an identifier made '_', none leading.
std::string Identifier(std::string_view text) {
  std::string identifier;
  for (char c : text) {
    // The character is cast to unsigned char because isalnum on a negative char is undefined.
    const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
    // Characters that are not letters or digits are dropped while the identifier is still empty,
    // and are turned into '_' afterwards. For example, "/app.js" becomes "app_js".
    if (word || !identifier.empty()) identifier.push_back(word ? c : '_');
  }
  return identifier;
}

// What the operation of a route other than a call's is called, and its own answers.
struct RouteDescription {
  std::string id;
  std::string summary;
  json answers;
};

RouteDescription Describe(const Route& route) {
  const json text = {{"type", "string"}};
  switch (route.endpoint) {
    case Endpoint::kAsset:
      // The root asset gets the fixed id "dashboard"; every other asset's id comes from its path.
      if (route.path == "/") {
        return {"dashboard",
                "The dashboard page.",
                {{"200", Body("The page.", MediaType(route.content_type), text)}}};
      }
      return {Identifier(route.path),
              "A file of the dashboard page.",
              {{"200", Body("The file.", MediaType(route.content_type), text)}}};
    case Endpoint::kHealth:
      return {"healthz", "The process serves.", {{"200", Body("Serving.", "text/plain", text)}}};
    case Endpoint::kReadiness:
      return {"readyz",
              "Whether the host can open each database that calls may name; names none.",
              {{"200", Body("Ready.", "application/json", Ref("Readiness"))},
               {"503", JsonOrStopping("Not ready, or stopping.", Ref("Readiness"))}}};
    case Endpoint::kReadinessDetail:
      return {
          "readyz_databases",
          "Each database's last check, secrets masked.",
          {{"200", Body("Every database is ready.", "application/json", Ref("ReadinessDetail"))},
           {"503", JsonOrStopping("A database is not ready, or the host is stopping.",
                                  Ref("ReadinessDetail"))}}};
    case Endpoint::kMetrics:
      return {"metrics",
              "Metrics in Prometheus's text format.",
              {{"200", Body("The metrics.", "text/plain", text)}}};
    case Endpoint::kOpenApi:
      return {"openapi",
              "This description.",
              {{"200", Body("The OpenAPI 3.1 document.", "application/json",
                            {{"type", "object"}, {"required", {"openapi", "info", "paths"}}})}}};
    case Endpoint::kDemoUsers:
      return {"demo_users",
              "The demo database's connect string and its users.",
              {{"200", Body("The users.", "application/json", Ref("DemoUsers"))},
               {"404", ResponseRef("NotFound")}}};
    case Endpoint::kTenant:
      return {"tenant",
              "The tenant whose token the request carries, and the data sources it may open.",
              {{"200", Body("The tenant.", "application/json", Ref("Tenant"))}}};
    case Endpoint::kCall:
      // Paths never sends a call route here, since it sends call routes to MethodOperation, so the
      // empty description at the end is not reached for them.
      break;  // one operation per method (MethodOperation)
  }
  return {};
}

// The operation of a route other than a call's: what it answers, and whether it needs the token.
json RouteOperation(const Route& route) {
  const RouteDescription description = Describe(route);
  json operation = {{"operationId", description.id},
                    {"summary", description.summary},
                    {"responses", Responses(route.guards, description.answers)}};
  // A list holding only an empty requirement replaces the document-level security and tells
  // clients that this route needs no token.
  if ((route.guards & kToken) == 0) operation["security"] = json::array({json::object()});
  return operation;
}

// The operation of the call route for a method of a creatable class.
json MethodOperation(const Route& route, const com::CoClass& coclass, const com::Member& method) {
  const std::string prog_id = ToUtf8(coclass.prog_id);
  const std::string name = ToUtf8(method.name);

  json items = json::array();
  // Each parameter becomes one item of the args array, in declared order, titled with the
  // parameter's name.
  for (const com::Parameter& param : method.params) {
    json schema = ArgumentSchema(param.type);
    schema["title"] = ToUtf8(param.name);
    items.push_back(std::move(schema));
  }
  // Setting minItems and maxItems to the parameter count fixes the arity exactly: a method with
  // two parameters takes args of length 2.
  json args = {{"type", "array"},
               {"minItems", items.size()},
               {"maxItems", items.size()},
               {"prefixItems", items}};
  // Without parameters, prefixItems is dropped and the limits of zero leave only an empty array.
  if (items.empty()) args.erase("prefixItems");

  // A 200 is answered even when the method failed; the envelope's ok field tells which.
  const json own = {{"200", Body("The call was made; the envelope tells how it ended.",
                                 "application/json", Ref("Envelope"))},
                    {"404", ResponseRef("NotFound")}};
  // For example, ProgID Kalvune.CFormular and method Eval give the id Kalvune_CFormular_Eval and
  // the summary Kalvune.CFormular.Eval. The body is required only when the method takes arguments.
  return {
      {"operationId", Identifier(prog_id + "_" + name)},
      {"tags", {prog_id}},
      {"summary", prog_id + "." + name},
      {"requestBody",
       {{"required", !items.empty()},
        {"content",
         {{"application/json",
           {{"schema",
             {{"type", "object"}, {"required", {"args"}}, {"properties", {{"args", args}}}}}}}}}}},
      {"responses", Responses(route.guards, own)}};
}

// Every path that the host serves, from its routing table: the call route's once per method of
// each creatable class of `libraries`.
json Paths(const std::vector<const com::TypeLibrary*>& libraries) {
  json paths;
  for (const Route& route : Routes()) {
    std::string verb(boost::beast::http::to_string(route.verb));
    // OpenAPI path items are keyed by lower-case method names, so "POST" becomes "post".
    for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (route.endpoint != Endpoint::kCall) {
      // Routes that share a path but differ in verb are added to the same path item.
      paths[std::string(route.path)][verb] = RouteOperation(route);
      continue;
    }
    for (const com::TypeLibrary* library : libraries) {
      for (const com::CoClass& coclass : library->classes) {
        // The path is built from the ProgID, so classes that cannot be created or that have no
        // ProgID are skipped.
        if (!coclass.creatable || coclass.prog_id.empty()) continue;
        const com::Interface* interface = library->FindInterface(coclass.default_interface);
        // A class whose default interface is not in its library gets no operations.
        if (interface == nullptr) continue;
        for (const com::Member& member : interface->members) {
          // Only methods are described; other member kinds get no path.
          if (member.kind != com::MemberKind::kMethod) continue;
          // The call route's path is joined directly to the ProgID, with "/" placed only between
          // the ProgID and the method name.
          paths[std::string(route.path) + ToUtf8(coclass.prog_id) + "/" + ToUtf8(member.name)]
               [verb] = MethodOperation(route, coclass, member);
        }
      }
    }
  }
  return paths;
}
}  // namespace

json OpenApiDocument(const std::vector<const com::TypeLibrary*>& libraries,
                     const OpenApiSettings& settings) {
  // The document-level security list accepts either the bearer token or nothing, so the same
  // document holds whether or not the host has a token.
  json document = {
      {"openapi", "3.1.0"},
      {"info",
       {{"title", "Kalvune"},
        {"version", settings.version},
        {"description",
         "Calls the methods of the component's creatable classes and answers with the JSON "
         "envelope. With an access token set, every request but the dashboard's, /healthz and "
         "/readyz carries \"Authorization: Bearer TOKEN\". A path answers a method that it "
         "does not describe with 405 (components/responses/MethodNotAllowed) and Allow naming "
         "the method it takes; the paths that need the token also answer a CORS preflight "
         "(OPTIONS)."}}},
      {"security", json::array({{{"bearer", json::array()}}, json::object()})},
      {"paths", Paths(libraries)},
      {"components", Components()}};
  // An empty server URL leaves servers out; clients then use OpenAPI's default, the root of
  // wherever they fetched the document.
  if (!settings.server_url.empty()) {
    document["servers"] = json::array({{{"url", settings.server_url}}});
  }
  return document;
}

}  // namespace kalvune::host
