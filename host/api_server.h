// The HTTP host: the JSON API, the dashboard page and its read-only demo endpoint.
//
//   POST /api/PROGID/METHOD   body {"args":[...]}; answers with the JSON envelope
//   GET  /api/demo/users      {"connectString":"...","users":[{"id":1,"name":"..."}, ...]}
//   GET  /                    the dashboard page (and its /dashboard.css, /dashboard.js)
//   GET  /healthz             200 while the process serves (no token needed)
//   GET  /readyz              200 when every database calls may open opens within a short
//                             deadline, 503 with the masked reasons otherwise (no token needed)
//   GET  /metrics             Prometheus's text format (host/metrics.h)
//   GET  /api/openapi.json    the OpenAPI 3.1 description of the API (host/openapi.h)
//
// HTTP status: 200 when the call was made (the envelope tells how it ended), 400 for a malformed
// request or arguments of the wrong number or kind, 401 without the access token, 403 for a
// database that the host does not allow, a Host that is not its own or a foreign Origin, 404 for
// a ProgID, method or path that the host does not serve, 408 for a client too slow to send its
// request, 413 for a body over the limit, 431 for a head over 16 KiB, 503 (with Retry-After)
// when the call's database has too many calls waiting or the host is stopping.
//
// Sockets run on a few event-loop threads; calls run on a pool of workers, each call on one of
// them from the creation of its object to its release. The calls for one database may hold at
// most part of the workers (its bulkhead, see CallScheduler).
#pragma once

#include <spdlog/logger.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/access_policy.h"
#include "host/call_scheduler.h"
#include "host/http_exchange.h"
#include "host/metrics.h"
#include "host/origin_policy.h"
#include "host/readiness.h"
#include "host/request_log.h"
#include "host/server_settings.h"
#include "host/server_statistics.h"
#include "host/type_catalog.h"

namespace kalvune::host {

class ApiServer : private HttpService {
 public:
  ApiServer(ServerSettings settings, const TypeCatalog& catalog,
            std::shared_ptr<spdlog::logger> logger);
  ~ApiServer() override;
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Takes the listening socket and returns its port. Raises 70 when the address lies outside
  // the loopback range and no token is set, and 5 when the address cannot be bound.
  int Bind();
  // Answers requests until Stop(); call after Bind().
  void Serve();
  // True while Serve() accepts requests.
  bool serving() const { return serving_; }
  // Returns once Serve() accepts requests.
  void WaitUntilServing() const;
  // Stops accepting, lets the calls taken finish for up to the shutdown timeout while new
  // requests are answered 503, then closes every connection; Serve() returns. Returns false when
  // a call was still running at the deadline (its worker is left to finish it).
  bool Stop();

  // The address to open in a browser. It never holds the token: the page asks for it.
  std::string PageUrl() const;

  ServerStatistics Statistics() const;
  // The page GET /metrics answers.
  std::string MetricsPage() const;

  struct Route;

 private:
  static const std::vector<Route>& Routes();
  static const Route* FindRoute(const HttpRequest& head);

  // HttpService
  std::optional<Answer> Admit(const HttpRequest& head) override;
  void Handle(HttpRequest request, Reply reply) override;
  Answer Refusal(int status, TextView description) override;
  void Answered(const HttpRequest& head, const Answer& answer,
                std::chrono::steady_clock::duration elapsed) override;
  bool stopping() const override { return stopping_; }

  // The refusal of a request from its head alone: a Host that is not the host's, a foreign
  // origin, no route, no token; or the answer to a CORS preflight.
  std::optional<Answer> Check(const HttpRequest& head) const;
  // Lets an origin allowed by --cors-origin read the answer.
  void AllowCrossOrigin(const HttpRequest& head, HttpResponse& response) const;
  void Accept();
  // Runs `work` on a worker in the bulkhead of `database`, or answers 503 when it has no room.
  void RunOnWorker(const std::string& database, Reply reply, std::function<Answer()> work);

  // The labels under which the metrics count a request: the class and method it called, or the
  // route it asked for.
  RequestSample SampleOf(const HttpRequest& head, const Answer& answer,
                         std::chrono::steady_clock::duration elapsed) const;

  void ServeAsset(HttpRequest request, Reply reply);
  void ServeHealth(HttpRequest request, Reply reply);
  void ServeReadiness(HttpRequest request, Reply reply);
  void ServeMetrics(HttpRequest request, Reply reply);
  void ServeOpenApi(HttpRequest request, Reply reply);
  void ServeDemoUsers(HttpRequest request, Reply reply);
  void ServeCall(HttpRequest request, Reply reply);

  ServerSettings settings_;
  const TypeCatalog& catalog_;
  AccessPolicy policy_;
  OriginPolicy origins_;
  RequestLog log_;
  ServerCounters counters_;
  Metrics metrics_;
  ReadinessCheck readiness_;
  const std::string openapi_;  // the document, written once
  // The workers go first, while the event loop that their answers are posted to still exists.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  CallScheduler scheduler_;
  int port_ = 0;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace kalvune::host
