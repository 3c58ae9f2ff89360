// One HTTP exchange of the host as its connection and its service see it: the request, the route
// its head was given, the answer, and how the request ended, for its log line.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/routes.h"
#include "platform/automation/error.h"

namespace kalvune::host {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct Answer {
  HttpResponse response;
  std::optional<AutomationError> error;    // the request's or the call's error
  std::optional<AutomationError> handled;  // the failure that the method handled itself
  std::string database;                    // the database the call named, masked, for the log
};

// Sends the answer to a request; callable from any thread, once.
using Reply = std::function<void(Answer)>;

// What a connection asks of the server it belongs to.
class HttpService {
 public:
  virtual ~HttpService() = default;

  // Looks at a request's head before its body is read, and routes it (`routed`, which the
  // connection keeps until the request is answered): answers a refusal (the connection then sends
  // it and closes), or nothing to have the body read and the request handled.
  virtual std::optional<Answer> Admit(const HttpRequest& head, RoutedRequest& routed) = 0;
  // Handles a whole request that Admit let through.
  virtual void Handle(HttpRequest request, const RoutedRequest& routed, Reply reply) = 0;
  // The answer to a request that the HTTP layer refused (`status` 400, 408, 413, 431).
  virtual Answer Refusal(int status, TextView description) = 0;
  // An answer went out (or the connection broke while it was written), `elapsed` after the
  // request's first byte came in. `routed` is empty for a request refused before it was routed.
  virtual void Answered(const HttpRequest& head, const RoutedRequest& routed, const Answer& answer,
                        std::chrono::steady_clock::duration elapsed) = 0;
  // True once the server stops: connections close after the answer they owe.
  virtual bool stopping() const = 0;
};

}  // namespace kalvune::host
