#pragma once
// The response on the wire: the status line and header block as the
// connection sends them, and a cursor that walks a body part by part for
// gathered writes. Pure, so it is tested without sockets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

// How the connection frames one response.
struct Framing {
  bool head_only = false;   // a HEAD request: the GET headers, no body
  bool keep_alive = true;   // false: "Connection: close"
  bool http10 = false;      // an HTTP/1.0 client that keeps the connection is told so
};

// 1xx, 204 and 304 carry no body.
bool body_forbidden(int status);

// Appends the status line and header block of `res` to `out`. Adds "Date"
// unless the handler set one, "Content-Length" from the body unless it set one
// or the status forbids a body, and "Connection" as `framing` says; a
// "Connection" field of the handler's own is not sent. Line breaks in values
// become blanks, so no value can add a line of its own.
void write_response_head(const Response& res, const Framing& framing, std::string& out);

// The Date value of the current second, formatted once per second and thread.
std::string_view current_http_date();

// A piece of a body that is in memory.
struct Slice {
  const char* data;
  std::size_t size;
};

// Walks a body from its start. In-memory parts (literal bytes and in-memory
// sources) come out as slices; a part that is only reachable through
// ByteSource::read_at, or that the kernel can send from a file descriptor, is
// reported by file_part() for the caller to hand to the kernel or read.
class BodyCursor {
 public:
  explicit BodyCursor(const Body& body) : body_(&body) { skip_empty(); }
  bool done() const { return part_ == body_->parts.size(); }
  // The current part when it is not in memory; nullptr otherwise or when done.
  const BodyPart* file_part() const;
  // Bytes of the current part already passed.
  std::uint64_t offset() const { return offset_; }
  // Calls f(Slice) for up to `max` in-memory slices from the current
  // position, stopping at a file part; returns how many it produced.
  // `before_file` tells whether a file part follows the last of them.
  template <class F>
  std::size_t gather(std::size_t max, F f, bool* before_file = nullptr) const {
    std::size_t n = 0;
    std::uint64_t off = offset_;
    std::size_t i = part_;
    for (; i < body_->parts.size() && n < max; ++i, off = 0) {
      const Slice s = slice(body_->parts[i], off);
      if (!s.data) break;
      if (s.size) {
        f(s);
        ++n;
      }
    }
    if (before_file) *before_file = i < body_->parts.size() && !slice(body_->parts[i], off).data;
    return n;
  }
  // Moves past `n` bytes.
  void advance(std::uint64_t n);

 private:
  static Slice slice(const BodyPart& p, std::uint64_t from);
  void skip_empty();

  const Body* body_;
  std::size_t part_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace orvane
