// One client connection of the HTTP host, driven by the event loop: it costs a socket, a buffer
// and a timer, never a worker, however slow or idle the client is.
//
// Each request goes: wait for its first byte (the idle timeout between kept-alive requests), read
// its head (the head deadline), let the service admit or refuse it from the head alone, read its
// body (the body deadline, the body limit whatever the transfer encoding), have the service
// handle it, and send the answer in one write.
//
// A request refused before its body is read (401, 413, ...) closes the connection, since the
// unread body stands between it and the next request. Many clients write their whole body before
// they read (Python's http.client among them): closing with their bytes unread would reset the
// connection, and such a client would see "Broken pipe" instead of the answer. So the connection
// lingers as nginx does: it reads and drops what the client still sends, while and after the
// answer goes out, until the client closes, for the body timeout and 256 MiB at most.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "host/http_exchange.h"
#include "host/server_settings.h"
#include "host/server_statistics.h"

namespace kalvune::host {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // The socket's executor must be a strand: the service's answer may come from another thread.
  HttpConnection(boost::asio::ip::tcp::socket socket, HttpService& service,
                 const ServerSettings& settings, ServerCounters& counters);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void Start();

 private:
  using Clock = std::chrono::steady_clock;

  // Reads have a deadline of their own, which cancels the read and leaves the socket open for
  // a 408 answer (the stream's own timeout would close it); writes use the stream's timeout.
  void StartDeadline(std::chrono::milliseconds limit);
  void StopDeadline();
  void AwaitRequest();
  void ReadHead();
  void OnHead(boost::beast::error_code error);
  void DescribeFromRequestLine();
  void ReadBody();
  void OnBody(boost::beast::error_code error);
  // Answers a request that the HTTP layer refused, and closes.
  void Refuse(int status, TextView description);
  void Send(Answer answer, bool close);
  // Reads and drops what the client sends, for the body timeout and a budget of bytes at most;
  // then closes, once the answer is written.
  void Linger();
  void Drain(std::size_t budget);
  void CloseNow();

  boost::beast::tcp_stream stream_;
  HttpService& service_;
  const ServerSettings& settings_;
  ServerCounters& counters_;
  boost::asio::steady_timer deadline_;
  unsigned deadline_generation_ = 0;  // tells a stale expiry from the current one
  bool timed_out_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  HttpRequest head_;      // the request in progress, without its body, for its log line
  RoutedRequest routed_;  // its route, from Admit
  Clock::time_point started_;
  bool first_request_ = true;
  bool owed_ = false;  // a request is in flight: its answer is not yet written
  bool writing_ = false;
  bool lingering_ = false;
  bool drained_ = false;  // lingering ended: the socket closes once the answer is written
};

}  // namespace kalvune::host
