#include "host/http_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace kalvune::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kFirstRead = 4096;
// Lingering reads a 64 MiB body that a client writes before it reads; a client that sends more
// than this after its refusal is closed on.
constexpr std::size_t kMaxLingerBytes = std::size_t{256} << 20;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

HttpConnection::HttpConnection(net::ip::tcp::socket socket, HttpService& service,
                               const ServerSettings& settings, ServerCounters& counters)
    : stream_(std::move(socket)),
      service_(service),
      settings_(settings),
      counters_(counters),
      deadline_(stream_.get_executor()) {
  counters_.ConnectionOpened();
}

HttpConnection::~HttpConnection() {
  if (owed_) counters_.RequestFinished();  // its call was dropped at shutdown
  counters_.ConnectionClosed();
}

void HttpConnection::Start() {
  beast::error_code ignored;
  // Each answer goes out in one write; without this it would wait for the client's delayed
  // acknowledgement of the previous segment.
  stream_.socket().set_option(net::ip::tcp::no_delay(true), ignored);
  AwaitRequest();
}

void HttpConnection::StartDeadline(std::chrono::milliseconds limit) {
  stream_.expires_never();
  timed_out_ = false;
  deadline_.expires_after(limit);
  deadline_.async_wait(
      [weak = weak_from_this(), generation = ++deadline_generation_](beast::error_code error) {
        const std::shared_ptr<HttpConnection> self = weak.lock();
        if (error || !self || generation != self->deadline_generation_) return;
        self->timed_out_ = true;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
      });
}

void HttpConnection::StopDeadline() {
  ++deadline_generation_;
  deadline_.cancel();
}

// Waits for the first byte of the next request: a client may keep its connection idle for the
// idle timeout (a new connection for the head timeout), and the head deadline starts only then.
void HttpConnection::AwaitRequest() {
  if (buffer_.size() > 0) return ReadHead();  // a pipelined request is already here
  if (service_.stopping() && !first_request_) return CloseNow();
  StartDeadline(first_request_ ? settings_.head_timeout : settings_.idle_timeout);
  stream_.async_read_some(buffer_.prepare(kFirstRead),
                          [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                            self->StopDeadline();
                            if (error) return self->CloseNow();  // idle, or gone: nothing owed
                            self->buffer_.commit(bytes);
                            self->ReadHead();
                          });
}

void HttpConnection::ReadHead() {
  started_ = Clock::now();
  first_request_ = false;
  routed_ = {};
  parser_.emplace();
  parser_->header_limit(kMaxHeadBytes);
  // The body limit is set once the head has been admitted, so that a request is refused for
  // its token or its target before it is refused for its size.
  parser_->body_limit(boost::none);
  StartDeadline(settings_.head_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            self->StopDeadline();
                            self->OnHead(error);
                          });
}

void HttpConnection::OnHead(beast::error_code error) {
  head_ = HttpRequest(parser_->get().base());
  if (error) DescribeFromRequestLine();
  if (error && timed_out_) return Refuse(408, u"The request head came too slowly");
  if (error == http::error::header_limit) {
    return Refuse(431, u"The request head is larger than 16 KiB");
  }
  if (error == http::error::end_of_stream || error == net::error::eof ||
      error == net::error::connection_reset) {
    return CloseNow();
  }
  if (error) return Refuse(400, u"The request is not well-formed HTTP/1.1");

  if (std::optional<Answer> refusal = service_.Admit(head_, routed_)) {
    // Without a body to skip, the connection can serve the next request.
    return Send(std::move(*refusal), !parser_->is_done());
  }
  const boost::optional<std::uint64_t> length = parser_->content_length();
  if (length && *length > settings_.max_body_bytes) {
    return Refuse(413, u"The request body is larger than the host takes");
  }
  if (parser_->is_done()) return OnBody({});

  const auto expect = head_.find(http::field::expect);
  if (expect != head_.end() && beast::iequals(expect->value(), "100-continue")) {
    stream_.expires_after(settings_.body_timeout);
    return net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->CloseNow();
                              self->ReadBody();
                            });
  }
  ReadBody();
}

// A head that could not be parsed (too large, too slow) still has its request line, most
// likely, at the start of the buffer: its log line names the method and the path from there.
void HttpConnection::DescribeFromRequestLine() {
  if (!head_.method_string().empty()) return;
  const std::string_view received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  const std::string_view line = received.substr(0, received.find("\r\n"));
  const std::size_t method_end = line.find(' ');
  const std::size_t target_end = line.find(' ', method_end + 1);
  if (method_end == std::string_view::npos || target_end == std::string_view::npos) return;
  constexpr std::size_t kLongest = 512;
  head_.method_string(line.substr(0, std::min(method_end, kLongest)));
  head_.target(line.substr(method_end + 1, std::min(target_end - method_end - 1, kLongest)));
}

void HttpConnection::ReadBody() {
  parser_->body_limit(settings_.max_body_bytes);
  StartDeadline(settings_.body_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->StopDeadline();
                     self->OnBody(error);
                   });
}

void HttpConnection::OnBody(beast::error_code error) {
  if (error == http::error::body_limit) {
    return Refuse(413, u"The request body is larger than the host takes");
  }
  if (error && timed_out_) return Refuse(408, u"The request body came too slowly");
  if (error == http::error::end_of_stream || error == net::error::eof ||
      error == net::error::connection_reset) {
    return CloseNow();
  }
  if (error) return Refuse(400, u"The request body is not well-formed");

  stream_.expires_never();  // the call takes as long as it takes; the client waits
  counters_.RequestStarted();
  owed_ = true;
  // A call run on this connection's own thread answers at once; one run on a worker hands its
  // answer back to the connection's strand.
  service_.Handle(parser_->release(), routed_, [self = shared_from_this()](Answer answer) {
    net::dispatch(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
      self->Send(std::move(answer), false);
    });
  });
}

void HttpConnection::Refuse(int status, TextView description) {
  Send(service_.Refusal(status, description), true);
}

void HttpConnection::Send(Answer answer, bool close) {
  close = close || !head_.keep_alive() || service_.stopping();
  // A request counts as in flight until its answer is written and logged, refusals included.
  if (!std::exchange(owed_, true)) counters_.RequestStarted();
  // What the client still sends is read while the answer goes out: a client that writes its
  // whole body before it reads would otherwise never get to the answer.
  if (close) Linger();
  auto shared = std::make_shared<Answer>(std::move(answer));
  shared->response.version(11);
  shared->response.keep_alive(!close);
  shared->response.prepare_payload();
  stream_.expires_after(settings_.body_timeout);
  writing_ = true;
  http::async_write(
      stream_, shared->response,
      [self = shared_from_this(), shared, close](beast::error_code error, std::size_t) {
        self->writing_ = false;
        self->service_.Answered(self->head_, self->routed_, *shared, Clock::now() - self->started_);
        if (std::exchange(self->owed_, false)) self->counters_.RequestFinished();
        if (error) return self->CloseNow();
        if (!close) return self->AwaitRequest();
        beast::error_code ignored;
        self->stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        if (self->drained_) self->CloseNow();
      });
}

void HttpConnection::Linger() {
  if (std::exchange(lingering_, true)) return;
  buffer_.clear();
  StartDeadline(settings_.body_timeout);
  Drain(kMaxLingerBytes);
}

void HttpConnection::Drain(std::size_t budget) {
  buffer_.clear();
  stream_.async_read_some(
      buffer_.prepare(kFirstRead),
      [self = shared_from_this(), budget](beast::error_code error, std::size_t bytes) {
        if (!error && bytes < budget) return self->Drain(budget - bytes);
        // The client closed, went quiet past the deadline, or sent more than it may.
        self->drained_ = true;
        if (!self->writing_) self->CloseNow();
      });
}

void HttpConnection::CloseNow() {
  StopDeadline();
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

}  // namespace kalvune::host
