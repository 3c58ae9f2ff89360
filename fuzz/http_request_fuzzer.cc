// The HTTP request handling of the host (host/api_server.h, host/http_connection.h): from the
// bytes of a request to the envelope, through the real server on a loopback port.
//
// The server runs for the whole process, with one fake class (HostTest.Probe, see
// host/host_test_library.h) registered under its ProgID, an allow-list of one database, and short
// deadlines. Each input is sent as it stands on a connection of its own, which then closes its
// sending side; the answers are read until the server closes.
//
// Rules checked beyond "no crash, no sanitizer report": the server closes the connection within
// its deadlines; whatever it sends is a sequence of well-formed HTTP responses; none is a 500
// (bad input is the client's fault, never the server's); every JSON answer of the API is an
// envelope ({"ok":true,"type":...} or {"ok":false,"error":{"number":N,...}}); and the server
// still answers a good request after each input.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spdlog/logger.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "host/api_server.h"
#include "host/host_test_library.h"

namespace kalvune {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr auto kDeadline = 500ms;       // head, body and idle deadlines of the server
constexpr int kReadTimeoutSeconds = 4;  // far beyond every deadline: no answer is a finding

class FuzzedHost {
 public:
  FuzzedHost()
      : server_(Settings(), catalog_, std::make_shared<spdlog::logger>("fuzz")),
        port_(server_.Bind()),
        thread_([this] { server_.Serve(); }) {
    server_.WaitUntilServing();
  }
  int port() const { return port_; }

 private:
  static host::ServerSettings Settings() {
    host::ServerSettings settings;
    settings.bind_address = "127.0.0.1";
    settings.port = 0;
    settings.workers = 2;
    settings.io_threads = 1;
    settings.head_timeout = settings.body_timeout = settings.idle_timeout = kDeadline;
    settings.allowed_connect_strings = {u"Provider=SQLite;Data Source=/nonexistent/fuzz.db"};
    return settings;
  }

  host::testing::ScopedProbeClass probe_;
  host::TypeCatalog catalog_{{&host::testing::HostTestTypeLibrary()}};
  host::ApiServer server_;
  int port_;
  std::thread thread_;  // runs for the whole process
};

// Connects `fd` to `address` by `deadline`. An interrupted connect (EINTR) goes on in the
// background, so it is waited for rather than started again.
bool Connect(int fd, const sockaddr_in& address, std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR && errno != EINPROGRESS) return false;
  pollfd writable{fd, POLLOUT, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    const int ready = ::poll(&writable, 1, static_cast<int>(left.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    errno = error;
    return error == 0;
  }
}

// Sends `request` on a new connection, closes the sending side and returns every byte the server
// sent until it closed; the bool is false when it did not close within the read timeout.
std::pair<bool, std::string> Exchange(int port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  fuzz::Require(fd >= 0, "a socket");
  timeval limit{kReadTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Closing with a reset leaves no TIME_WAIT behind: a run makes many thousand connections.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer interrupts a call on a socket with a timeout (EINTR): such a call is
  // made again, until the overall deadline.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kReadTimeoutSeconds);
  auto interrupted = [&](ssize_t n) {
    return n < 0 && errno == EINTR && std::chrono::steady_clock::now() < deadline;
  };
  if (!Connect(fd, address, deadline)) {
    std::fprintf(stderr, "fuzz: connect: %s\n", std::strerror(errno));
    fuzz::Require(false, "the server accepts a connection");
  }
  // The server may close before it has read everything (a refused head): that ends the sending.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (interrupted(n)) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[65536];
  bool closed = false;
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (interrupted(n)) continue;
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    closed = n == 0 || errno == ECONNRESET;
    break;
  }
  ::close(fd);
  return {closed, received};
}

void CheckEnvelope(const std::string& body) {
  const nlohmann::json envelope = nlohmann::json::parse(body, nullptr, false);
  fuzz::Require(envelope.is_object() && envelope.contains("ok") && envelope["ok"].is_boolean(),
                "a JSON answer is an envelope with ok");
  if (envelope["ok"]) {
    fuzz::Require(envelope.contains("type"), "a successful envelope names its type");
  } else {
    fuzz::Require(envelope.contains("error") && envelope["error"].contains("number") &&
                      envelope["error"]["number"].is_number_integer(),
                  "a failed envelope carries an error number");
  }
}

// Checks every response in `bytes`; returns how many there were.
int CheckResponses(std::string_view bytes) {
  int responses = 0;
  while (!bytes.empty()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(64u << 20);
    boost::beast::error_code error;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    fuzz::Require(!error && parser.is_done(), "the server sends well-formed HTTP responses");
    const auto& response = parser.get();
    fuzz::Require(response.result_int() != 500, "no input makes the server fail with 500");
    if (response[http::field::content_type].starts_with("application/json")) {
      CheckEnvelope(response.body());
    }
    bytes.remove_prefix(used);
    ++responses;
  }
  return responses;
}

FuzzedHost& Host() {
  static FuzzedHost* host = new FuzzedHost();  // lives as long as the process
  return *host;
}

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  const int port = Host().port();
  const auto [closed, answers] =
      Exchange(port, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Require(closed, "the server closes the connection within its deadlines");
  CheckResponses(answers);

  static constexpr std::string_view kGood =
      "POST /api/HostTest.Probe/Make HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16\r\n"
      "Connection: close\r\n\r\n{\"args\":[\"int\"]}";
  const auto [good_closed, good] = Exchange(port, kGood);
  if (!good_closed || !good.starts_with("HTTP/1.1 200 ")) {
    std::fprintf(stderr, "fuzz: the good request got (closed: %d): %.300s\n", good_closed,
                 good.c_str());
  }
  fuzz::Require(good_closed && good.starts_with("HTTP/1.1 200 ") &&
                    good.find("\"value\":-7") != std::string::npos,
                "the server still answers a good request");
  return 0;
}
