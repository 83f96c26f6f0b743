#pragma once
// The HTTP/1.1 server: one event loop per core, each serving its own
// connections; the listener's loop also accepts and hands every new
// connection to the next loop in turn.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http_types.hpp"
#include "listener.hpp"

namespace orvane {

class Logger;

struct ServerLimits {
  // Counted from when reading of a request starts.
  std::chrono::nanoseconds header_timeout = std::chrono::seconds(8);
  // Waiting for the next request on a persistent connection.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  // Request line plus header fields plus the empty line; one byte more is a 431.
  std::size_t max_header_bytes = 1048576 + 4096;
  // Memory all connections together may hold for unfinished request heads
  // (read buffers, counted whole). Past it, the connections holding the most
  // are closed, so a crowd of clients that never finish their heads cannot
  // take all memory; a well-behaved request never comes near it.
  std::size_t head_budget = std::size_t{256} << 20;
  // Event loops; 0 means one per hardware thread.
  unsigned threads = 0;
};

// The time source of connection deadlines. The server uses the steady clock;
// tests hand in a clock that they move by hand and that reports each move.
class ServerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~ServerClock() = default;
  virtual time_point now() const = 0;
  // The server asks to hear when the time jumps; null withdraws the wish.
  virtual void on_jump(std::function<void()> moved) { (void)moved; }
};

// A snapshot of the connections being served.
struct ServerStats {
  std::size_t connections = 0;  // open
  std::size_t idle = 0;         // kept alive between requests
  std::size_t reading = 0;      // receiving a request head
  std::size_t head_bytes = 0;   // memory held for unfinished request heads
};

class Server {
 public:
  // `clock` may be null for the steady clock.
  Server(Listener& listener, Handler handler, ServerLimits limits, Logger& log,
         std::shared_ptr<ServerClock> clock = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on the calling thread and as many more as the limits ask, until
  // stop() or a failure of the listener. Returns "" after stop(), else the
  // error text.
  std::string run();
  // Closes the listener and every connection and makes run() return. Safe
  // from any thread, also before run() and more than once.
  void stop();
  // Waits for a snapshot from every event loop; not from a serving thread.
  ServerStats stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves until the listener fails; returns the error text.
std::string serve(Listener& listener, Handler handler, ServerLimits limits, Logger& log);

}  // namespace orvane
