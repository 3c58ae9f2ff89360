// A small HTTP/1.1 client for the host's tests: one connection to 127.0.0.1, requests as the
// test writes them (well-formed, or raw bytes), every wait bounded by a timeout.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvune::host::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  Headers headers;
  std::string body;

  // The value of the header `name` (any letter case); empty when there is none.
  std::string header(std::string_view name) const;
};

class TestClient {
 public:
  // Connects to 127.0.0.1:port; a failed connection shows as no answer to the first request.
  explicit TestClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Sends a request and reads its answer; nothing when the connection closed or the timeout
  // passed before a whole answer came. Host (127.0.0.1:PORT) and, with a body, Content-Type
  // (application/json) are added unless `headers` name them.
  std::optional<HttpAnswer> Request(std::string_view method, std::string_view target,
                                    std::string body = {}, const Headers& headers = {});
  // Sends bytes as they stand; false when they could not be sent (the server closed).
  bool SendRaw(std::string_view bytes);
  std::optional<HttpAnswer> ReadAnswer();
  // True when the server has sent something that is not read yet.
  bool AnswerWaiting();
  // True when the server closed the connection (reading gives end of stream) within the timeout.
  bool ClosedByServer();

 private:
  int port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// One request on a connection of its own.
std::optional<HttpAnswer> Fetch(int port, std::string_view method, std::string_view target,
                                std::string body = {}, const Headers& headers = {});

}  // namespace kalvune::host::testing
