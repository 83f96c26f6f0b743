#include "connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif

#include "head_budget.hpp"
#include "log.hpp"
#include "syntax.hpp"
#include "url.hpp"
#include "worker.hpp"

namespace orvane {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Bytes one connection sends before letting the others of its worker run.
constexpr std::size_t kTurnBytes = 1024 * 1024;
// Buffers handed to one gathered write.
constexpr std::size_t kMaxBuffers = 16;
// Piece of a file read for sending when the kernel cannot copy it itself.
constexpr std::size_t kFileChunk = 64 * 1024;
// How long a closing connection keeps draining what the client still sends,
// so the kernel does not reset the connection before the client read the answer.
constexpr auto kLinger = std::chrono::milliseconds(500);

bool would_block(const error_code& ec) { return ec == net::error::would_block || ec == net::error::try_again; }

}  // namespace

// --- read buffer ---------------------------------------------------------------

ReadBuffer::~ReadBuffer() {
  // The worker may be gone by now; its pool is not needed to free memory.
  if (pooled_) {
    delete[] data_;
  } else {
    std::free(data_);
  }
}

void ReadBuffer::reserve(Worker& w, std::size_t capacity) {
  char* fresh;
  bool pooled = capacity <= Worker::kChunk;
  if (pooled) {
    fresh = w.take_chunk();
    capacity = Worker::kChunk;
  } else {
    fresh = static_cast<char*>(std::malloc(capacity));
    if (!fresh) throw std::bad_alloc();
  }
  if (size()) std::memcpy(fresh, data_ + begin_, size());
  end_ -= begin_;
  begin_ = 0;
  if (data_) {
    if (pooled_) {
      w.give_chunk(data_);
    } else {
      std::free(data_);
    }
  }
  data_ = fresh;
  capacity_ = capacity;
  pooled_ = pooled;
}

net::mutable_buffer ReadBuffer::space(Worker& w, std::size_t max_capacity) {
  if (!data_) reserve(w, Worker::kChunk);
  if (end_ == capacity_) {
    if (begin_ > 0) {
      std::memmove(data_, data_ + begin_, size());
      end_ -= begin_;
      begin_ = 0;
    } else if (capacity_ < max_capacity) {
      reserve(w, std::min(max_capacity, capacity_ * 2));
    }
  }
  return net::mutable_buffer(data_ + end_, capacity_ - end_);
}

void ReadBuffer::consume(std::size_t n) {
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
}

void ReadBuffer::append(Worker& w, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!data_ || capacity_ - end_ < bytes.size()) {
    if (begin_ > 0 && capacity_ - size() >= bytes.size()) {
      std::memmove(data_, data_ + begin_, size());
      end_ -= begin_;
      begin_ = 0;
    } else {
      reserve(w, size() + bytes.size());
    }
  }
  std::memcpy(data_ + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

void ReadBuffer::release(Worker& w) {
  if (data_) {
    if (pooled_) {
      w.give_chunk(data_);
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  capacity_ = begin_ = end_ = 0;
  pooled_ = false;
}

// --- connection ------------------------------------------------------------------

Connection::Connection(Worker& worker, tcp::socket socket) : worker_(worker), sock_(std::move(socket)) {}

Connection::~Connection() = default;

void Connection::start() {
  self_ = shared_from_this();
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  error_code ec;
  sock_.set_option(tcp::no_delay(true), ec);
  // Reads and writes are tried at once and only wait when the socket is not ready.
  sock_.non_blocking(true, ec);
  if (ec) return close();
  begin_request(false);
}

void Connection::close() {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  worker_.untrack(*this);
  if (cancelled_) cancelled_->store(true);
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);  // ends pending waits
  buf_.release(worker_);
  std::string().swap(pipelined_);
  hold_head_bytes(0);  // after the memory is freed, so giving it back finds it
  res_ = Response{};
  cursor_.reset();
  // The last line: without this reference the connection may be gone at once.
  std::shared_ptr<Connection> last = std::move(self_);
}

// --- reading -------------------------------------------------------------------

// Starts waiting for a request; `after_response` says whether one came before.
void Connection::begin_request(bool after_response) {
  scanned_ = 0;
  if (buf_.size() == 0) buf_.release(worker_);
  const ServerLimits& limits = worker_.shared().limits;
  if (after_response && buf_.size() == 0) {
    if (peer_gone_) return close();
    phase_ = Phase::idle;
    worker_.track(*this, ConnState::idle, worker_.now() + limits.idle_timeout);
    return wait_readable();
  }
  phase_ = Phase::header;
  worker_.track(*this, ConnState::reading, worker_.now() + limits.header_timeout);
  parse();
}

void Connection::wait_readable() {
  if (waiting_read_ || phase_ == Phase::closed) return;
  waiting_read_ = true;
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    self->waiting_read_ = false;
    self->on_readable(ec);
  });
}

void Connection::on_readable(const error_code& ec) {
  if (phase_ == Phase::closed) return;
  if (ec) {
    peer_gone_ = true;
    if (phase_ == Phase::handler) {
      cancelled_->store(true);  // the handler sees the client leave; its answer closes
      return;
    }
    return close();
  }
  switch (phase_) {
    case Phase::idle:
      // The first byte of the next request starts its header time.
      phase_ = Phase::header;
      worker_.track(*this, ConnState::reading, worker_.now() + worker_.shared().limits.header_timeout);
      [[fallthrough]];
    case Phase::header:
      if (read_head_bytes()) parse();
      return;
    case Phase::handler:
      return watch_during_handler();
    case Phase::closing:
      return drain_while_closing();
    case Phase::writing:
    case Phase::closed:
      return;
  }
}

// Reads what has arrived into the buffer; false when nothing is to be parsed.
bool Connection::read_head_bytes() {
  const std::size_t limit = worker_.shared().limits.max_header_bytes;
  error_code ec;
  const std::size_t n = sock_.read_some(buf_.space(worker_, limit + Worker::kChunk), ec);
  if (would_block(ec)) {
    wait_readable();
    return false;
  }
  if (ec) {
    peer_gone_ = true;
    close();
    return false;
  }
  buf_.commit(n);
  return true;
}

// While the handler works, reading only notices a client that leaves; bytes of
// pipelined requests wait aside, because the request's views point into buf_.
void Connection::watch_during_handler() {
  char piece[Worker::kChunk];
  error_code ec;
  const std::size_t n = sock_.read_some(net::buffer(piece), ec);
  if (would_block(ec)) return wait_readable();
  if (ec) {
    peer_gone_ = true;
    cancelled_->store(true);
    return;
  }
  pipelined_.append(piece, n);
  hold_head_bytes(pipelined_.capacity());
  // Past a head's worth nothing more is taken in until the answer is out.
  if (pipelined_.size() < worker_.shared().limits.max_header_bytes) wait_readable();
}

void Connection::drain_while_closing() {
  char piece[Worker::kChunk];
  error_code ec;
  sock_.read_some(net::buffer(piece), ec);
  if (would_block(ec)) return wait_readable();
  if (ec) return close();
  wait_readable();
}

void Connection::hold_head_bytes(std::size_t bytes) {
  if (bytes == held_) return;
  held_ = bytes;
  worker_.shared().budget->update(*this, bytes);
}

void Connection::parse() {
  const HeadScan scan = scan_request_head(buf_.unread(), worker_.shared().limits.max_header_bytes, scanned_);
  buf_.consume(scan.skipped);
  if (scan.status == HeadScan::too_large) return fail(431, "431 Request Header Fields Too Large");
  if (scan.status == HeadScan::incomplete) {
    if (peer_gone_) return close();
    // What the unfinished head costs: the memory that holds it.
    hold_head_bytes(buf_.capacity());
    return wait_readable();
  }
  hold_head_bytes(0);
  const std::size_t end = scan.length;
  req_ = Request{};
  switch (parse_request_head(buf_.unread().substr(0, end), req_, head_info_)) {
    case HeadParse::ok: break;
    case HeadParse::bad_request: return fail(400, "400 Bad Request");
    case HeadParse::bad_version: return fail(505, "505 HTTP Version Not Supported");
  }
  head_len_ = end;
  dispatch();
}

// --- handling ------------------------------------------------------------------

void Connection::dispatch() {
  if (!parse_target(req_)) return fail(400, "400 Bad Request");
  req_.cancelled = cancelled_;
  framing_.head_only = req_.method == "HEAD";
  framing_.http10 = head_info_.minor_version == 0;
  // A body is never read, so the connection cannot carry another request.
  framing_.keep_alive = head_info_.keep_alive && !head_info_.has_body;

  phase_ = Phase::handler;
  worker_.track(*this, ConnState::busy, {});
  const std::uint64_t generation = ++request_seq_;
  in_handler_call_ = true;
  try {
    worker_.shared().handler(req_, Response{}, make_reply(generation));
  } catch (const std::exception& e) {
    // A failing handler costs its own connection, not the server.
    in_handler_call_ = false;
    if (phase_ == Phase::handler) {
      worker_.shared().log->line("http: panic serving " + remote_address() + ": " + e.what());
      close();
    }
    return;
  }
  in_handler_call_ = false;
  // The answer comes later: meanwhile notice a client that leaves, so the
  // handler's work can be cancelled.
  if (phase_ == Phase::handler) wait_readable();
}

Reply Connection::make_reply(std::uint64_t generation) {
  return [self = shared_from_this(), generation](Response res) {
    // An answer given during the handler call goes out at once; others are
    // carried to the connection's own thread.
    if (self->worker_.context().get_executor().running_in_this_thread() && self->in_handler_call_) {
      self->on_reply(generation, std::move(res));
      return;
    }
    net::post(self->sock_.get_executor(), [self, generation, res = std::move(res)]() mutable {
      self->on_reply(generation, std::move(res));
    });
  };
}

void Connection::on_reply(std::uint64_t generation, Response res) {
  if (generation != request_seq_ || phase_ != Phase::handler) return;  // only the first answer counts
  res_ = std::move(res);
  if (res_.close_connection || iequals(res_.headers.get("Connection"), "close")) framing_.keep_alive = false;
  if (peer_gone_) framing_.keep_alive = false;
  write_response();
}

void Connection::fail(int status, std::string_view message) {
  hold_head_bytes(0);
  res_ = Response{};
  plain_error(res_, status, message);
  framing_ = Framing{false, false, false};
  head_len_ = buf_.size();  // nothing after a broken head is read
  phase_ = Phase::handler;
  worker_.track(*this, ConnState::busy, {});
  write_response();
}

// --- writing -------------------------------------------------------------------

void Connection::write_response() {
  phase_ = Phase::writing;
  std::string& head = worker_.scratch();
  head.clear();
  write_response_head(res_, framing_, head);
  head_left_ = head;
  send_body_ = !framing_.head_only && !body_forbidden(res_.status);
  cursor_.emplace(res_.body);
  chunk_left_ = {};
  send_more();
  // Whatever of the head is still unsent moves out of the shared scratch.
  if (phase_ == Phase::writing && !head_left_.empty() && head_left_.data() != head_.data()) {
    head_.assign(head_left_);
    head_left_ = head_;
  }
}

// Writes as much of the response as the socket takes now, then either
// finishes it or waits until the socket can take more.
void Connection::send_more() {
  std::size_t sent_this_turn = 0;
  while (phase_ == Phase::writing) {
    if (sent_this_turn >= kTurnBytes) {
      // Let the other connections of this worker have a turn.
      net::post(sock_.get_executor(), [self = shared_from_this()] {
        if (self->phase_ == Phase::writing) self->send_more();
      });
      return;
    }
    bufs_.clear();
    bool before_file = false;
    if (!head_left_.empty()) bufs_.emplace_back(head_left_.data(), head_left_.size());
    if (send_body_) {
      if (!chunk_left_.empty()) {
        bufs_.emplace_back(chunk_left_.data(), chunk_left_.size());
      } else {
        cursor_->gather(kMaxBuffers - bufs_.size(), [&](Slice s) { bufs_.emplace_back(s.data, s.size); }, &before_file);
      }
    }
    if (bufs_.empty()) {
      const BodyPart* file = send_body_ ? cursor_->file_part() : nullptr;
      if (!file) return finish_response();
#ifdef __linux__
      if (!sendfile_unusable_ && file->source->native_handle() >= 0) {
        if (!send_file_part(*file, sent_this_turn)) return;
        continue;
      }
#endif
      if (!read_file_chunk(*file)) return close();
      continue;
    }
    error_code ec;
    std::size_t n;
#ifdef __linux__
    // Bytes followed by a file the kernel sends: held back until the file's
    // first bytes join them, so they share packets.
    n = before_file ? sock_.send(bufs_, MSG_MORE, ec) : sock_.write_some(bufs_, ec);
#else
    n = sock_.write_some(bufs_, ec);
#endif
    if (would_block(ec)) return wait_writable();
    if (ec) {
      peer_gone_ = true;
      return close();
    }
    consume_written(n);
    sent_this_turn += n;
  }
}

void Connection::consume_written(std::size_t n) {
  const std::size_t from_head = std::min(n, head_left_.size());
  head_left_.remove_prefix(from_head);
  n -= from_head;
  if (n == 0) return;
  if (!chunk_left_.empty()) {
    chunk_left_.remove_prefix(n);
    cursor_->advance(n);
    return;
  }
  cursor_->advance(n);
}

#ifdef __linux__
// Hands a piece of an open file to the kernel, which copies it to the socket
// itself. False when the connection now waits or has closed.
bool Connection::send_file_part(const BodyPart& part, std::size_t& sent_this_turn) {
  const std::uint64_t done = cursor_->offset();
  const std::uint64_t left = part.length - done;
  off_t offset = static_cast<off_t>(part.source->native_offset() + part.offset + done);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kTurnBytes));
  ssize_t sent;
  do {
    sent = ::sendfile(sock_.native_handle(), part.source->native_handle(), &offset, want);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_writable();
      return false;
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // This file or socket cannot be sent this way: the copying path serves it.
      sendfile_unusable_ = true;
      return true;
    }
    peer_gone_ = true;
    close();
    return false;
  }
  if (sent == 0) {
    // The file shrank below the announced length; a short body must not look complete.
    close();
    return false;
  }
  cursor_->advance(static_cast<std::uint64_t>(sent));
  sent_this_turn += static_cast<std::size_t>(sent);
  return true;
}
#else
bool Connection::send_file_part(const BodyPart&, std::size_t&) { return true; }
#endif

// Reads the next piece of a file part for a gathered write. False when the
// file ended early: its announced length can no longer be kept.
bool Connection::read_file_chunk(const BodyPart& part) {
  if (!chunk_) chunk_ = std::make_unique<char[]>(kFileChunk);
  const std::uint64_t done = cursor_->offset();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(part.length - done, kFileChunk));
  const long long got = part.source->read_at(part.offset + done, chunk_.get(), want);
  if (got <= 0) return false;
  chunk_left_ = std::string_view(chunk_.get(), static_cast<std::size_t>(got));
  return true;
}

void Connection::wait_writable() {
  sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const error_code& ec) {
    if (self->phase_ != Phase::writing) return;
    if (ec) {
      self->peer_gone_ = true;
      return self->close();
    }
    self->send_more();
  });
}

void Connection::finish_response() {
  res_ = Response{};
  cursor_.reset();
  chunk_left_ = {};
  if (head_.capacity() > 4096) std::string().swap(head_);
  head_.clear();
  head_left_ = {};
  buf_.consume(head_len_);
  head_len_ = 0;
  if (!pipelined_.empty()) {
    buf_.append(worker_, pipelined_);
    std::string().swap(pipelined_);
    hold_head_bytes(0);
  }
  if (!framing_.keep_alive) return linger_close();
  if (peer_gone_ && buf_.size() == 0) return close();
  if (buf_.size() > 0) {
    // A pipelined request: taken up on a fresh turn of the loop, so a long
    // row of them does not pile up on the stack.
    phase_ = Phase::header;
    worker_.track(*this, ConnState::reading, worker_.now() + worker_.shared().limits.header_timeout);
    net::post(sock_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::header) self->begin_request(false);
    });
    return;
  }
  begin_request(true);
}

// Half-closes, then reads and drops whatever the client still sends for a
// moment, so unread request bytes do not turn the close into a reset that
// could destroy the answer before the client has read it.
void Connection::linger_close() {
  if (peer_gone_) return close();
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return close();
  phase_ = Phase::closing;
  buf_.release(worker_);
  worker_.track(*this, ConnState::closing, worker_.now() + kLinger);
  wait_readable();
}

std::string Connection::remote_address() const {
  error_code ec;
  const auto ep = sock_.remote_endpoint(ec);
  if (ec) return "?";
  return ep.address().is_v6() ? "[" + ep.address().to_string() + "]:" + std::to_string(ep.port())
                              : ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace orvane
