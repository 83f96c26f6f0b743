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

// Parses a complete head (request line, fields, empty line) into the method,
// target and header fields of `req`, which keep views into `block`, and into
// `head`. HTTP/1.1 needs exactly one Host field, HTTP/1.0 at most one.
HeadParse parse_request_head(std::string_view block, Request& req, RequestHead& head);

}  // namespace orvane
