// The HTTP host: the JSON API, the dashboard page, and the routes of operators (host/routes.h).
//
//   POST /api/PROGID/METHOD   body {"args":[...]}; answers with the JSON envelope
//   GET  /api/demo/users      {"connectString":"...","users":[{"id":1,"name":"..."}, ...]}
//   GET  /api/tenant          {"tenant":"acme","dataSources":["acme"]}: the token's tenant
//   GET  /                    the dashboard page (and its /dashboard.css, /dashboard.js)
//   GET  /healthz             200 while the process serves (no token needed)
//   GET  /readyz              200 when every database calls may open opened at its last check,
//                             503 otherwise; names no database (no token needed)
//   GET  /readyz/databases    each database's last check, masked (host/readiness.h)
//   GET  /metrics             Prometheus's text format (host/metrics.h)
//                             (with tenants, these two answer the host's own token only)
//   GET  /api/openapi.json    the OpenAPI 3.1 description of the API (host/openapi.h)
//
// HTTP status: 200 when the call was made (the envelope tells how it ended), 400 for a malformed
// request or arguments of the wrong number or kind, 401 without the access token (the host's or a
// tenant's, tenancy.h), 403 for a database that the host or the tenant does not allow (a data
// source of another tenant answers as one that does not exist), a Host that is not its own or a
// foreign Origin, 404 for a ProgID, method or path that the host does not serve, 405 (with Allow)
// for a method that the path does not take, 408 for a client too slow to send its request, 413 for
// a body over the limit, 431 for a head over 16 KiB, 503 (with Retry-After) when the call's
// database has too many calls waiting or the host is stopping.
//
// Connections run on a few event loops; each call runs on one thread from the creation of its
// object to its release: the event loop thread that read it when its database answers quickly,
// a worker otherwise, within its database's bulkhead (host/call_scheduler.h).
#pragma once

#include <spdlog/logger.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/access_policy.h"
#include "host/call_scheduler.h"
#include "host/http_exchange.h"
#include "host/live_tenancy.h"
#include "host/metrics.h"
#include "host/origin_policy.h"
#include "host/readiness.h"
#include "host/request_log.h"
#include "host/server_settings.h"
#include "host/server_statistics.h"
#include "host/type_catalog.h"
#include "platform/ado/options.h"

namespace kalvune::host {

class ApiServer : private HttpService {
 public:
  // `settings` are resolved here (ServerSettings::Resolved), and the process's data access layer
  // runs with their data_access options while the server lives (ado::Configure), so one server
  // at a time sets them.
  ApiServer(ServerSettings settings, const TypeCatalog& catalog,
            std::shared_ptr<spdlog::logger> logger);
  // Stops, and gives the data access layer back the options that it ran with before.
  ~ApiServer() override;
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Takes the listening socket, writes the demo database when it is missing, and returns the
  // port. Raises 70 when the address lies outside the loopback range and no token is set, 5 when
  // the address cannot be bound, and the demo database's error when it cannot be written.
  int Bind();
  // Answers requests until Stop(): the event loops and the workers run on threads of their own
  // while the calling thread waits, and the readiness checks begin, every database that the host
  // makes made by Bind() before them. Call after Bind().
  void Serve();
  // Reads the tenants and data-sources files again (SIGHUP): calls in flight finish on what they
  // began with. Answers what is in force now ("3 tenant(s), 3 data source(s)"); raises 5, the
  // files in force staying, when one cannot be read or parsed.
  std::string Reload();
  // True while Serve() accepts requests.
  bool serving() const { return phase_ == Phase::kServing; }
  // Returns once Serve() accepts requests, or the server has stopped.
  void WaitUntilServing() const;
  // Stops accepting, lets the calls taken finish for up to the shutdown timeout while new
  // requests are answered 503, sends their answers, then closes every connection; Serve()
  // returns. Answers the calls it gave up at the deadline ("METHOD on DATABASE", the database
  // masked; their threads are left to finish them), none when every call finished.
  std::vector<std::string> Stop();

  // The address to open in a browser. It never holds the token: the page asks for it.
  std::string PageUrl() const;

  ServerStatistics Statistics() const;
  // The page GET /metrics answers.
  std::string MetricsPage() const;

 private:
  enum class Phase { kBefore, kServing, kStopped };
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // HttpService
  std::optional<Answer> Admit(const HttpRequest& head, RoutedRequest& routed) override;
  void Handle(HttpRequest request, const RoutedRequest& routed, Reply reply) override;
  Answer Refusal(int status, TextView description) override;
  void Answered(const HttpRequest& head, const RoutedRequest& routed, const Answer& answer,
                std::chrono::steady_clock::duration elapsed) override;
  bool stopping() const override { return stopping_; }

  // The refusal of a routed request from its head alone, by the route's guards: a Host that is
  // not the host's, no route, a foreign origin, no token; or the answer to a CORS preflight.
  // Picks the request's tenant (`routed`) when the route asks for a token.
  std::optional<Answer> Check(const HttpRequest& head, RoutedRequest& routed) const;
  // Lets an origin allowed by --cors-origin read the answer.
  void AllowCrossOrigin(const HttpRequest& head, HttpResponse& response) const;
  void Accept();
  // Runs `call` within its database's bulkhead, or answers 503 through `reply` when it has no
  // room.
  void Schedule(Call call, const Reply& reply);

  void ServeAsset(const Route& route, Reply reply);
  void ServeReadinessDetail(Reply reply);
  void ServeDemoUsers(Reply reply);
  void ServeCall(HttpRequest request, const RoutedRequest& routed, Reply reply);

  ServerSettings settings_;
  const ado::Options data_access_before_;
  const TypeCatalog& catalog_;
  LiveTenancy tenancy_;
  OriginPolicy origins_;
  RequestLog log_;
  ServerCounters counters_;
  Metrics metrics_;
  const std::string openapi_;  // the document, written once
  // The event loops, one io_context each, run by the scheduler's threads. Declared before the
  // acceptor and the scheduler, which use them to the end, so that they are destroyed after.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<WorkGuard> keep_running_;
  std::size_t next_loop_ = 0;  // the loop of the next connection; on the acceptor's strand
  boost::asio::ip::tcp::acceptor acceptor_;
  ReadinessMonitor readiness_;
  CallScheduler scheduler_;
  int port_ = 0;
  std::atomic<Phase> phase_{Phase::kBefore};
  std::atomic<bool> stopping_{false};
};

}  // namespace kalvune::host
