#pragma once
// The request head parser: pure functions over the received bytes, so the
// connection, the tests and the fuzzers share one set of rules.

#include <cstddef>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

// What the connection needs to know about a request beyond `Request`.
struct RequestHead {
  unsigned minor_version = 1;  // HTTP/1.x
  bool keep_alive = true;      // from the version and the Connection tokens
  bool has_body = false;       // Content-Length above 0, or any Transfer-Encoding
};

enum class HeadParse { ok, bad_request, bad_version };

// Finds the end of a request head (the empty line, CRLF or bare LF line
// endings) in `data`. Returns the head's length including the empty line, or
// 0 when it is not complete. `scanned` carries the search position between
// calls on a growing buffer; start it at 0.
std::size_t find_head_end(std::string_view data, std::size_t& scanned);

// Where the head of the next request stands in the bytes received so far.
struct HeadScan {
  enum Status { incomplete, complete, too_large } status = incomplete;
  std::size_t skipped = 0;  // empty lines before the request line, to drop
  std::size_t length = 0;   // when complete: the head's bytes after those lines
};
// Skips empty lines before a request line, then looks for the end of the head
// within its first `limit` bytes; a head that has not ended there is too large.
// `scanned` carries the search between calls, as for find_head_end; the caller
// drops the skipped bytes before the next call.
HeadScan scan_request_head(std::string_view data, std::size_t limit, std::size_t& scanned);

// Parses a complete head (request line, fields, empty line) into the method,
// target and header fields of `req`, which keep views into `block`, and into
// `head`. HTTP/1.1 needs exactly one Host field, HTTP/1.0 at most one.
HeadParse parse_request_head(std::string_view block, Request& req, RequestHead& head);

}  // namespace orvane
