/*
 * Drives the host's HTTP server from tests over one blocking TCP connection. The constructor
 * connects and sets kernel send and receive timeouts. Request and SendRaw write, and ReadAnswer
 * parses one response into an HttpAnswer. All reads share buffer_, so bytes that arrive beyond one
 * response stay for the next ReadAnswer or AnswerWaiting. Errors and timeouts come back as an
 * empty optional or false, not as exceptions.
 */
#include "host/test_http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace kalvune::host::testing {

namespace http = boost::beast::http;
namespace net = boost::asio;

std::string HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // When a name repeats, the first matching header is returned.
    if (boost::beast::iequals(key, name)) return value;
  }
  return {};
}

TestClient::TestClient(int port, std::chrono::milliseconds timeout) : port_(port), socket_(io_) {
  boost::system::error_code error;
  socket_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
  // The socket stays unconnected, so the first write fails and Request answers nothing.
  if (error) return;
  // Blocking reads and writes that give up after the timeout.
  timeval limit{};
  // Splits the milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
  limit.tv_sec = timeout.count() / 1000;
  limit.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<HttpAnswer> TestClient::Request(std::string_view method, std::string_view target,
                                              std::string body, const Headers& headers) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  bool has_host = false, has_type = false;
  for (const auto& [name, value] : headers) {
    // insert rather than set, so a test can send a header twice, in its own order.
    request.insert(name, value);
    has_host = has_host || boost::beast::iequals(name, "Host");
    has_type = has_type || boost::beast::iequals(name, "Content-Type");
  }
  if (!has_host) request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  if (!has_type && !body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = std::move(body);
  // Sets the length headers from the body, so the test supplies only the body.
  request.prepare_payload();
  boost::system::error_code error;
  http::write(socket_, request, error);
  if (error) return std::nullopt;
  return ReadAnswer();
}

bool TestClient::SendRaw(std::string_view bytes) {
  boost::system::error_code error;
  net::write(socket_, net::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

std::optional<HttpAnswer> TestClient::ReadAnswer() {
  http::response_parser<http::string_body> parser;
  // A body larger than 64 MiB (64 << 20 bytes) is a read error and gives no answer.
  parser.body_limit(64 << 20);
  boost::system::error_code error;
  http::read(socket_, buffer_, parser, error);
  if (error) return std::nullopt;
  const http::response<http::string_body>& response = parser.get();
  HttpAnswer answer;
  answer.status = response.result_int();
  for (const auto& field : response) {
    answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  answer.body = response.body();
  return answer;
}

bool TestClient::AnswerWaiting() {
  // Bytes already buffered by an earlier read count as waiting even when the socket has nothing
  // new.
  if (buffer_.size() > 0) return true;
  pollfd descriptor{socket_.native_handle(), POLLIN, 0};
  return ::poll(&descriptor, 1, 0) == 1;
}

bool TestClient::ClosedByServer() {
  char byte;
  boost::system::error_code error;
  while (!error) socket_.read_some(net::buffer(&byte, 1), error);
  return error == net::error::eof || error == net::error::connection_reset;
}

std::optional<HttpAnswer> Fetch(int port, std::string_view method, std::string_view target,
                                std::string body, const Headers& headers) {
  TestClient client(port);
  return client.Request(method, target, std::move(body), headers);
}

}  // namespace kalvune::host::testing
