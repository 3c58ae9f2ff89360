// latency_relay: a TCP relay that holds each direction's bytes for a set time, in order, as a
// link with that one-way latency would. It puts a database "on another machine" for the
// benchmarks while every byte stays on this one.
//
//   latency_relay --to 127.0.0.1:5432 --delay-us 500 [--listen-port 0]
//
// It listens on 127.0.0.1 (a free port unless --listen-port names one), prints
// "relaying 127.0.0.1:PORT -> HOST:PORT" once it listens, and relays every connection it accepts
// to --to until it is stopped with SIGINT or SIGTERM. A read of either side is handed on
// `delay` after it arrived: bytes keep their order, and a side's end of stream reaches the other
// side after the bytes before it. It only ever connects to 127.0.0.1 or ::1.
//
// It counts the round trips it has relayed, over all connections: a round trip begins when a
// client sends after the server last spoke on that connection (or sends first), so that a client
// that writes several messages before it waits counts once, and one that waits for every answer
// counts once per answer. It prints "round trips: N" to stderr on SIGUSR1 and when it stops; a
// benchmark divides the difference of two counts by the requests served between them.
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Round trips relayed, over all connections. The relay runs on one thread.
long round_trips = 0;

// Who sent the last bytes on one relayed connection, shared by its two directions.
struct Turn {
  bool server_spoke_last = true;  // the client's first bytes begin a round trip
};

// One direction of a relayed connection: reads `from`, writes `to`, each read `delay` later.
class Direction : public std::enable_shared_from_this<Direction> {
 public:
  Direction(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
            Clock::duration delay, std::shared_ptr<Turn> turn, bool from_client)
      : from_(std::move(from)),
        to_(std::move(to)),
        delay_(delay),
        timer_(to_->get_executor()),
        turn_(std::move(turn)),
        from_client_(from_client) {}

  void Start() { Read(); }

 private:
  struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;  // empty: the end of the stream
  };

  void Read() {
    auto buffer = std::make_shared<std::vector<char>>(64 * 1024);
    from_->async_read_some(
        asio::buffer(*buffer),
        [self = shared_from_this(), buffer](boost::system::error_code error, std::size_t size) {
          buffer->resize(error ? 0 : size);
          if (!error) self->CountTurn();
          self->queue_.push_back({Clock::now() + self->delay_, std::move(*buffer)});
          if (!self->writing_) self->WriteNext();
          if (!error) self->Read();
        });
  }

  void CountTurn() {
    if (from_client_ && turn_->server_spoke_last) ++round_trips;
    turn_->server_spoke_last = !from_client_;
  }

  void WriteNext() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    timer_.expires_at(queue_.front().due);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
      Chunk& chunk = self->queue_.front();
      if (chunk.bytes.empty()) {
        boost::system::error_code ignored;
        self->to_->shutdown(tcp::socket::shutdown_send, ignored);
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      asio::async_write(*self->to_, asio::buffer(chunk.bytes),
                        [self](boost::system::error_code error, std::size_t) {
                          self->queue_.pop_front();
                          if (error) {
                            boost::system::error_code ignored;
                            self->from_->close(ignored);
                            self->queue_.clear();
                            self->writing_ = false;
                            return;
                          }
                          self->WriteNext();
                        });
    });
  }

  std::shared_ptr<tcp::socket> from_, to_;
  Clock::duration delay_;
  asio::steady_timer timer_;
  std::deque<Chunk> queue_;
  bool writing_ = false;
  std::shared_ptr<Turn> turn_;
  bool from_client_;
};

void Accept(tcp::acceptor& acceptor, const tcp::endpoint& target, Clock::duration delay) {
  acceptor.async_accept(
      [&acceptor, target, delay](boost::system::error_code error, tcp::socket accepted) {
        if (!error) {
          auto client = std::make_shared<tcp::socket>(std::move(accepted));
          auto server = std::make_shared<tcp::socket>(acceptor.get_executor());
          server->async_connect(target, [client, server, delay](boost::system::error_code failed) {
            if (failed) return;  // the client sees its connection closed
            const tcp::no_delay no_delay(true);
            client->set_option(no_delay);
            server->set_option(no_delay);
            auto turn = std::make_shared<Turn>();
            std::make_shared<Direction>(client, server, delay, turn, true)->Start();
            std::make_shared<Direction>(server, client, delay, turn, false)->Start();
          });
        }
        Accept(acceptor, target, delay);
      });
}

void PrintRoundTrips() { std::cerr << "round trips: " << round_trips << std::endl; }

void WaitForReport(asio::signal_set& report) {
  report.async_wait([&report](boost::system::error_code error, int) {
    if (error) return;
    PrintRoundTrips();
    WaitForReport(report);
  });
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "latency_relay: %s\nusage: latency_relay --to HOST:PORT --delay-us N "
               "[--listen-port PORT]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string to;
  long delay_us = -1;
  unsigned short listen_port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--to") {
      to = argv[i + 1];
    } else if (option == "--delay-us") {
      delay_us = std::strtol(argv[i + 1], nullptr, 10);
    } else if (option == "--listen-port") {
      listen_port = static_cast<unsigned short>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      Usage("unknown option");
    }
  }
  if (argc % 2 == 0) Usage("every option takes a value");
  if (delay_us < 0 || delay_us > 2'000'000) Usage("--delay-us takes 0 to 2000000");
  const std::size_t colon = to.rfind(':');
  if (colon == std::string::npos) Usage("--to takes HOST:PORT");

  boost::system::error_code error;
  const auto address = asio::ip::make_address(to.substr(0, colon), error);
  if (error || !address.is_loopback()) Usage("--to must be a loopback address");
  const tcp::endpoint target(address,
                             static_cast<unsigned short>(std::stoul(to.substr(colon + 1))));

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), listen_port));
  Accept(acceptor, target, std::chrono::microseconds(delay_us));
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](boost::system::error_code, int) { io.stop(); });
  asio::signal_set report(io, SIGUSR1);
  WaitForReport(report);
  std::cout << "relaying 127.0.0.1:" << acceptor.local_endpoint().port() << " -> " << to
            << std::endl;
  io.run();
  PrintRoundTrips();
  return 0;
}
