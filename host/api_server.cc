/*
 * ApiServer ties the HTTP host together. From its resolved settings it builds the tenancy, origin
 * checks, readiness probe and per-database call scheduler, binds one acceptor, and gives each
 * accepted socket to an HttpConnection on one of several io_context loops. The connection works
 * through the HttpService interface that this server implements: Admit routes and checks a request
 * from its head alone, Handle dispatches by endpoint, and ServeCall converts the arguments, checks
 * them against the tenant's AccessPolicy and schedules the call by database. Answered logs and
 * counts each finished answer. The expected order is Bind, then Serve, which blocks until Stop;
 * Stop may run on another thread, and phase_ and stopping_ are the state the two threads share.
 */
#include "host/api_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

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

namespace {

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kPlainText[] = "text/plain; charset=utf-8";

AutomationError HostError(std::int32_t number, Text description) {
  return AutomationError(number, kHostErrorSource, std::move(description));
}

// Every answer, errors included, carries nosniff, the content security policy and no-store, so no
// page or JSON answer is sniffed, framed elsewhere or cached.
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

Answer NotFound() { return MakeAnswer(404, kPlainText, "Not found\n"); }

Answer JsonAnswer(int status, const nlohmann::json& body) {
  return MakeAnswer(status, kJson, JsonText(body));
}

// The error is also kept on the answer. Answered then logs it, and OutcomeOf uses it to tell a
// full queue from an unready /readyz and a failed 200 call from a good one.
Answer ErrorAnswer(int status, AutomationError error) {
  Answer answer = JsonAnswer(status, ErrorEnvelope(error));
  answer.error = std::move(error);
  return answer;
}

Answer BusyAnswer(Text description) {
  Answer answer = ErrorAnswer(503, HostError(kHostBusy, std::move(description)));
  // Retry-After is one second, matching the raw 503 written when the connection cap is reached.
  answer.response.set(http::field::retry_after, "1");
  return answer;
}

// The HTTP status of an error raised while the arguments were converted.
int ArgumentErrorStatus(const AutomationError& error) {
  return error.number() == kPermissionDenied ? 403 : 400;
}

// The database that a call refused by the allow-list named, for its log line: the ConnectString
// of its first property string, in the form in which the allow-list compares it.
Text DatabaseOf(const MethodSignature& method, const std::vector<Variant>& args) {
  // The loop is bounded by both sizes. When ConvertJsonArguments itself raised, `converted` is
  // still empty, so the log line gets the empty database.
  for (std::size_t i = 0; i < method.params.size() && i < args.size(); ++i) {
    if (method.params[i].is_property_string() && args[i].IsText()) {
      return AccessPolicy::NormalizeConnectString(
          PropertyOf(*args[i].get_if<Text>(), u"ConnectString"));
    }
  }
  return {};
}

// Where the host's tenancy comes from: its token, the databases it allows, its files.
Tenancy::Sources TenancySources(const ServerSettings& settings) {
  return {.token = settings.token,
          .allowed_connect_strings = settings.allowed_connect_strings,
          .demo_connect_string = settings.demo_database.empty()
                                     ? Text()
                                     : FromUtf8(SqliteConnectString(settings.demo_database)),
          .tenants_file = settings.tenants_file,
          .data_sources_file = settings.data_sources_file};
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
    case 405:
      return "not_allowed";
    case 408:
      return "timeout";
    case 413:
    case 431:
      return "too_large";
    case 503:
      return answer.error ? "busy" : "unavailable";  // a full queue, or /readyz not ready
  }
  // A 2xx answer that holds an error is counted as "error": ServeCall answers a call that raised
  // an automation error with status 200.
  if (status >= 200 && status < 300) {
    if (answer.error) return "error";
    return answer.handled ? "handled" : "ok";
  }
  return "error";
}

// The labels under which the metrics count a request: the class and method it called, or the
// route it asked for.
RequestSample SampleOf(const RoutedRequest& routed, const Answer& answer,
                       std::chrono::steady_clock::duration elapsed) {
  // The sample starts as "unrouted". A routed call replaces the label with its class and method,
  // and any other route replaces it with its path.
  RequestSample sample{.method = "unrouted",
                       .outcome = OutcomeOf(answer.response.result_int(), answer),
                       .latency = elapsed};
  if (routed.tenant != nullptr) sample.tenant = routed.tenant->name;
  if (answer.handled) sample.handled_number = answer.handled->number();
  if (routed.method) {
    sample.class_name = ToUtf8(routed.method->prog_id);
    sample.method = ToUtf8(routed.method->name);
  } else if (routed.route != nullptr) {
    sample.method = routed.route->path;
  }
  return sample;
}

CallScheduler::Limits SchedulerLimits(const ServerSettings& settings) {
  return {.bulkheads = {.workers = settings.workers,
                        .workers_per_database = settings.workers_per_database,
                        .queue_per_database = settings.queue_per_database,
                        .calls_per_tenant = settings.calls_per_tenant}};
}

}  // namespace

// Members are built in declaration order, and the lambdas rely on it: settings_ is resolved before
// anything reads it, and loops_ exists before the work guards, the acceptor strand and the
// scheduler use it. The acceptor and resolver run on loops_.front(), so io_threads must be at
// least 1. data_access_before_ keeps the data-access configuration that was in force, which the
// destructor puts back.
ApiServer::ApiServer(ServerSettings settings, const TypeCatalog& catalog,
                     std::shared_ptr<spdlog::logger> logger)
    : settings_(settings.Resolved()),
      data_access_before_(ado::Configure(settings_.data_access)),
      catalog_(catalog),
      tenancy_(TenancySources(settings_)),
      origins_(settings_.bind_address, settings_.public_hosts, settings_.cors_origins),
      log_(std::move(logger)),
      openapi_(JsonText(OpenApiDocument(catalog_.libraries(), {}))),
      loops_([this] {
        std::vector<std::unique_ptr<net::io_context>> loops;
        for (int i = 0; i < settings_.io_threads; ++i) {
          loops.push_back(std::make_unique<net::io_context>());
        }
        return loops;
      }()),
      // Each loop runs until it is stopped, with or without sockets to serve.
      keep_running_([this] {
        std::vector<WorkGuard> guards;
        for (const std::unique_ptr<net::io_context>& loop : loops_) {
          guards.push_back(net::make_work_guard(*loop));
        }
        return guards;
      }()),
      // Accepting and closing the acceptor run on one strand: the acceptor is not thread-safe.
      acceptor_(net::make_strand(*loops_.front())),
      readiness_(tenancy_.Current()->Databases(), settings_.readiness),
      scheduler_(SchedulerLimits(settings_), [this] {
        std::vector<net::io_context*> loops;
        for (const std::unique_ptr<net::io_context>& loop : loops_) loops.push_back(loop.get());
        return loops;
      }()) {}

ApiServer::~ApiServer() {
  // Stop comes before restoring the data-access configuration, so no scheduled call is still
  // running when the configuration changes.
  Stop();
  ado::Configure(data_access_before_);
}

int ApiServer::Bind() {
  // The refusal happens before any socket is opened. A host bound outside loopback without a token
  // exits here and never listens.
  if (!AccessPolicy::IsLoopbackAddress(settings_.bind_address) &&
      !tenancy_.Current()->needs_token()) {
    Raise(kPermissionDenied, kHostErrorSource,
          u"Refusing to listen on " + FromUtf8(settings_.bind_address) +
              u", outside the loopback range, without an access token (--token)");
  }
  boost::system::error_code error;
  tcp::resolver resolver(*loops_.front());
  // Only the first resolved endpoint is used; a name resolving to several addresses listens on one
  // of them.
  const auto endpoints = resolver.resolve(settings_.bind_address, std::to_string(settings_.port),
                                          tcp::resolver::passive, error);
  if (!error && !endpoints.empty()) {
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), error);
    // reuse_address lets a restarted host bind a port whose old connections are still closing.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    // A burst of connections waits in the kernel rather than being refused.
    if (!error) acceptor_.listen(std::max(1024, SOMAXCONN), error);
    // The port is read back from the socket, so port 0 in the settings answers the port the kernel
    // chose.
    if (!error) port_ = acceptor_.local_endpoint(error).port();
  }
  // Any failed step closes the half-opened acceptor and raises invalid argument with the address
  // and port.
  if (error || endpoints.empty()) {
    acceptor_.close(error);
    Raise(error::kInvalidArgument, kHostErrorSource,
          FromUtf8("Cannot listen on " + settings_.bind_address + " port " +
                   std::to_string(settings_.port)));
  }
  // The demo database is created only after the port is bound, so a host that cannot listen leaves
  // no file behind.
  if (!settings_.demo_database.empty()) EnsureDemoDatabase(settings_.demo_database);
  return port_;
}

void ApiServer::Serve() {
  // When Stop has already run, nothing is started and the phase stays as Stop left it. The
  // compare-exchange keeps a concurrent Stop's kStopped from being overwritten with kServing.
  if (!stopping_) {
    net::post(acceptor_.get_executor(), [this] { Accept(); });
    scheduler_.Start();
    readiness_.Start();
    Phase before = Phase::kBefore;
    if (phase_.compare_exchange_strong(before, Phase::kServing)) phase_.notify_all();
  }
  // Each wait blocks while the phase equals its argument. In the normal case the first wait holds
  // while serving and returns on kStopped, and the second then returns at once. If Serve found
  // stopping_ set while the phase was still kBefore, the first returns at once and the second
  // waits until Stop sets kStopped.
  phase_.wait(Phase::kServing);
  phase_.wait(Phase::kBefore);
}

std::string ApiServer::Reload() {
  tenancy_.Reload();
  const std::shared_ptr<const Tenancy> tenancy = tenancy_.Current();
  return std::to_string(tenancy->tenant_count()) + " tenant(s), " +
         std::to_string(tenancy->data_sources()->size()) + " data source(s)";
}

// This also returns when the host stops without ever serving, because Stop moves the phase from
// kBefore to kStopped.
void ApiServer::WaitUntilServing() const { phase_.wait(Phase::kBefore); }

void ApiServer::Accept() {
  // Connections are spread over the loops in turn. With 4 loops, the fifth accept goes back to the
  // first one. The socket's strand belongs to the chosen loop, so its connection runs there.
  net::io_context& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(net::make_strand(loop), [this](boost::system::error_code error,
                                                        tcp::socket socket) {
    // Once Stop has closed the acceptor, the pending accept completes and the chain of Accept
    // calls ends here.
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
      // With non-blocking mode the single write_some cannot stall the acceptor's strand; a short
      // write is ignored, since the socket is closed next.
      socket.non_blocking(true, ignored);
      socket.write_some(net::buffer(kFull), ignored);
      socket.close(ignored);
    } else {
      HttpService& service = *this;
      std::make_shared<HttpConnection>(std::move(socket), service, settings_, counters_)->Start();
    }
    // Only one accept is pending at a time; the next one starts after each connection is handed
    // over or refused.
    Accept();
  });
}

std::vector<std::string> ApiServer::Stop() {
  // The exchange lets only the first caller do the shutdown. Any later caller waits until the
  // phase reads kStopped.
  if (stopping_.exchange(true)) {
    // Stopped, or stopping on another thread: done once that has finished.
    for (Phase phase = phase_; phase != Phase::kStopped; phase = phase_) phase_.wait(phase);
    return {};
  }
  // Closing goes through the acceptor's strand because the acceptor may only be used from that
  // strand.
  net::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  const auto deadline = std::chrono::steady_clock::now() + settings_.shutdown_timeout;
  std::vector<std::string> abandoned;
  // Calls still running at the deadline are not waited for; their descriptions are returned to the
  // caller.
  if (!scheduler_.Drain(deadline)) abandoned = scheduler_.UnfinishedCalls();
  // The answers of the calls that finished still have to go out.
  counters_.WaitUntilNoRequests(deadline);
  // The loops are stopped only after the answers of finished calls have been given the same
  // deadline to go out.
  for (const std::unique_ptr<net::io_context>& loop : loops_) loop->stop();
  phase_ = Phase::kStopped;
  phase_.notify_all();
  return abandoned;
}

std::optional<Answer> ApiServer::Admit(const HttpRequest& head, RoutedRequest& routed) {
  // routed is filled before any check, so the caller can log and count a refused request by its
  // route and tenant.
  routed = RouteRequest(head, catalog_);
  std::optional<Answer> refusal = Check(head, routed);
  if (refusal) AllowCrossOrigin(head, refusal->response);
  return refusal;
}

std::optional<Answer> ApiServer::Check(const HttpRequest& head, RoutedRequest& routed) const {
  // The Host name is checked first, so a request under a name this host does not answer to learns
  // nothing else, not even that the host is stopping.
  if (!origins_.HostAllowed(head[http::field::host])) {
    return ErrorAnswer(403, HostError(kPermissionDenied,
                                      u"This host does not answer to the name \"" +
                                          FromUtf8(head[http::field::host]) +
                                          u"\" (start it with --public-host NAME to serve it)"));
  }
  if (stopping_) return BusyAnswer(u"The host is stopping");
  const Route* route = routed.route;
  if (route == nullptr) return NotFound();
  if ((route->guards & kSameOrigin) != 0 &&
      !origins_.OriginAllowed(head[http::field::origin], head[http::field::host])) {
    return ErrorAnswer(
        403, HostError(kPermissionDenied, u"Pages of " + FromUtf8(head[http::field::origin]) +
                                              u" may not call this host (see --cors-origin)"));
  }
  // The preflight is answered before the token check, because a browser sends it without the
  // Authorization header.
  if (head.method() == http::verb::options && (route->guards & kSameOrigin) != 0) {
    // A browser asks before an allowed origin's call with a token or a JSON body.
    Answer answer = MakeAnswer(204, "text/plain", {});
    answer.response.set(http::field::access_control_allow_methods, "GET, POST");
    answer.response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    answer.response.set(http::field::access_control_max_age, "600");
    return answer;
  }
  if ((route->guards & kToken) != 0) {
    // The tenancy snapshot is kept in routed, so a Reload during the request does not change the
    // tenant or its data sources until the request is answered.
    routed.tenancy = tenancy_.Current();
    routed.tenant = routed.tenancy->Identify(head[http::field::authorization]);
    if (routed.tenant == nullptr) {
      Answer answer = ErrorAnswer(
          401, HostError(kPermissionDenied, u"This host needs \"Authorization: Bearer TOKEN\""));
      answer.response.set(http::field::www_authenticate, "Bearer");
      return answer;
    }
    if ((route->guards & kOperator) != 0 && routed.tenant != routed.tenancy->host()) {
      return ErrorAnswer(
          403, HostError(kPermissionDenied, u"This path answers the host's own token only"));
    }
  }
  if (head.method() != route->verb) {
    // A call's path that names no method is not found, whatever the method of the request.
    if (routed.unknown_method) return ErrorAnswer(404, *routed.unknown_method);
    if (route->endpoint == Endpoint::kCall && !routed.method) return NotFound();
    const std::string_view allowed = http::to_string(route->verb);
    Answer answer =
        ErrorAnswer(405, HostError(error::kInvalidArgument,
                                   u"This path takes " + FromUtf8(allowed) + u" requests, not " +
                                       FromUtf8(head.method_string())));
    answer.response.set(http::field::allow, allowed);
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

void ApiServer::Handle(HttpRequest request, const RoutedRequest& routed, Reply reply) {
  if (origins_.IsCorsOrigin(request[http::field::origin])) {
    // The head is copied into the wrapper because the request itself is moved on to ServeCall.
    // Every answer to a CORS origin, including errors and busy answers, then gets the allow-origin
    // header.
    reply = [this, head = HttpRequest(request.base()), reply = std::move(reply)](Answer answer) {
      AllowCrossOrigin(head, answer.response);
      reply(std::move(answer));
    };
  }
  try {
    switch (routed.route->endpoint) {
      case Endpoint::kAsset:
        return ServeAsset(*routed.route, std::move(reply));
      case Endpoint::kHealth:
        return reply(MakeAnswer(200, kPlainText, "ok\n"));
      case Endpoint::kReadiness: {
        const ReadinessSummary summary = readiness_.Summary();
        return reply(JsonAnswer(summary.HttpStatus(), summary.ToJson()));
      }
      case Endpoint::kReadinessDetail:
        return ServeReadinessDetail(std::move(reply));
      case Endpoint::kMetrics:
        return reply(MakeAnswer(200, Metrics::kContentType, MetricsPage()));
      case Endpoint::kOpenApi:
        return reply(MakeAnswer(200, kJson, openapi_));
      case Endpoint::kDemoUsers:
        return ServeDemoUsers(std::move(reply));
      case Endpoint::kTenant: {
        nlohmann::json data_sources = nlohmann::json::array();
        for (const Text& name : routed.tenant->data_sources) data_sources.push_back(ToUtf8(name));
        return reply(JsonAnswer(
            200, {{"tenant", routed.tenant->name}, {"dataSources", std::move(data_sources)}}));
      }
      case Endpoint::kCall:
        if (routed.unknown_method) return reply(ErrorAnswer(404, *routed.unknown_method));
        if (!routed.method) return reply(NotFound());
        return ServeCall(std::move(request), routed, std::move(reply));
    }
  } catch (...) {
    // Anything raised while dispatching becomes a 500 answer, so the connection always gets
    // exactly one reply.
    reply(ErrorAnswer(500, CaughtError()));
  }
}

Answer ApiServer::Refusal(int status, TextView description) {
  return ErrorAnswer(status, HostError(error::kInvalidArgument, Text(description)));
}

void ApiServer::Answered(const HttpRequest& head, const RoutedRequest& routed, const Answer& answer,
                         std::chrono::steady_clock::duration elapsed) {
  const int status = answer.response.result_int();
  const std::string_view method = head.method_string();
  const std::string_view path = PathOf(head.target());
  // Empty method or path fields are written as "-", so every log line keeps the same number of
  // fields.
  log_.Write({method.empty() ? "-" : std::string(method), path.empty() ? "-" : std::string(path),
              status, answer.error, answer.handled, answer.database, elapsed,
              routed.tenant != nullptr ? routed.tenant->name : std::string()});
  counters_.RequestAnswered(status, answer.handled.has_value());
  metrics_.Record(SampleOf(routed, answer, elapsed));
}

void ApiServer::Schedule(Call call, const Reply& reply) {
  // The reply is sent here only when the scheduler refuses the call; an accepted call replies from
  // its own run function.
  switch (scheduler_.Submit(std::move(call))) {
    case CallScheduler::Admission::kAccepted:
      return;
    case CallScheduler::Admission::kQueueFull:
      return reply(BusyAnswer(u"Too many calls wait for this database; try again shortly"));
    case CallScheduler::Admission::kStopping:
      return reply(BusyAnswer(u"The host is stopping"));
  }
}

void ApiServer::ServeAsset(const Route& route, Reply reply) {
  const std::optional<std::string_view> contents = EmbeddedFile(route.file);
  if (!contents) return reply(NotFound());
  reply(MakeAnswer(200, route.content_type, std::string(*contents)));
}

void ApiServer::ServeReadinessDetail(Reply reply) {
  const ReadinessSummary summary = readiness_.Summary();
  reply(JsonAnswer(summary.HttpStatus(), ReadinessDetailJson(summary, readiness_.Databases())));
}

void ApiServer::ServeDemoUsers(Reply reply) {
  if (settings_.demo_database.empty()) {
    return reply(
        ErrorAnswer(404, HostError(error::kInvalidArgument, u"This host serves no demo database")));
  }
  const std::string connect_string = SqliteConnectString(settings_.demo_database);
  // The demo listing is keyed by the normalised database, so it shares the same per-database
  // bulkhead as calls that name the demo file. It runs without a tenant name.
  const std::string database =
      ToUtf8(AccessPolicy::NormalizeConnectString(FromUtf8(connect_string)));
  auto list_users = [this, connect_string, reply] {
    Answer answer;
    try {
      nlohmann::json users = nlohmann::json::array();
      for (const DemoUser& user : ListDemoUsers(settings_.demo_database)) {
        users.push_back({{"id", user.id}, {"name", user.name}});
      }
      answer = JsonAnswer(200, {{"connectString", connect_string}, {"users", users}});
    } catch (...) {
      answer = ErrorAnswer(500, CaughtError());
    }
    reply(std::move(answer));
  };
  Schedule({database, "", "the demo users on " + database, std::move(list_users)}, reply);
}

void ApiServer::ServeCall(HttpRequest request, const RoutedRequest& routed, Reply reply) {
  const MethodSignature& method = *routed.method;
  // The arguments are read where they stand in the body, never copied: a copy of a deeply
  // nested value would recurse as deep as the nesting goes.
  static const nlohmann::json kNoArguments = nlohmann::json::array();
  nlohmann::json body;
  const nlohmann::json* args = &kNoArguments;
  // An empty body, or an object without "args", means no arguments.
  if (!request.body().empty()) {
    // Parsing with exceptions off marks bad JSON as discarded instead of throwing, so it gets the
    // 400 answer below.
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

  // The call, read once: its arguments converted, the database it names, its description.
  std::vector<Variant> converted;
  Text database;
  try {
    converted = ConvertJsonArguments(method, *args);
    // The arguments are checked after conversion, so the allow-list sees the same converted texts
    // that the call will receive.
    database = routed.tenant->access.CheckArguments(method, converted);
  } catch (const AutomationError& error) {
    Answer answer = ErrorAnswer(ArgumentErrorStatus(error), error);
    answer.database = ToUtf8(MaskSecrets(DatabaseOf(method, converted)));
    return reply(std::move(answer));
  }
  // The database is masked once here and used for both the scheduler's description and the log
  // line, so a connect string's secrets appear in neither.
  std::string masked = ToUtf8(MaskSecrets(database));
  std::string description = ToUtf8(method.prog_id + u"." + method.name) + " on " +
                            (masked.empty() ? "no database" : masked);
  // The connection keeps the route, and so `method` and the tenancy, until the request is
  // answered.
  auto run = [this, &method, &routed, converted = std::move(converted), masked, reply]() mutable {
    Answer answer;
    try {
      // The tenant's data sources are in effect only for the length of this call.
      const ado::ScopedDataSources data_sources(routed.tenancy->data_sources());
      CallOutcome outcome = RunCall(method, std::move(converted));
      answer =
          MakeAnswer(200, kJson, SuccessEnvelope(outcome, catalog_, settings_.max_answer_bytes));
      answer.handled = std::move(outcome.handled);
    } catch (const AutomationError& error) {
      // An automation error from the call is still a completed call: it is answered 200 with the
      // error envelope. Only other exceptions become a 500.
      answer = ErrorAnswer(200, error);
    } catch (...) {
      answer = ErrorAnswer(500, CaughtError());
    }
    answer.database = std::move(masked);
    reply(std::move(answer));
  };
  Schedule({ToUtf8(database), routed.tenant->name, std::move(description), std::move(run)}, reply);
}

std::string ApiServer::PageUrl() const {
  const bool v6 = settings_.bind_address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + settings_.bind_address + "]" : settings_.bind_address) + ":" +
         std::to_string(port_) + "/";
}

ServerStatistics ApiServer::Statistics() const {
  ServerStatistics statistics = counters_.Snapshot();
  statistics.databases = scheduler_.Load();
  for (DatabaseLoad& load : statistics.databases) {
    // The scheduler keys its load by connect string, so each one is masked before it is shown in
    // the statistics or the metrics page.
    load.database = ToUtf8(MaskSecrets(FromUtf8(load.database)));
  }
  return statistics;
}

std::string ApiServer::MetricsPage() const {
  return metrics_.Render(Statistics(), ado::SessionPool::Instance().statistics(),
                         ReadProcessGauges());
}

}  // namespace kalvune::host
