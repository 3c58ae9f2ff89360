#include "host/openapi.h"

namespace kalvune::host {
namespace {

using nlohmann::json;

json Ref(const std::string& component) { return {{"$ref", "#/components/schemas/" + component}}; }

// The JSON value a client sends for an argument of the declared type. The host converts by the
// automation rules and would also take, say, "5" for an integer; the schema names the natural
// form.
json ArgumentSchema(VarType type) {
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
      return {{"type", json::array({"string", "number", "boolean", "null"})}};
  }
}

json Components() {
  json schemas;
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
  schemas["Envelope"] = {{"oneOf", {Ref("Success"), Ref("Failure")}}};
  schemas["Readiness"] = {{"type", "object"},
                          {"required", {"ready", "databases"}},
                          {"properties",
                           {{"ready", {{"type", "boolean"}}},
                            {"databases",
                             {{"type", "array"},
                              {"items",
                               {{"type", "object"},
                                {"required", {"database", "ready", "reason"}},
                                {"properties",
                                 {{"database", {{"type", "string"}}},
                                  {"ready", {{"type", "boolean"}}},
                                  {"reason", {{"type", "string"}}}}}}}}}}}};

  auto failure = [](const char* description) {
    return json{{"description", description},
                {"content", {{"application/json", {{"schema", Ref("Failure")}}}}}};
  };
  json responses;
  responses["BadRequest"] =
      failure("The body is not {\"args\":[...]}, or an argument has the wrong number or kind.");
  responses["Unauthorized"] = failure("The host has an access token and the request lacks it.");
  responses["Forbidden"] = failure("A property string names a database the host does not allow.");
  responses["NotFound"] = failure("The host serves no such class or method.");
  responses["PayloadTooLarge"] = failure("The body is larger than the host accepts.");
  responses["Unavailable"] = failure("The host is too busy to take the call now; try again.");

  return {{"schemas", schemas},
          {"responses", responses},
          {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}};
}

json MethodOperation(const com::CoClass& coclass, const com::Member& method) {
  const std::string prog_id = ToUtf8(coclass.prog_id);
  const std::string name = ToUtf8(method.name);
  std::string operation_id = prog_id + "_" + name;
  for (char& c : operation_id) {
    if (c == '.') c = '_';
  }

  json items = json::array();
  for (const com::Parameter& param : method.params) {
    json schema = ArgumentSchema(param.type);
    schema["title"] = ToUtf8(param.name);
    items.push_back(std::move(schema));
  }
  json args = {{"type", "array"},
               {"minItems", items.size()},
               {"maxItems", items.size()},
               {"prefixItems", items}};
  if (items.empty()) args.erase("prefixItems");

  json operation = {
      {"operationId", operation_id},
      {"tags", {prog_id}},
      {"summary", prog_id + "." + name},
      {"requestBody",
       {{"required", !items.empty()},
        {"content",
         {{"application/json",
           {{"schema",
             {{"type", "object"}, {"required", {"args"}}, {"properties", {{"args", args}}}}}}}}}}},
      {"responses",
       {{"200",
         {{"description", "The call was made; the envelope tells how it ended."},
          {"content", {{"application/json", {{"schema", Ref("Envelope")}}}}}}},
        {"400", {{"$ref", "#/components/responses/BadRequest"}}},
        {"401", {{"$ref", "#/components/responses/Unauthorized"}}},
        {"403", {{"$ref", "#/components/responses/Forbidden"}}},
        {"404", {{"$ref", "#/components/responses/NotFound"}}},
        {"413", {{"$ref", "#/components/responses/PayloadTooLarge"}}},
        {"503", {{"$ref", "#/components/responses/Unavailable"}}}}}};
  return {{"post", operation}};
}

json OperationalPaths() {
  json open = json::array({json::object()});  // no token needed
  json paths;
  paths["/healthz"]["get"] = {
      {"operationId", "healthz"},
      {"summary", "The process serves."},
      {"security", open},
      {"responses",
       {{"200", {{"description", "Serving."}, {"content", {{"text/plain", json::object()}}}}}}}};
  json readiness = {{"application/json", {{"schema", Ref("Readiness")}}}};
  paths["/readyz"]["get"] = {
      {"operationId", "readyz"},
      {"summary", "The host can open each database that calls may name."},
      {"security", open},
      {"responses",
       {{"200", {{"description", "Ready."}, {"content", readiness}}},
        {"503", {{"description", "A database cannot be opened now."}, {"content", readiness}}}}}};
  paths["/metrics"]["get"] = {
      {"operationId", "metrics"},
      {"summary", "Metrics in Prometheus's text format."},
      {"responses",
       {{"200", {{"description", "The metrics."}, {"content", {{"text/plain", json::object()}}}}},
        {"401", {{"$ref", "#/components/responses/Unauthorized"}}}}}};
  paths["/api/openapi.json"]["get"] = {
      {"operationId", "openapi"},
      {"summary", "This description."},
      {"responses",
       {{"200",
         {{"description", "The OpenAPI 3.1 document."},
          {"content", {{"application/json", json::object()}}}}},
        {"401", {{"$ref", "#/components/responses/Unauthorized"}}}}}};
  return paths;
}

}  // namespace

json OpenApiDocument(const std::vector<const com::TypeLibrary*>& libraries,
                     const OpenApiSettings& settings) {
  json paths = OperationalPaths();
  for (const com::TypeLibrary* library : libraries) {
    for (const com::CoClass& coclass : library->classes) {
      if (!coclass.creatable || coclass.prog_id.empty()) continue;
      const com::Interface* interface = library->FindInterface(coclass.default_interface);
      if (interface == nullptr) continue;
      for (const com::Member& member : interface->members) {
        if (member.kind != com::MemberKind::kMethod) continue;
        paths["/api/" + ToUtf8(coclass.prog_id) + "/" + ToUtf8(member.name)] =
            MethodOperation(coclass, member);
      }
    }
  }

  json document = {
      {"openapi", "3.1.0"},
      {"info",
       {{"title", "Kalvune"},
        {"version", settings.version},
        {"description",
         "Calls the methods of the component's creatable classes and answers with the JSON "
         "envelope. With an access token set, every request but /healthz and /readyz carries "
         "\"Authorization: Bearer TOKEN\"."}}},
      {"security", json::array({{{"bearer", json::array()}}, json::object()})},
      {"paths", paths},
      {"components", Components()}};
  if (!settings.server_url.empty()) {
    document["servers"] = json::array({{{"url", settings.server_url}}});
  }
  return document;
}

}  // namespace kalvune::host
