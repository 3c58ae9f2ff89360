#include "host/api_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "host/argument_converter.h"
#include "host/call_runner.h"
#include "host/demo_database.h"
#include "host/embedded_files.h"
#include "host/host_errors.h"
#include "host/json_envelope.h"

namespace kalvune::host {
namespace {

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr std::size_t kMaxBody = 1 << 20;

struct Asset {
  const char* path;
  const char* file;
  const char* content_type;
};
constexpr Asset kAssets[] = {
    {"/", "dashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard.css", "dashboard/dashboard.css", "text/css; charset=utf-8"},
    {"/dashboard.js", "dashboard/dashboard.js", "text/javascript; charset=utf-8"},
};

void Reply(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
}

AutomationError HostError(std::int32_t number, Text description) {
  return AutomationError(number, kHostErrorSource, std::move(description));
}

// The HTTP status of an error raised while the arguments were converted.
int ArgumentErrorStatus(const AutomationError& error) {
  return error.number() == kPermissionDenied ? 403 : 400;
}

// The first property string among the arguments, for the log.
Text PropertyStringOf(const MethodSignature& method, const std::vector<Variant>& args) {
  for (std::size_t i = 0; i < method.params.size() && i < args.size(); ++i) {
    if (method.params[i].is_property_string() && args[i].IsText()) {
      return *args[i].get_if<Text>();
    }
  }
  return {};
}

}  // namespace

struct ApiServer::Outcome {
  std::optional<AutomationError> error;
  Text property_string;
};

namespace {

// The request in progress on this thread: a request runs wholly on one thread of the pool.
struct RequestInProgress {
  std::chrono::steady_clock::time_point start;
  ApiServer::Outcome outcome;
};
thread_local RequestInProgress current_request;

}  // namespace

ApiServer::ApiServer(ServerSettings settings, const TypeCatalog& catalog,
                     std::shared_ptr<spdlog::logger> logger)
    : settings_(std::move(settings)),
      catalog_(catalog),
      policy_(settings_.token,
              [this] {
                std::vector<Text> allowed = settings_.allowed_connect_strings;
                if (!settings_.demo_database.empty()) {
                  allowed.push_back(FromUtf8(SqliteConnectString(settings_.demo_database)));
                }
                return allowed;
              }()),
      log_(std::move(logger)),
      server_(std::make_unique<httplib::Server>()) {
  const int threads = std::max(1, settings_.threads);
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(kMaxBody);
  server_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; "
                                 "frame-ancestors 'none'"},
                                {"Cache-Control", "no-store"}});
  Route();
}

ApiServer::~ApiServer() { Stop(); }

void ApiServer::Route() {
  // Each request leaves one line in the log, written when its answer has gone out, whichever
  // handler answered it (none for an unknown path).
  server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    current_request = {std::chrono::steady_clock::now(), {}};
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    log_.Write({request.method, request.path, response.status, current_request.outcome.error,
                current_request.outcome.property_string,
                std::chrono::steady_clock::now() - current_request.start});
  });
  auto guarded = [](auto handler) {
    return [handler](const httplib::Request& request, httplib::Response& response) {
      try {
        current_request.outcome = handler(request, response);
      } catch (...) {
        current_request.outcome.error = CaughtError();
        Reply(response, 500, ErrorEnvelope(*current_request.outcome.error));
      }
    };
  };
  for (const Asset& asset : kAssets) {
    server_->Get(asset.path, guarded([asset](const httplib::Request&, httplib::Response& response) {
                   const std::optional<std::string_view> contents = EmbeddedFile(asset.file);
                   if (!contents) {
                     response.status = 404;
                     return Outcome{};
                   }
                   response.set_content(std::string(*contents), asset.content_type);
                   return Outcome{};
                 }));
  }
  server_->Get("/api/demo/users",
               guarded([this](const httplib::Request& request, httplib::Response& response) {
                 return HandleDemoUsers(request, response);
               }));
  server_->Post(R"(/api/([^/]+)/([^/]+))",
                guarded([this](const httplib::Request& request, httplib::Response& response) {
                  return HandleCall(request, response);
                }));
}

bool ApiServer::Authorize(const httplib::Request& request, httplib::Response& response,
                          Outcome& outcome) const {
  if (policy_.Authorized(request.get_header_value("Authorization"))) return true;
  outcome.error = HostError(kPermissionDenied, u"This host needs \"Authorization: Bearer TOKEN\"");
  response.set_header("WWW-Authenticate", "Bearer");
  Reply(response, 401, ErrorEnvelope(*outcome.error));
  return false;
}

ApiServer::Outcome ApiServer::HandleCall(const httplib::Request& request,
                                         httplib::Response& response) const {
  Outcome outcome;
  if (!Authorize(request, response, outcome)) return outcome;
  auto fail = [&](int status, AutomationError error) {
    outcome.error = std::move(error);
    Reply(response, status, ErrorEnvelope(*outcome.error));
    return outcome;
  };

  MethodSignature method;
  try {
    method =
        catalog_.FindMethod(FromUtf8(request.matches[1].str()), FromUtf8(request.matches[2].str()));
  } catch (const AutomationError& error) {
    return fail(404, error);
  }

  // The arguments are read where they stand in the body, never copied: a copy of a deeply
  // nested value would recurse as deep as the nesting goes.
  static const nlohmann::json kNoArguments = nlohmann::json::array();
  nlohmann::json body;
  const nlohmann::json* args = &kNoArguments;
  if (!request.body.empty()) {
    body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return fail(400, HostError(error::kInvalidArgument,
                                 u"The request body must be a JSON object such as "
                                 u"{\"args\":[...]}"));
    }
    if (const auto found = body.find("args"); found != body.end()) args = &*found;
    if (!args->is_array()) {
      return fail(400, HostError(error::kInvalidArgument, u"\"args\" must be a JSON array"));
    }
  }

  std::vector<Variant> converted;
  try {
    converted = ConvertJsonArguments(method, *args);
    outcome.property_string = PropertyStringOf(method, converted);
    policy_.CheckArguments(method, converted);
  } catch (const AutomationError& error) {
    return fail(ArgumentErrorStatus(error), error);
  }

  try {
    const Variant result = RunCall(method, std::move(converted));
    Reply(response, 200, SuccessEnvelope(result, catalog_));
  } catch (const AutomationError& error) {
    return fail(200, error);
  }
  return outcome;
}

ApiServer::Outcome ApiServer::HandleDemoUsers(const httplib::Request& request,
                                              httplib::Response& response) const {
  Outcome outcome;
  if (!Authorize(request, response, outcome)) return outcome;
  if (settings_.demo_database.empty()) {
    outcome.error = HostError(error::kInvalidArgument, u"This host serves no demo database");
    Reply(response, 404, ErrorEnvelope(*outcome.error));
    return outcome;
  }
  nlohmann::json users = nlohmann::json::array();
  for (const DemoUser& user : ListDemoUsers(settings_.demo_database)) {
    users.push_back({{"id", user.id}, {"name", user.name}});
  }
  Reply(response, 200,
        {{"connectString", SqliteConnectString(settings_.demo_database)}, {"users", users}});
  return outcome;
}

int ApiServer::Bind() {
  if (!AccessPolicy::IsLoopbackAddress(settings_.bind_address) && !policy_.has_token()) {
    Raise(kPermissionDenied, kHostErrorSource,
          u"Refusing to listen on " + FromUtf8(settings_.bind_address) +
              u", outside the loopback range, without an access token (--token)");
  }
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(settings_.bind_address);
  } else if (server_->bind_to_port(settings_.bind_address, settings_.port)) {
    port_ = settings_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    Raise(error::kInvalidArgument, kHostErrorSource,
          FromUtf8("Cannot listen on " + settings_.bind_address + " port " +
                   std::to_string(settings_.port)));
  }
  return port_;
}

void ApiServer::Serve() { server_->listen_after_bind(); }

bool ApiServer::serving() const { return server_->is_running(); }

void ApiServer::WaitUntilServing() const {
  while (!serving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ApiServer::Stop() {
  if (serving()) server_->stop();
}

std::string ApiServer::PageUrl() const {
  const bool v6 = settings_.bind_address.find(':') != std::string::npos;
  std::string url = "http://" + (v6 ? "[" + settings_.bind_address + "]" : settings_.bind_address) +
                    ":" + std::to_string(port_) + "/";
  if (policy_.has_token()) url += "#token=" + settings_.token;
  return url;
}

}  // namespace kalvune::host
