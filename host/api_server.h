// The HTTP host: the JSON API, the dashboard page and its read-only demo endpoint.
//
//   POST /api/PROGID/METHOD   body {"args":[...]}; answers with the JSON envelope
//   GET  /api/demo/users      {"connectString":"...","users":[{"id":1,"name":"..."}, ...]}
//   GET  /                    the dashboard page (and its /dashboard.css, /dashboard.js)
//
// HTTP status: 200 when the call was made (the envelope tells how it ended), 400 for a malformed
// body or arguments of the wrong number or kind, 401 without the access token, 403 for a
// database that the host does not allow, 404 for a ProgID or method that the host does not
// serve. Requests run on a pool of threads; each call runs on one of them from the creation of
// its object to its release.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

#include "host/access_policy.h"
#include "host/request_log.h"
#include "host/type_catalog.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kalvune::host {

struct ServerSettings {
  std::string bind_address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::string token;
  // Databases that calls may open, besides the demo database.
  std::vector<Text> allowed_connect_strings;
  // The demo database (a SQLite file), served to the dashboard and always allowed.
  std::string demo_database;
  int threads = 8;
};

class ApiServer {
 public:
  ApiServer(ServerSettings settings, const TypeCatalog& catalog,
            std::shared_ptr<spdlog::logger> logger);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Takes the listening socket and returns its port. Raises 70 when the address lies outside
  // the loopback range and no token is set, and 5 when the address cannot be bound.
  int Bind();
  // Answers requests until Stop(); call after Bind().
  void Serve();
  // True while Serve() accepts requests.
  bool serving() const;
  // Returns once Serve() accepts requests.
  void WaitUntilServing() const;
  void Stop();

  // The address to open in a browser, with the token in the fragment when there is one.
  std::string PageUrl() const;

  // How a request ended, for its log line.
  struct Outcome;

 private:
  void Route();
  Outcome HandleCall(const httplib::Request& request, httplib::Response& response) const;
  Outcome HandleDemoUsers(const httplib::Request& request, httplib::Response& response) const;
  bool Authorize(const httplib::Request& request, httplib::Response& response,
                 Outcome& outcome) const;

  ServerSettings settings_;
  const TypeCatalog& catalog_;
  AccessPolicy policy_;
  RequestLog log_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace kalvune::host
