#pragma once
// One event loop and the connections it serves. Every open connection is on
// exactly one of four lists by state; a connection joins the end of its list
// when it enters the state, and the time allowed in each state is the same
// for all, so every list is ordered by deadline. One timer per worker wakes
// at the earliest deadline and ends the expired connections from the fronts.
// The front of the idle list is also the connection that has waited longest,
// which is the one to give up when the process runs out of descriptors.

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include "connection.hpp"
#include "http_server.hpp"

namespace orvane {

class HeadBudget;

// What every connection of a server shares; read-only while serving.
struct ServerShared {
  Handler handler;
  ServerLimits limits;
  Logger* log = nullptr;
  ServerClock* clock = nullptr;  // null: the steady clock
  HeadBudget* budget = nullptr;
};

class Worker {
 public:
  // Size of the read buffers a connection starts with.
  static constexpr std::size_t kChunk = 16 * 1024;

  Worker(boost::asio::io_context& ioc, const ServerShared& shared);
  // Closes what is still open; the worker's thread has ended by then.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  boost::asio::io_context& context() { return ioc_; }
  const ServerShared& shared() const { return shared_; }
  ServerClock::time_point now() const {
    return shared_.clock ? shared_.clock->now() : std::chrono::steady_clock::now();
  }

  // Moves `c` to the end of the list of `state`; `deadline` is ignored for busy.
  void track(Connection& c, ConnState state, ServerClock::time_point deadline);
  void untrack(Connection& c);

  // Read buffers: fixed chunks, kept for reuse up to a small number.
  char* take_chunk();
  void give_chunk(char* chunk);
  // Room to build a response head; valid until control returns to the loop.
  std::string& scratch() { return scratch_; }

  // On the worker's thread:
  void sweep();                // ends every connection whose deadline passed
  void close_all();
  bool close_longest_idle();
  ServerStats stats() const;   // connections, idle, reading

  // From any thread: when the longest-idle connection began to wait, as a
  // count of clock ticks; the largest value when none waits.
  ServerClock::time_point::rep oldest_idle() const { return oldest_idle_.load(std::memory_order_relaxed); }

 private:
  using List = boost::intrusive::list<
      Connection, boost::intrusive::member_hook<Connection, Connection::Hook, &Connection::hook>,
      boost::intrusive::constant_time_size<false>>;

  List& list(ConnState s) { return lists_[static_cast<std::size_t>(s)]; }
  void arm(ServerClock::time_point deadline);
  void publish_oldest_idle();

  boost::asio::io_context& ioc_;
  const ServerShared& shared_;
  List lists_[4];
  boost::asio::steady_timer timer_;
  ServerClock::time_point wake_at_ = ServerClock::time_point::max();
  std::atomic<ServerClock::time_point::rep> oldest_idle_{std::numeric_limits<ServerClock::time_point::rep>::max()};
  std::vector<char*> chunks_;
  std::string scratch_;
};

}  // namespace orvane
