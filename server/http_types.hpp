#pragma once
// The request and response as the handlers see them, independent of the socket
// layer, so routing, file serving and the API can be tested without a network.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Response header fields in order. Names compare without regard to case.
class Headers {
 public:
  // First value of the field, or empty; valid until the field changes.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every earlier value of the field; a new field goes at the end.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void erase(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Request header fields in order: views into the bytes of the request head,
// which stay unchanged until the request is answered. Names compare without
// regard to case.
class RequestHeaders {
 public:
  using Field = std::pair<std::string_view, std::string_view>;
  // First value of the field, or empty.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // Keeps views: the bytes must outlive the request.
  void add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  void reserve(std::size_t n) { fields_.reserve(n); }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Random-access bytes behind a response body: a file of the asset tree (in
// memory) or a file on disk (read on demand, so large downloads stream).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // The whole content when it is in memory (zero-copy path), else nullptr.
  virtual const char* data() const { return nullptr; }
  // Reads up to n bytes at offset; returns the count read, or -1 on error.
  virtual long long read_at(std::uint64_t offset, char* buf, std::size_t n) const = 0;
  // An open file descriptor holding the bytes from `native_offset()` on, valid
  // as long as the source lives, so the kernel can copy them to a socket
  // itself; -1 when there is none.
  virtual int native_handle() const { return -1; }
  virtual std::uint64_t native_offset() const { return 0; }
};

// A body is a sequence of parts: literal bytes or a slice of a ByteSource.
struct BodyPart {
  std::string bytes;
  std::shared_ptr<const ByteSource> source;  // when set, the slice below is used
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t size() const { return source ? length : bytes.size(); }
};

struct Body {
  std::vector<BodyPart> parts;

  void append(std::string text) { parts.push_back(BodyPart{std::move(text), nullptr, 0, 0}); }
  void append(std::shared_ptr<const ByteSource> src, std::uint64_t offset, std::uint64_t length) {
    parts.push_back(BodyPart{{}, std::move(src), offset, length});
  }
  std::uint64_t size() const {
    std::uint64_t n = 0;
    for (const auto& p : parts) n += p.size();
    return n;
  }
  bool empty() const { return size() == 0; }
  void clear() { parts.clear(); }
};

// Set once the client's connection is gone; handlers that wait watch it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Request {
  std::string_view method;     // as received, e.g. "GET"
  std::string_view target;     // the request-target as received
  std::string path;            // percent-decoded path
  std::string raw_path;        // the escaped path as received, only when it is not the standard escaping of `path`
  std::string_view escaped;    // the path as received, still escaped (set with the path)
  std::string_view raw_query;  // after "?", without it; empty when absent
  bool has_query = false;
  RequestHeaders headers;
  CancelFlag cancelled;        // null outside a connection

  // The escaped form of the path: raw_path when retained, else the standard escaping of path.
  std::string escaped_path() const;
};

struct Response {
  int status = 200;
  Headers headers;
  Body body;
  // When false, the connection layer adds "Content-Length" from the body unless
  // the status forbids a body (1xx, 204, 304) or the handler set it already.
  bool close_connection = false;
};

// Called exactly once with the finished response; may be called from any
// thread. The request stays valid until then.
using Reply = std::function<void(Response)>;
// `response` arrives with the policy headers already set.
using Handler = std::function<void(const Request&, Response response, Reply reply)>;

// Writes the plain-text error form: drops Content-Length, sets the text type and
// nosniff, the status, and the message plus a line feed as the body.
void plain_error(Response& res, int status, std::string_view message);

// The one 301 builder. The router's own redirects carry a small link page
// (`link_page`): its type for GET and HEAD, the page itself for GET; the file
// servers' relative redirects carry no body at all.
enum class RedirectBody { none, link_page };
void moved_permanently(Response& res, std::string location, RedirectBody body, std::string_view method);

}  // namespace orvane
