#pragma once
// One client connection: it reads request heads, hands each request to the
// handler, writes the answer, and keeps the connection for the next request or
// closes it. It lives on one worker (one event loop on one thread) for its
// whole life, so its handlers never run at the same time and need no strand.
//
// Beast's parser and timers are not used: the head limit (1 MiB + 4096 bytes),
// the header deadline counted from the first byte of a request, the idle
// deadline, the shared budget for unfinished heads and answering requests that
// carry a body without reading it are all rules of this server, and the parser
// stays a pure function that the tests and fuzzers call directly. Deadlines
// are kept by the worker in lists ordered by expiry (see worker.hpp) rather
// than one timer per connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/intrusive/list_hook.hpp>

#include "http_server.hpp"
#include "http_types.hpp"
#include "request_parser.hpp"
#include "response_writer.hpp"

namespace orvane {

class Worker;

// Which of its worker's lists a connection is on; each but `busy` is ordered
// by the connection's deadline.
enum class ConnState { reading, idle, busy, closing, none };

// The bytes received on a connection and not yet consumed: one chunk from the
// worker's pool, or a block grown on the heap for a large head. Holds no
// memory while the connection waits idle.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer();

  std::string_view unread() const { return {data_ + begin_, end_ - begin_}; }
  std::size_t size() const { return end_ - begin_; }
  std::size_t capacity() const { return capacity_; }
  // Free room at the end, growing the buffer up to `max_capacity` when full.
  // May move the unread bytes: never while views into them are in use.
  boost::asio::mutable_buffer space(Worker& w, std::size_t max_capacity);
  void commit(std::size_t n) { end_ += n; }
  void consume(std::size_t n);
  void append(Worker& w, std::string_view bytes);
  // Gives the memory back (to the pool when it came from there); drops unread bytes.
  void release(Worker& w);

 private:
  void reserve(Worker& w, std::size_t capacity);
  char* data_ = nullptr;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
  bool pooled_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Worker& worker, boost::asio::ip::tcp::socket socket);
  ~Connection();

  // On the worker's thread from here on.
  void start();
  // Ends the connection at once: no answer, the socket closed, a pending
  // request cancelled.
  void close();
  // Its deadline has passed.
  void expire() { close(); }
  // The head budget chose this connection to give back its memory.
  void drop() { close(); }

  boost::asio::any_io_executor executor() { return sock_.get_executor(); }

  // The worker's bookkeeping: list membership and deadline.
  using Hook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
  Hook hook;
  ConnState state = ConnState::none;
  ServerClock::time_point deadline{};
  // The head budget's bookkeeping, guarded by its lock.
  std::size_t budget_slot = static_cast<std::size_t>(-1);
  bool budget_dropped = false;

 private:
  enum class Phase { header, idle, handler, writing, closing, closed };

  void begin_request(bool after_response);
  void wait_readable();
  void on_readable(const boost::system::error_code& ec);
  bool read_head_bytes();
  void watch_during_handler();
  void drain_while_closing();
  void parse();
  void dispatch();
  Reply make_reply(std::uint64_t generation);
  void on_reply(std::uint64_t generation, Response res);
  void fail(int status, std::string_view message);
  void hold_head_bytes(std::size_t bytes);

  void write_response();
  void send_more();
  bool send_file_part(const BodyPart& part, std::size_t& sent_this_turn);
  bool read_file_chunk(const BodyPart& part);
  void consume_written(std::size_t n);
  void wait_writable();
  void finish_response();
  void linger_close();
  std::string remote_address() const;

  Worker& worker_;
  boost::asio::ip::tcp::socket sock_;
  // Held while the connection is open: the worker's lists point at it.
  std::shared_ptr<Connection> self_;
  CancelFlag cancelled_;
  Phase phase_ = Phase::header;
  bool waiting_read_ = false;
  bool peer_gone_ = false;

  // Reading.
  ReadBuffer buf_;
  std::size_t scanned_ = 0;    // find_head_end's position in the unread bytes
  std::size_t head_len_ = 0;   // the head being handled, at the front of buf_
  std::string pipelined_;      // bytes that arrive while a request is handled
  std::size_t held_ = 0;       // memory counted against the head budget

  // The request being handled.
  Request req_;
  RequestHead head_info_;
  std::uint64_t request_seq_ = 0;
  bool in_handler_call_ = false;
  Framing framing_;

  // The response being written.
  Response res_;
  std::string_view head_left_;  // unsent head bytes, in the worker's scratch or in head_
  std::string head_;
  bool send_body_ = false;
  std::optional<BodyCursor> cursor_;
  std::unique_ptr<char[]> chunk_;  // a piece of a file read for sending
  std::string_view chunk_left_;
  bool sendfile_unusable_ = false;
  std::vector<boost::asio::const_buffer> bufs_;
};

}  // namespace orvane
