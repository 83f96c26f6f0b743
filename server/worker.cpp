#include "worker.hpp"

#include <algorithm>

namespace orvane {

namespace {

// Free chunks kept per worker; more are returned to the heap.
constexpr std::size_t kKeptChunks = 64;
constexpr auto kNoIdle = std::numeric_limits<ServerClock::time_point::rep>::max();

}  // namespace

Worker::Worker(boost::asio::io_context& ioc, const ServerShared& shared) : ioc_(ioc), shared_(shared), timer_(ioc) {
  scratch_.reserve(4096);
}

Worker::~Worker() {
  close_all();
  for (char* c : chunks_) delete[] c;
}

void Worker::track(Connection& c, ConnState state, ServerClock::time_point deadline) {
  const bool idle_changes = c.state == ConnState::idle || state == ConnState::idle;
  c.hook.unlink();
  c.state = state;
  c.deadline = state == ConnState::busy ? ServerClock::time_point::max() : deadline;
  list(state).push_back(c);
  if (c.deadline < wake_at_) arm(c.deadline);
  if (idle_changes) publish_oldest_idle();
}

void Worker::untrack(Connection& c) {
  const bool was_idle = c.state == ConnState::idle;
  c.hook.unlink();
  c.state = ConnState::none;
  if (was_idle) publish_oldest_idle();
}

void Worker::publish_oldest_idle() {
  List& idle = list(ConnState::idle);
  // The deadline less the common idle time is when it began to wait; the
  // deadline itself orders the same way, and that is all the reader needs.
  oldest_idle_.store(idle.empty() ? kNoIdle : idle.front().deadline.time_since_epoch().count(), std::memory_order_relaxed);
}

char* Worker::take_chunk() {
  if (chunks_.empty()) return new char[kChunk];
  char* c = chunks_.back();
  chunks_.pop_back();
  return c;
}

void Worker::give_chunk(char* chunk) {
  if (chunks_.size() < kKeptChunks) {
    chunks_.push_back(chunk);
  } else {
    delete[] chunk;
  }
}

void Worker::arm(ServerClock::time_point deadline) {
  wake_at_ = deadline;
  const auto wait = std::max(deadline - now(), ServerClock::time_point::duration::zero());
  timer_.expires_after(wait);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) sweep();  // cancelled waits were replaced by an earlier one
  });
}

void Worker::sweep() {
  const auto t = now();
  ServerClock::time_point next = ServerClock::time_point::max();
  for (ConnState s : {ConnState::reading, ConnState::idle, ConnState::closing}) {
    List& l = list(s);
    while (!l.empty() && l.front().deadline <= t) {
      // The connection may be gone once it is closed; hold it meanwhile.
      std::shared_ptr<Connection> hold = l.front().shared_from_this();
      hold->expire();
    }
    if (!l.empty()) next = std::min(next, l.front().deadline);
  }
  wake_at_ = ServerClock::time_point::max();
  if (next != ServerClock::time_point::max()) arm(next);
}

void Worker::close_all() {
  for (List& l : lists_) {
    while (!l.empty()) {
      std::shared_ptr<Connection> hold = l.front().shared_from_this();
      hold->close();
    }
  }
  timer_.cancel();
  wake_at_ = ServerClock::time_point::max();
}

bool Worker::close_longest_idle() {
  List& idle = list(ConnState::idle);
  if (idle.empty()) return false;
  std::shared_ptr<Connection> hold = idle.front().shared_from_this();
  hold->close();
  return true;
}

ServerStats Worker::stats() const {
  ServerStats s;
  for (const List& l : lists_) s.connections += l.size();
  s.idle = lists_[static_cast<std::size_t>(ConnState::idle)].size();
  s.reading = lists_[static_cast<std::size_t>(ConnState::reading)].size();
  return s;
}

}  // namespace orvane
