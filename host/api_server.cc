#include "host/api_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <thread>

#include "host/argument_converter.h"
#include "host/call_runner.h"
#include "host/demo_database.h"
#include "host/embedded_files.h"
#include "host/host_errors.h"
#include "host/http_connection.h"
#include "host/json_envelope.h"
#include "host/openapi.h"
#include "platform/ado/session_pool.h"
#include "platform/automation/property_string.h"
#include "platform/automation/secret_mask.h"

namespace kalvune::host {

namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One line of the routing table: the first line whose method and path match serves a request.
struct ApiServer::Route {
  http::verb verb;
  std::string_view path;  // a path that ends with '/' takes every path below it
  bool api;               // needs the token and refuses foreign origins
  void (ApiServer::*serve)(HttpRequest request, Reply reply);
};

namespace {

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kApiPrefix[] = "/api/";
// The bulkhead that readiness checks run in, apart from the calls of every database.
constexpr char kReadinessBulkhead[] = "/readyz";

struct Asset {
  std::string_view path;
  const char* file;
  const char* content_type;
};
constexpr Asset kAssets[] = {
    {"/", "dashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard.css", "dashboard/dashboard.css", "text/css; charset=utf-8"},
    {"/dashboard.js", "dashboard/dashboard.js", "text/javascript; charset=utf-8"},
};

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

AutomationError HostError(std::int32_t number, Text description) {
  return AutomationError(number, kHostErrorSource, std::move(description));
}

Answer MakeAnswer(int status, const char* content_type, std::string body) {
  Answer answer;
  HttpResponse& response = answer.response;
  response.result(static_cast<unsigned>(status));
  response.set(http::field::content_type, content_type);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Content-Security-Policy",
               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  return answer;
}

Answer JsonAnswer(int status, const nlohmann::json& body) {
  return MakeAnswer(status, kJson,
                    body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer ErrorAnswer(int status, AutomationError error) {
  Answer answer = JsonAnswer(status, ErrorEnvelope(error));
  answer.error = std::move(error);
  return answer;
}

Answer BusyAnswer(Text description) {
  Answer answer = ErrorAnswer(503, HostError(kHostBusy, std::move(description)));
  answer.response.set(http::field::retry_after, "1");
  return answer;
}

// The HTTP status of an error raised while the arguments were converted.
int ArgumentErrorStatus(const AutomationError& error) {
  return error.number() == kPermissionDenied ? 403 : 400;
}

// The first property string among the arguments, for the log and the bulkhead.
Text PropertyStringOf(const MethodSignature& method, const std::vector<Variant>& args) {
  for (std::size_t i = 0; i < method.params.size() && i < args.size(); ++i) {
    if (method.params[i].is_property_string() && args[i].IsText()) {
      return *args[i].get_if<Text>();
    }
  }
  return {};
}

// The databases that calls may open: those allowed, and the demo database.
std::vector<Text> Databases(const ServerSettings& settings) {
  std::vector<Text> databases = settings.allowed_connect_strings;
  if (!settings.demo_database.empty()) {
    databases.push_back(FromUtf8(SqliteConnectString(settings.demo_database)));
  }
  return databases;
}

// How a request ended, as the metrics count it.
std::string OutcomeOf(int status, const Answer& answer) {
  switch (status) {
    case 400:
      return "bad_request";
    case 401:
      return "unauthorized";
    case 403:
      return "forbidden";
    case 404:
      return "not_found";
    case 408:
      return "timeout";
    case 413:
    case 431:
      return "too_large";
    case 503:
      return answer.error ? "busy" : "unavailable";  // a full queue, or /readyz not ready
  }
  if (status >= 200 && status < 300) {
    if (answer.error) return "error";
    return answer.handled ? "handled" : "ok";
  }
  return "error";
}

// The bulkhead of a call: the database that its property string names.
std::string DatabaseOf(TextView property_string) {
  const Text connect_string = PropertyOf(property_string, u"ConnectString");
  return ToUtf8(AccessPolicy::NormalizeConnectString(connect_string));
}

}  // namespace

// The routing table: adding an endpoint is adding a line.
const std::vector<ApiServer::Route>& ApiServer::Routes() {
  static const std::vector<Route> routes = {
      {http::verb::get, "/", false, &ApiServer::ServeAsset},
      {http::verb::get, "/dashboard.css", false, &ApiServer::ServeAsset},
      {http::verb::get, "/dashboard.js", false, &ApiServer::ServeAsset},
      {http::verb::get, "/healthz", false, &ApiServer::ServeHealth},
      {http::verb::get, "/readyz", false, &ApiServer::ServeReadiness},
      {http::verb::get, "/metrics", true, &ApiServer::ServeMetrics},
      {http::verb::get, "/api/openapi.json", true, &ApiServer::ServeOpenApi},
      {http::verb::get, "/api/demo/users", true, &ApiServer::ServeDemoUsers},
      {http::verb::post, kApiPrefix, true, &ApiServer::ServeCall},
  };
  return routes;
}

const ApiServer::Route* ApiServer::FindRoute(const HttpRequest& head) {
  const std::string_view path = PathOf(head.target());
  for (const Route& route : Routes()) {
    const bool matches = route.path.back() == '/' && route.path.size() > 1
                             ? path.starts_with(route.path)
                             : path == route.path;
    if (matches && route.verb == head.method()) return &route;
  }
  return nullptr;
}

ApiServer::ApiServer(ServerSettings settings, const TypeCatalog& catalog,
                     std::shared_ptr<spdlog::logger> logger)
    : settings_(std::move(settings)),
      catalog_(catalog),
      policy_(settings_.token, Databases(settings_)),
      origins_(settings_.bind_address, settings_.public_hosts, settings_.cors_origins),
      log_(std::move(logger)),
      readiness_(Databases(settings_), settings_.readiness_deadline),
      openapi_(OpenApiDocument(catalog_.libraries(), {})
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
      // Accepting and closing the acceptor run on one strand: the acceptor is not thread-safe.
      acceptor_(net::make_strand(io_)),
      scheduler_([this] {
        const int workers = std::max(1, settings_.threads);
        const int share = settings_.workers_per_database > 0
                              ? std::min(settings_.workers_per_database, workers)
                              : std::max(1, workers / 2);
        return CallScheduler::Limits{workers, share, std::max(0, settings_.queue_per_database)};
      }()) {}

ApiServer::~ApiServer() { Stop(); }

int ApiServer::Bind() {
  if (!AccessPolicy::IsLoopbackAddress(settings_.bind_address) && !policy_.has_token()) {
    Raise(kPermissionDenied, kHostErrorSource,
          u"Refusing to listen on " + FromUtf8(settings_.bind_address) +
              u", outside the loopback range, without an access token (--token)");
  }
  boost::system::error_code error;
  tcp::resolver resolver(io_);
  const auto endpoints = resolver.resolve(settings_.bind_address, std::to_string(settings_.port),
                                          tcp::resolver::passive, error);
  if (!error && !endpoints.empty()) {
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    // A burst of connections waits in the kernel rather than being refused.
    if (!error) acceptor_.listen(std::max(1024, SOMAXCONN), error);
    if (!error) port_ = acceptor_.local_endpoint(error).port();
  }
  if (error || endpoints.empty()) {
    acceptor_.close(error);
    Raise(error::kInvalidArgument, kHostErrorSource,
          FromUtf8("Cannot listen on " + settings_.bind_address + " port " +
                   std::to_string(settings_.port)));
  }
  return port_;
}

void ApiServer::Serve() {
  // A call in a worker is no work of the event loop's: without this, the loop could run dry
  // and return before the call's answer is posted to it.
  const auto keep_running = net::make_work_guard(io_);
  Accept();
  serving_ = true;
  if (stopping_) io_.stop();  // stopped before it began
  std::vector<std::thread> loops;
  for (int i = 1; i < std::max(1, settings_.io_threads); ++i)
    loops.emplace_back([this] { io_.run(); });
  io_.run();
  for (std::thread& loop : loops) loop.join();
  serving_ = false;
}

void ApiServer::WaitUntilServing() const {
  while (!serving_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ApiServer::Accept() {
  acceptor_.async_accept(net::make_strand(io_), [this](boost::system::error_code error,
                                                       tcp::socket socket) {
    if (!acceptor_.is_open()) return;
    if (error) {
      // Out of file descriptors, most likely: try again shortly rather than spin.
      auto timer = std::make_shared<net::steady_timer>(acceptor_.get_executor(),
                                                       std::chrono::milliseconds(50));
      return timer->async_wait([this, timer](boost::system::error_code) { Accept(); });
    }
    if (counters_.connections_open() >= settings_.max_connections) {
      // Over the cap: a short answer, written without waiting, and the connection is closed.
      static constexpr std::string_view kFull =
          "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      counters_.ConnectionRefused();
      boost::system::error_code ignored;
      socket.non_blocking(true, ignored);
      socket.write_some(net::buffer(kFull), ignored);
      socket.close(ignored);
    } else {
      HttpService& service = *this;
      std::make_shared<HttpConnection>(std::move(socket), service, settings_, counters_)->Start();
    }
    Accept();
  });
}

bool ApiServer::Stop() {
  if (stopping_.exchange(true)) return true;
  net::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  const auto deadline = std::chrono::steady_clock::now() + settings_.shutdown_timeout;
  const bool finished = scheduler_.Drain(deadline);
  // The answers of the calls that finished still have to go out.
  while (counters_.requests_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  io_.stop();
  return finished;
}

std::optional<Answer> ApiServer::Admit(const HttpRequest& head) {
  std::optional<Answer> refusal = Check(head);
  if (refusal) AllowCrossOrigin(head, refusal->response);
  return refusal;
}

std::optional<Answer> ApiServer::Check(const HttpRequest& head) const {
  if (!origins_.HostAllowed(head[http::field::host])) {
    return ErrorAnswer(403, HostError(kPermissionDenied,
                                      u"This host does not answer to the name \"" +
                                          FromUtf8(head[http::field::host]) +
                                          u"\" (start it with --public-host NAME to serve it)"));
  }
  if (stopping_) return BusyAnswer(u"The host is stopping");
  const std::string_view path = PathOf(head.target());
  const bool api = path.starts_with(kApiPrefix);
  if (api && !origins_.OriginAllowed(head[http::field::origin], head[http::field::host])) {
    return ErrorAnswer(
        403, HostError(kPermissionDenied, u"Pages of " + FromUtf8(head[http::field::origin]) +
                                              u" may not call this host (see --cors-origin)"));
  }
  if (api && head.method() == http::verb::options) {
    // A browser asks before an allowed origin's call with a token or a JSON body.
    Answer answer = MakeAnswer(204, "text/plain", {});
    answer.response.set(http::field::access_control_allow_methods, "GET, POST");
    answer.response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    answer.response.set(http::field::access_control_max_age, "600");
    return answer;
  }
  const Route* route = FindRoute(head);
  if (route == nullptr) return MakeAnswer(404, "text/plain; charset=utf-8", "Not found\n");
  if (route->api && !policy_.Authorized(head[http::field::authorization])) {
    Answer answer = ErrorAnswer(
        401, HostError(kPermissionDenied, u"This host needs \"Authorization: Bearer TOKEN\""));
    answer.response.set(http::field::www_authenticate, "Bearer");
    return answer;
  }
  return std::nullopt;
}

void ApiServer::AllowCrossOrigin(const HttpRequest& head, HttpResponse& response) const {
  const std::string_view origin = head[http::field::origin];
  if (!origins_.IsCorsOrigin(origin)) return;
  response.set(http::field::access_control_allow_origin, origin);
  response.set(http::field::vary, "Origin");
}

void ApiServer::Handle(HttpRequest request, Reply reply) {
  if (origins_.IsCorsOrigin(request[http::field::origin])) {
    reply = [this, head = HttpRequest(request.base()), reply = std::move(reply)](Answer answer) {
      AllowCrossOrigin(head, answer.response);
      reply(std::move(answer));
    };
  }
  const Route* route = FindRoute(request);  // Admit found it
  try {
    (this->*route->serve)(std::move(request), reply);
  } catch (...) {
    reply(ErrorAnswer(500, CaughtError()));
  }
}

Answer ApiServer::Refusal(int status, TextView description) {
  return ErrorAnswer(status, HostError(error::kInvalidArgument, Text(description)));
}

void ApiServer::Answered(const HttpRequest& head, const Answer& answer,
                         std::chrono::steady_clock::duration elapsed) {
  const int status = answer.response.result_int();
  const std::string_view method = head.method_string();
  const std::string_view path = PathOf(head.target());
  log_.Write({method.empty() ? "-" : std::string(method), path.empty() ? "-" : std::string(path),
              status, answer.error, answer.handled, answer.property_string, elapsed});
  counters_.RequestAnswered(status, answer.handled.has_value());
  metrics_.Record(SampleOf(head, answer, elapsed));
}

RequestSample ApiServer::SampleOf(const HttpRequest& head, const Answer& answer,
                                  std::chrono::steady_clock::duration elapsed) const {
  const int status = answer.response.result_int();
  RequestSample sample{{}, "unrouted", OutcomeOf(status, answer), elapsed, std::nullopt};
  if (answer.handled) sample.handled_number = answer.handled->number();
  const Route* route = FindRoute(head);
  if (route == nullptr) return sample;
  sample.method = route->path;
  if (route->serve != &ApiServer::ServeCall) return sample;
  // "/api/PROGID/METHOD", counted under the names as the type library spells them; a call of
  // a class or method that the host does not serve is counted under its route alone.
  const std::string_view names = PathOf(head.target()).substr(sizeof kApiPrefix - 1);
  const std::size_t slash = names.find('/');
  if (slash == std::string_view::npos) return sample;
  try {
    const MethodSignature method =
        catalog_.FindMethod(FromUtf8(names.substr(0, slash)), FromUtf8(names.substr(slash + 1)));
    sample.class_name = ToUtf8(method.prog_id);
    sample.method = ToUtf8(method.name);
  } catch (const AutomationError&) {
  }
  return sample;
}

void ApiServer::RunOnWorker(const std::string& database, Reply reply,
                            std::function<Answer()> work) {
  auto call = [reply, work = std::move(work)] {
    Answer answer;
    try {
      answer = work();
    } catch (...) {
      answer = ErrorAnswer(500, CaughtError());
    }
    reply(std::move(answer));
  };
  switch (scheduler_.Submit(database, std::move(call))) {
    case CallScheduler::Admission::kAccepted:
      return;
    case CallScheduler::Admission::kQueueFull:
      return reply(BusyAnswer(u"Too many calls wait for this database; try again shortly"));
    case CallScheduler::Admission::kStopping:
      return reply(BusyAnswer(u"The host is stopping"));
  }
}

void ApiServer::ServeAsset(HttpRequest request, Reply reply) {
  const std::string_view path = PathOf(request.target());
  for (const Asset& asset : kAssets) {
    if (asset.path != path) continue;
    if (const std::optional<std::string_view> contents = EmbeddedFile(asset.file)) {
      return reply(MakeAnswer(200, asset.content_type, std::string(*contents)));
    }
  }
  reply(MakeAnswer(404, "text/plain; charset=utf-8", "Not found\n"));
}

void ApiServer::ServeHealth(HttpRequest, Reply reply) {
  reply(MakeAnswer(200, "text/plain; charset=utf-8", "ok\n"));
}

void ApiServer::ServeReadiness(HttpRequest, Reply reply) {
  // The check waits for the opens up to its deadline: on a worker, never on an event loop.
  RunOnWorker(kReadinessBulkhead, std::move(reply), [this] {
    const ReadinessReport report = readiness_.Check();
    return JsonAnswer(report.HttpStatus(), report.ToJson());
  });
}

void ApiServer::ServeMetrics(HttpRequest, Reply reply) {
  reply(MakeAnswer(200, Metrics::kContentType, MetricsPage()));
}

void ApiServer::ServeOpenApi(HttpRequest, Reply reply) { reply(MakeAnswer(200, kJson, openapi_)); }

void ApiServer::ServeDemoUsers(HttpRequest, Reply reply) {
  if (settings_.demo_database.empty()) {
    return reply(
        ErrorAnswer(404, HostError(error::kInvalidArgument, u"This host serves no demo database")));
  }
  const std::string connect_string = SqliteConnectString(settings_.demo_database);
  RunOnWorker(DatabaseOf(u"ConnectString={" + FromUtf8(connect_string) + u"}"), std::move(reply),
              [this, connect_string] {
                nlohmann::json users = nlohmann::json::array();
                for (const DemoUser& user : ListDemoUsers(settings_.demo_database)) {
                  users.push_back({{"id", user.id}, {"name", user.name}});
                }
                return JsonAnswer(200, {{"connectString", connect_string}, {"users", users}});
              });
}

void ApiServer::ServeCall(HttpRequest request, Reply reply) {
  // "/api/PROGID/METHOD"
  const std::string_view names = PathOf(request.target()).substr(sizeof kApiPrefix - 1);
  const std::size_t slash = names.find('/');
  if (slash == std::string_view::npos || names.find('/', slash + 1) != std::string_view::npos) {
    return reply(MakeAnswer(404, "text/plain; charset=utf-8", "Not found\n"));
  }
  MethodSignature method;
  try {
    method =
        catalog_.FindMethod(FromUtf8(names.substr(0, slash)), FromUtf8(names.substr(slash + 1)));
  } catch (const AutomationError& error) {
    return reply(ErrorAnswer(404, error));
  }

  // The arguments are read where they stand in the body, never copied: a copy of a deeply
  // nested value would recurse as deep as the nesting goes.
  static const nlohmann::json kNoArguments = nlohmann::json::array();
  nlohmann::json body;
  const nlohmann::json* args = &kNoArguments;
  if (!request.body().empty()) {
    body = nlohmann::json::parse(request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return reply(ErrorAnswer(400, HostError(error::kInvalidArgument,
                                              u"The request body must be a JSON object such as "
                                              u"{\"args\":[...]}")));
    }
    if (const auto found = body.find("args"); found != body.end()) args = &*found;
    if (!args->is_array()) {
      return reply(
          ErrorAnswer(400, HostError(error::kInvalidArgument, u"\"args\" must be a JSON array")));
    }
  }

  std::vector<Variant> converted;
  Text property_string;
  try {
    converted = ConvertJsonArguments(method, *args);
    property_string = PropertyStringOf(method, converted);
    policy_.CheckArguments(method, converted);
  } catch (const AutomationError& error) {
    Answer answer = ErrorAnswer(ArgumentErrorStatus(error), error);
    answer.property_string = std::move(property_string);
    return reply(std::move(answer));
  }

  const std::string database = DatabaseOf(property_string);
  auto with_property_string = [reply, property_string](Answer answer) {
    answer.property_string = property_string;
    reply(std::move(answer));
  };
  RunOnWorker(database, with_property_string,
              [this, method = std::move(method), converted = std::move(converted)]() mutable {
                try {
                  CallOutcome outcome = RunCall(method, std::move(converted));
                  Answer answer = JsonAnswer(200, SuccessEnvelope(outcome, catalog_));
                  answer.handled = std::move(outcome.handled);
                  return answer;
                } catch (const AutomationError& error) {
                  return ErrorAnswer(200, error);
                }
              });
}

std::string ApiServer::PageUrl() const {
  const bool v6 = settings_.bind_address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + settings_.bind_address + "]" : settings_.bind_address) + ":" +
         std::to_string(port_) + "/";
}

ServerStatistics ApiServer::Statistics() const {
  ServerStatistics statistics = counters_.Snapshot();
  for (const CallScheduler::BulkheadLoad& load : scheduler_.Load()) {
    statistics.databases.push_back(
        {ToUtf8(MaskSecrets(FromUtf8(load.name))), load.running, load.queued});
  }
  return statistics;
}

std::string ApiServer::MetricsPage() const {
  const ServerStatistics statistics = Statistics();
  ServerLoad load{statistics.connections_open, {}};
  for (const ServerStatistics::Database& database : statistics.databases) {
    load.databases.push_back({database.name, database.running, database.queued});
  }
  return metrics_.Render(load, ReadPoolGauges(ado::SessionPool::Instance()), ReadProcessGauges());
}

}  // namespace kalvune::host
