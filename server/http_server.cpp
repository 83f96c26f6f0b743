#include "http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#ifndef _WIN32
#include <signal.h>
#endif

#include "connection.hpp"
#include "head_budget.hpp"
#include "listener_impl.hpp"
#include "log.hpp"
#include "worker.hpp"

namespace orvane {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

bool out_of_descriptors(const error_code& ec) {
#ifdef _WIN32
  return ec == net::error::no_descriptors;
#else
  return ec == net::error::no_descriptors || ec.value() == ENFILE;
#endif
}

// Errors after which accepting can go on: the connection was lost before it
// was taken, or the process is short of something for a moment.
bool temporary_accept_error(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::interrupted || ec == net::error::try_again || ec == net::error::would_block ||
         out_of_descriptors(ec);
}

}  // namespace

struct Server::Impl {
  Impl(Listener& listener, Handler handler, ServerLimits limits, Logger& log, std::shared_ptr<ServerClock> clock)
      : l(listener.impl()), clock(std::move(clock)), budget(limits.head_budget), backoff_timer(l.ioc) {
    shared.handler = std::move(handler);
    shared.limits = limits;
    shared.log = &log;
    shared.clock = this->clock.get();
    shared.budget = &budget;
    const unsigned n = limits.threads ? limits.threads : std::max(1u, std::thread::hardware_concurrency());
    // The first loop is the listener's own; the others get one each.
    workers.push_back(std::make_unique<Worker>(l.ioc, shared));
    for (unsigned i = 1; i < n; ++i) {
      own.push_back(std::make_unique<net::io_context>(1));
      workers.push_back(std::make_unique<Worker>(*own.back(), shared));
    }
    // A loop without connections still waits for the next one; stop() ends it.
    for (auto& w : workers) busy.push_back(net::make_work_guard(w->context()));
    if (this->clock) {
      this->clock->on_jump([this] {
        for (auto& w : workers) net::post(w->context(), [w = w.get()] { w->sweep(); });
      });
    }
  }

  ~Impl() {
    if (clock) clock->on_jump(nullptr);
    // Completions still queued on the listener's loop may hold connections of
    // the first worker: let them run out while every worker still exists.
    busy.clear();
    l.ioc.restart();
    l.ioc.poll();
    workers.clear();
    own.clear();
  }

  void accept() {
    if (stopping.load()) return;
    Worker& w = *workers[next_worker++ % workers.size()];
    l.acceptor.async_accept(w.context(), [this, &w](const error_code& ec, tcp::socket socket) {
      on_accept(ec, std::move(socket), w);
    });
  }

  void on_accept(const error_code& ec, tcp::socket socket, Worker& w) {
    if (!ec) {
      backoff = {};
      auto c = std::make_shared<Connection>(w, std::move(socket));
      net::post(w.context(), [c] { c->start(); });
      return accept();
    }
    if (stopping.load() || ec == net::error::operation_aborted) return;
    if (out_of_descriptors(ec) && free_a_descriptor()) return;
    if (temporary_accept_error(ec)) {
      // Short of something else, or no idle connection to give up: try again soon.
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
      backoff_timer.expires_after(backoff);
      backoff_timer.async_wait([this](const error_code& e) {
        if (!e) accept();
      });
      return;
    }
    {
      std::lock_guard<std::mutex> lock(error_mutex);
      error = "accept tcp " + l.address + ": " + ec.message();
    }
    stop();
  }

  // At the descriptor limit a newcomer would get nothing until some
  // connection ends; the connection that has waited idle the longest is
  // closed for it instead. False when no connection is idle.
  bool free_a_descriptor() {
    Worker* longest = nullptr;
    auto oldest = std::numeric_limits<ServerClock::time_point::rep>::max();
    for (auto& w : workers) {
      const auto since = w->oldest_idle();
      if (since < oldest) {
        oldest = since;
        longest = w.get();
      }
    }
    if (!longest) return false;
    net::post(longest->context(), [this, longest] {
      longest->close_longest_idle();
      net::post(l.ioc, [this] { accept(); });
    });
    return true;
  }

  void stop() {
    if (stopping.exchange(true)) return;
    net::post(l.ioc, [this] {
      error_code ignored;
      l.acceptor.close(ignored);
      backoff_timer.cancel();
    });
    for (auto& w : workers) {
      net::post(w->context(), [w = w.get()] {
        w->close_all();
        w->context().stop();
      });
    }
  }

  Listener::Impl& l;
  std::shared_ptr<ServerClock> clock;
  HeadBudget budget;
  ServerShared shared;
  std::vector<std::unique_ptr<net::io_context>> own;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
  std::size_t next_worker = 0;
  net::steady_timer backoff_timer;
  std::chrono::milliseconds backoff{0};
  std::atomic<bool> stopping{false};
  std::mutex error_mutex;
  std::string error;
};

Server::Server(Listener& listener, Handler handler, ServerLimits limits, Logger& log, std::shared_ptr<ServerClock> clock)
    : impl_(std::make_unique<Impl>(listener, std::move(handler), limits, log, std::move(clock))) {}

Server::~Server() = default;

std::string Server::run() {
  Impl& s = *impl_;
  s.accept();
#ifndef _WIN32
  // sendfile has no flag against SIGPIPE: a client that leaves mid-file must
  // end its connection, not the process. Blocked in the serving threads only
  // (the others inherit it), so programs started elsewhere keep the default.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
#endif
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.workers.size(); ++i) threads.emplace_back([w = s.workers[i].get()] { w->context().run(); });
  s.workers[0]->context().run();
  for (auto& t : threads) t.join();
#ifndef _WIN32
  // Drops a pending SIGPIPE of this thread before the old mask could deliver it.
  const timespec no_wait{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  std::lock_guard<std::mutex> lock(s.error_mutex);
  return s.error;
}

void Server::stop() { impl_->stop(); }

ServerStats Server::stats() const {
  ServerStats total;
  for (auto& w : impl_->workers) {
    std::promise<ServerStats> p;
    auto f = p.get_future();
    net::post(w->context(), [&p, w = w.get()] { p.set_value(w->stats()); });
    const ServerStats s = f.get();
    total.connections += s.connections;
    total.idle += s.idle;
    total.reading += s.reading;
  }
  total.head_bytes = impl_->budget.held();
  return total;
}

std::string serve(Listener& listener, Handler handler, ServerLimits limits, Logger& log) {
  Server server(listener, std::move(handler), limits, log);
  std::string error = server.run();
  return error.empty() ? "serving stopped" : error;
}

}  // namespace orvane
