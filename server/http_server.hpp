#pragma once
// Accept loop and one session per connection, with the header deadline, the
// idle deadline and the header-size limit.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

class Logger;

struct ServerLimits {
  // Counted from when reading of a request starts.
  std::chrono::nanoseconds header_timeout = std::chrono::seconds(8);
  // Waiting for the next request on a persistent connection.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  // Request line plus header fields plus the empty line; one byte more is a 431.
  std::size_t max_header_bytes = 1048576 + 4096;
  // Worker threads; 0 means one per hardware thread.
  unsigned threads = 0;
};

// An open TCP listener (opened before the banner, served later).
class Listener {
 public:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port the operating system bound (differs from the request for port 0).
  unsigned short port() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port" the standard way: the port follows the last colon, an
// IPv6 host is written in brackets. False with the reason in `error`.
bool split_host_port(std::string_view address, std::string& host, std::string& port, std::string& error);

// Opens the listener for "host:port" exactly as the user wrote it. An empty
// host listens on every interface. Returns nullptr and sets `error` to a
// readable text on failure.
std::unique_ptr<Listener> open_listener(const std::string& host, long long port, std::string& error);

// Serves until the listener fails; returns the error text.
std::string serve(Listener& listener, Handler handler, ServerLimits limits, Logger& log);

// What the connection needs to know about a request beyond `Request`.
struct RequestHead {
  unsigned minor_version = 1;  // HTTP/1.x
  bool keep_alive = true;      // from the version and the Connection tokens
  bool has_body = false;       // Content-Length above 0, or any Transfer-Encoding
};

enum class HeadParse { ok, bad_request, bad_version };

// Finds the end of a request header (the empty line, CRLF or bare LF line
// endings) in `data`. Returns the header's length including the empty line, or
// 0 when it is not complete. `scanned` carries the search position between calls
// on a growing buffer; start it at 0.
std::size_t find_head_end(std::string_view data, std::size_t& scanned);

// Parses a complete header block (request line, fields, empty line) into
// method, target and headers of `req` and into `head`.
HeadParse parse_request_head(std::string_view block, Request& req, RequestHead& head);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since the epoch.
std::string http_date(long long seconds);

}  // namespace orvane
