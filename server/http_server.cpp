#include "http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "log.hpp"
#include "url.hpp"

namespace orvane {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Strand = net::strand<net::io_context::executor_type>;
// A connection's socket runs all its handlers on its own strand.
using Socket = tcp::socket::rebind_executor<Strand>::other;

// ---------------------------------------------------------------------------
// Listener

struct Listener::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::string address;  // "host:port" as formed from the flags, for error texts
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

unsigned short Listener::port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

bool split_host_port(std::string_view a, std::string& host, std::string& port, std::string& error) {
  auto fail = [&](const char* why) {
    error = "address " + std::string(a) + ": " + why;
    return false;
  };
  std::size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::size_t j = 0, k = 0;
  if (a[0] == '[') {
    std::size_t end = a.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == a.size()) return fail("missing port in address");
    if (end + 1 != colon) return fail(a[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = std::string(a.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    host = std::string(a.substr(0, colon));
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  if (a.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (a.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  port = std::string(a.substr(colon + 1));
  return true;
}

namespace {

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] + 32);
  return s;
}

}  // namespace

std::unique_ptr<Listener> open_listener(const std::string& host, long long port_value, std::string& error) {
  auto impl = std::make_unique<Listener::Impl>();
  impl->address = host + ":" + std::to_string(port_value);
  const std::string& address = impl->address;

  std::string h, p, why;
  if (!split_host_port(address, h, p, why)) {
    error = "listen tcp: " + why;
    return nullptr;
  }
  unsigned long port = 0;
  bool port_ok = !p.empty() && p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (port_ok) port = std::stoul(p);
  if (!port_ok || port > 65535) {
    error = "listen tcp: address " + p + ": invalid port";
    return nullptr;
  }

  std::vector<tcp::endpoint> candidates;
  bool dual_stack = false;
  if (h.empty()) {
    // Every interface: one IPv6 socket that also takes IPv4, or IPv4 alone.
    candidates.emplace_back(net::ip::address_v6::any(), static_cast<unsigned short>(port));
    candidates.emplace_back(net::ip::address_v4::any(), static_cast<unsigned short>(port));
    dual_stack = true;
  } else {
    error_code ec;
    auto addr = net::ip::make_address(h, ec);
    if (!ec) {
      candidates.emplace_back(addr, static_cast<unsigned short>(port));
    } else {
      tcp::resolver resolver(impl->ioc);
      auto results = resolver.resolve(h, p, tcp::resolver::numeric_service, ec);
      if (ec || results.empty()) {
        error = "listen tcp: lookup " + h + ": " + lower_first(ec ? ec.message() : "no such host");
        return nullptr;
      }
      // IPv4 first, as a name like "localhost" usually means 127.0.0.1.
      for (const auto& r : results)
        if (r.endpoint().address().is_v4()) {
          candidates.push_back(r.endpoint());
          break;
        }
      if (candidates.empty()) candidates.push_back(results.begin()->endpoint());
    }
  }

  error_code ec;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& ep = candidates[i];
    auto& acc = impl->acceptor;
    if (acc.is_open()) acc.close(ec);
    acc.open(ep.protocol(), ec);
    if (ec) {
      if (dual_stack && i + 1 < candidates.size()) continue;  // no IPv6 here
      error = "listen tcp " + address + ": socket: " + lower_first(ec.message());
      return nullptr;
    }
#ifndef _WIN32
    // The browser launcher must not inherit the listening socket.
    ::fcntl(acc.native_handle(), F_SETFD, FD_CLOEXEC);
    // Lets a restarted server bind while old connections sit in TIME_WAIT.
    acc.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (dual_stack && ep.address().is_v6()) acc.set_option(net::ip::v6_only(false), ec);
    acc.bind(ep, ec);
    if (ec) {
      if (dual_stack && i + 1 < candidates.size() && ec != net::error::address_in_use && ec != net::error::access_denied)
        continue;
      error = "listen tcp " + address + ": bind: " + lower_first(ec.message());
      return nullptr;
    }
    acc.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "listen tcp " + address + ": listen: " + lower_first(ec.message());
      return nullptr;
    }
    return std::make_unique<Listener>(std::move(impl));
  }
  error = "listen tcp " + address + ": no usable address";
  return nullptr;
}

// ---------------------------------------------------------------------------
// Request header

namespace {

// token characters (RFC 9110, 5.6.2)
bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls f(element) for each non-empty element of a comma-separated list.
template <class F>
void for_each_element(std::string_view list, F f) {
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view item = trim_ows(list.substr(0, comma));
    if (!item.empty()) f(item);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::size_t find_head_end(std::string_view data, std::size_t& scanned) {
  std::size_t pos = scanned;
  while (pos < data.size()) {
    const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
    if (!hit) {
      pos = data.size();
      break;
    }
    std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
    // The line after this line feed is empty when it is "\n" or "\r\n".
    if (lf + 1 < data.size() && data[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < data.size() && data[lf + 1] == '\r' && data[lf + 2] == '\n') return lf + 3;
    if (lf + 2 >= data.size()) {
      // Not decidable yet: look at this line feed again when more arrives.
      scanned = lf;
      return 0;
    }
    pos = lf + 1;
  }
  scanned = pos;
  return 0;
}

HeadParse parse_request_head(std::string_view block, Request& req, RequestHead& head) {
  head = RequestHead{};
  bool close = false, keep_alive_token = false;
  bool first = true;
  int hosts = 0;
  std::optional<std::uint64_t> content_length;

  while (!block.empty()) {
    std::size_t lf = block.find('\n');
    if (lf == std::string_view::npos) return HeadParse::bad_request;
    std::string_view line = block.substr(0, lf);
    block.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header

    if (first) {
      first = false;
      std::size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return HeadParse::bad_request;
      std::size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return HeadParse::bad_request;
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string_view version = line.substr(sp2 + 1);
      if (!is_token(method) || target.empty()) return HeadParse::bad_request;
      for (char ch : target) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return HeadParse::bad_request;
      }
      if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
          version[5] > '9' || version[7] < '0' || version[7] > '9')
        return HeadParse::bad_request;
      if (version[5] != '1') return HeadParse::bad_version;
      head.minor_version = static_cast<unsigned>(version[7] - '0');
      req.method.assign(method);
      req.target.assign(target);
      continue;
    }

    // Folded continuation lines are obsolete and refused.
    if (line[0] == ' ' || line[0] == '\t') return HeadParse::bad_request;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeadParse::bad_request;
    std::string_view name = line.substr(0, colon);
    if (!is_token(name)) return HeadParse::bad_request;
    std::string_view value = trim_ows(line.substr(colon + 1));
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return HeadParse::bad_request;
    }

    if (iequals(name, "Content-Length")) {
      bool ok = true;
      bool any = false;
      for_each_element(value, [&](std::string_view item) {
        any = true;
        std::uint64_t n = 0;
        for (char c : item) {
          if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
            ok = false;
            return;
          }
          n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (content_length && *content_length != n) ok = false;
        content_length = n;
      });
      if (!ok || !any) return HeadParse::bad_request;
    } else if (iequals(name, "Transfer-Encoding")) {
      head.has_body = true;
    } else if (iequals(name, "Host")) {
      ++hosts;
    } else if (iequals(name, "Connection")) {
      for_each_element(value, [&](std::string_view item) {
        if (iequals(item, "close")) close = true;
        if (iequals(item, "keep-alive")) keep_alive_token = true;
      });
    }
    req.headers.add(name, std::string(value));
  }
  if (first) return HeadParse::bad_request;
  // HTTP/1.1 names its host exactly once; HTTP/1.0 may leave it out.
  if (hosts > 1 || (hosts == 0 && head.minor_version >= 1)) return HeadParse::bad_request;
  if (content_length && *content_length > 0) head.has_body = true;
  head.keep_alive = !close && (head.minor_version >= 1 || keep_alive_token);
  return HeadParse::ok;
}

// ---------------------------------------------------------------------------
// Dates

std::string http_date(long long seconds) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long days = seconds / 86400, rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  long long wd = days % 7;
  if (wd < 0) wd += 7;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT", kDays[wd], d, kMonths[m - 1], y,
                rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

namespace {

// The Date value for the current second, formatted once per second per thread.
std::string_view current_date() {
  thread_local long long cached_second = -1;
  thread_local std::string cached;
  long long now = static_cast<long long>(std::time(nullptr));
  if (now != cached_second) {
    cached = http_date(now);
    cached_second = now;
  }
  return cached;
}

std::string_view reason_phrase(int status) {
  std::string_view r = status_text(status);
  if (!r.empty()) return r;
  switch (status) {
    case 100: return "Continue";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

bool body_forbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

void append_status(std::string& out, int status) {
  char digits[4];
  int s = status < 0 ? 0 : status > 999 ? 999 : status;
  digits[0] = static_cast<char>('0' + s / 100);
  digits[1] = static_cast<char>('0' + s / 10 % 10);
  digits[2] = static_cast<char>('0' + s % 10);
  digits[3] = ' ';
  out.append(digits, 4);
}

// Header values never carry a line break onto the wire.
void append_value(std::string& out, std::string_view v) {
  if (v.find_first_of("\r\n") == std::string_view::npos) {
    out += v;
    return;
  }
  for (char c : v) out += (c == '\r' || c == '\n') ? ' ' : c;
}

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kDiskChunk = 64 * 1024;
// Most bytes one sendfile call passes before other connections get a turn.
constexpr std::size_t kSendfileChunk = 1024 * 1024;
// How long a closing connection keeps draining what the client still sends, so
// the kernel does not reset the connection before the client read the answer.
constexpr auto kLinger = std::chrono::milliseconds(500);

struct Shared {
  Handler handler;
  ServerLimits limits;
  Logger* log;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket socket, std::shared_ptr<const Shared> shared)
      : sock_(std::move(socket)), timer_(sock_.get_executor()), shared_(std::move(shared)) {}

  void start() {
    error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    begin_request(false);
  }

 private:
  enum class Phase { idle, header, handler, writing, closing, closed };

  // --- deadlines: one timer per connection, re-armed lazily -----------------

  void arm(Clock::duration d) {
    deadline_ = Clock::now() + d;
    if (timer_running_ && timer_expiry_ <= deadline_) return;  // it will re-check when it fires
    timer_running_ = true;
    timer_expiry_ = deadline_;
    timer_.expires_at(deadline_);
    std::uint64_t seq = ++timer_seq_;
    timer_.async_wait([self = shared_from_this(), seq](error_code) { self->on_timer(seq); });
  }

  void disarm() { deadline_ = Clock::time_point::max(); }

  void on_timer(std::uint64_t seq) {
    if (seq != timer_seq_) return;  // superseded by an earlier deadline
    timer_running_ = false;
    if (phase_ == Phase::closed || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_) {
      close();
      return;
    }
    timer_running_ = true;
    timer_expiry_ = deadline_;
    timer_.expires_at(deadline_);
    std::uint64_t next = ++timer_seq_;
    timer_.async_wait([self = shared_from_this(), next](error_code) { self->on_timer(next); });
  }

  // --- reading ---------------------------------------------------------------

  void read_more() {
    if (reading_ || peer_gone_ || phase_ == Phase::closed) return;
    reading_ = true;
    sock_.async_read_some(buf_.prepare(kReadChunk),
                          [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(error_code ec, std::size_t n) {
    reading_ = false;
    if (phase_ == Phase::closed) return;
    if (ec) {
      peer_gone_ = true;
      switch (phase_) {
        case Phase::handler:
          // The client left while its request is being handled.
          req_.cancelled->store(true);
          return;
        case Phase::writing:
          return;  // the write finishes or fails on its own, then the connection closes
        default:
          close();
          return;
      }
    }
    buf_.commit(n);
    switch (phase_) {
      case Phase::idle:
        phase_ = Phase::header;
        arm(shared_->limits.header_timeout);
        parse();
        break;
      case Phase::header:
        parse();
        break;
      case Phase::handler:
      case Phase::writing:
        // Pipelined bytes wait for their turn; keep watching for the client
        // leaving unless a whole header's worth is already waiting.
        if (buf_.size() < shared_->limits.max_header_bytes) read_more();
        break;
      case Phase::closing:
        buf_.consume(buf_.size());
        read_more();
        break;
      case Phase::closed:
        break;
    }
  }

  // Starts waiting for the next request; `idle` says whether a response came before.
  void begin_request(bool idle) {
    scanned_ = 0;
    if (buf_.size() == 0 && buf_.capacity() > 4 * kReadChunk) buf_.shrink_to_fit();
    if (idle && buf_.size() == 0) {
      if (peer_gone_) return close();
      phase_ = Phase::idle;
      arm(shared_->limits.idle_timeout);
      read_more();
      return;
    }
    phase_ = Phase::header;
    arm(shared_->limits.header_timeout);
    parse();
  }

  void parse() {
    const std::size_t limit = shared_->limits.max_header_bytes;
    // Empty lines before a request line are ignored.
    while (scanned_ == 0 && buf_.size() > 0) {
      const char* p = static_cast<const char*>(buf_.data().data());
      if (p[0] == '\n') {
        buf_.consume(1);
      } else if (p[0] == '\r' && buf_.size() >= 2 && p[1] == '\n') {
        buf_.consume(2);
      } else {
        break;
      }
    }
    std::string_view data(static_cast<const char*>(buf_.data().data()), std::min(buf_.size(), limit));
    std::size_t end = find_head_end(data, scanned_);
    if (end == 0) {
      if (buf_.size() >= limit) return fail(431, "431 Request Header Fields Too Large");
      if (peer_gone_) return close();
      read_more();
      return;
    }
    req_ = Request{};
    switch (parse_request_head(data.substr(0, end), req_, head_info_)) {
      case HeadParse::ok: break;
      case HeadParse::bad_request: return fail(400, "400 Bad Request");
      case HeadParse::bad_version: return fail(505, "505 HTTP Version Not Supported");
    }
    buf_.consume(end);
    dispatch();
  }

  // --- handling --------------------------------------------------------------

  void dispatch() {
    if (!parse_target(req_)) return fail(400, "400 Bad Request");

    is_head_ = req_.method == "HEAD";
    http10_ = head_info_.minor_version == 0;
    // A body is never read, so the connection cannot carry another request.
    keep_alive_ = head_info_.keep_alive && !head_info_.has_body;

    phase_ = Phase::handler;
    disarm();
    const std::uint64_t gen = ++request_seq_;
    in_handler_call_ = true;
    try {
      shared_->handler(req_, Response{}, [self = shared_from_this(), gen](Response res) {
        // Synchronous answers stay on this strand; others are carried back to it.
        if (self->sock_.get_executor().running_in_this_thread() && self->in_handler_call_) {
          self->on_reply(gen, std::move(res));
          return;
        }
        net::post(self->sock_.get_executor(),
                  [self, gen, res = std::move(res)]() mutable { self->on_reply(gen, std::move(res)); });
      });
    } catch (const std::exception& e) {
      // A failing handler costs its own connection, not the server.
      in_handler_call_ = false;
      if (phase_ == Phase::handler) {
        shared_->log->line("http: panic serving " + remote_address() + ": " + e.what());
        close();
      }
      return;
    }
    in_handler_call_ = false;
    // Meanwhile watch the socket so a client that leaves cancels the work.
    if (phase_ == Phase::handler && buf_.size() < shared_->limits.max_header_bytes) read_more();
  }

  void on_reply(std::uint64_t gen, Response res) {
    if (gen != request_seq_ || phase_ != Phase::handler) return;  // only the first answer counts
    res_ = std::move(res);
    if (res_.close_connection || iequals(res_.headers.get("Connection"), "close")) keep_alive_ = false;
    if (peer_gone_) keep_alive_ = false;
    write_response();
  }

  void fail(int status, std::string_view message) {
    res_ = Response{};
    plain_error(res_, status, message);
    keep_alive_ = false;
    is_head_ = false;
    http10_ = false;
    disarm();
    write_response();
  }

  // --- writing ---------------------------------------------------------------

  void write_response() {
    phase_ = Phase::writing;
    const int status = res_.status;
    const bool no_body = body_forbidden(status);
    const std::uint64_t body_size = res_.body.size();

    head_.clear();
    head_ += "HTTP/1.1 ";
    append_status(head_, status);
    head_ += reason_phrase(status);
    head_ += "\r\n";
    bool has_date = false, has_length = false;
    for (const auto& [name, value] : res_.headers.fields()) {
      if (iequals(name, "Connection")) continue;
      if (iequals(name, "Date")) has_date = true;
      if (iequals(name, "Content-Length")) has_length = true;
      head_ += name;
      head_ += ": ";
      append_value(head_, value);
      head_ += "\r\n";
    }
    if (!has_date) {
      head_ += "Date: ";
      head_ += current_date();
      head_ += "\r\n";
    }
    // A HEAD answer announces the length the GET body would have.
    if (!has_length && !no_body && !(is_head_ && body_size == 0)) {
      char digits[24];
      int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(body_size));
      head_ += "Content-Length: ";
      head_.append(digits, static_cast<std::size_t>(n));
      head_ += "\r\n";
    }
    if (!keep_alive_) {
      head_ += "Connection: close\r\n";
    } else if (http10_) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";

    send_body_ = !no_body && !is_head_;
    head_sent_ = false;
    part_index_ = 0;
    part_offset_ = 0;
    write_next();
  }

  std::string remote_address() const {
    error_code ec;
    auto ep = sock_.remote_endpoint(ec);
    if (ec) return "?";
    return ep.address().is_v6() ? "[" + ep.address().to_string() + "]:" + std::to_string(ep.port())
                                : ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void write_next() {
    bufs_.clear();
    bool body_in_batch = false;
    if (!head_sent_) {
      bufs_.emplace_back(head_.data(), head_.size());
      head_sent_ = true;
    }
    auto& parts = res_.body.parts;
    while (send_body_ && part_index_ < parts.size()) {
      const BodyPart& part = parts[part_index_];
      if (part.size() == 0) {
        ++part_index_;
        continue;
      }
      if (!part.source) {
        bufs_.emplace_back(part.bytes.data(), part.bytes.size());
        body_in_batch = true;
        ++part_index_;
        continue;
      }
      if (const char* mem = part.source->data()) {
        bufs_.emplace_back(mem + part.offset, static_cast<std::size_t>(part.length));
        body_in_batch = true;
        ++part_index_;
        continue;
      }
#ifdef __linux__
      // Bytes in an open file: the kernel copies them straight to the socket.
      if (!sendfile_unusable_ && part.source->native_handle() >= 0) return send_file_part();
#endif
      // Bytes on disk: send what is gathered so far, then one chunk at a time.
      if (body_in_batch) break;
      if (!chunk_) chunk_ = std::make_unique<char[]>(kDiskChunk);
      std::uint64_t left = part.length - part_offset_;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDiskChunk));
      long long got = part.source->read_at(part.offset + part_offset_, chunk_.get(), want);
      if (got <= 0) {
        // The length is already announced; a short body must not look complete.
        close();
        return;
      }
      bufs_.emplace_back(chunk_.get(), static_cast<std::size_t>(got));
      part_offset_ += static_cast<std::uint64_t>(got);
      if (part_offset_ == part.length) {
        ++part_index_;
        part_offset_ = 0;
      }
      break;
    }
    if (bufs_.empty()) return finish_response();
    write_gathered();
  }

#ifdef __linux__
  // Sends what write_next gathered (the head, multipart separators) and then
  // the current file part with sendfile, waiting for the socket when it is full.
  void send_file_part() {
    error_code ec;
    if (!sock_.native_non_blocking()) sock_.native_non_blocking(true, ec);
    if (ec) {
      sendfile_unusable_ = true;
      return write_gathered();
    }
    const int out = sock_.native_handle();
    if (!bufs_.empty()) {
      // Marked as followed by more, so the head shares packets with the file.
      if (!send_gathered_now(out)) return;
      if (!bufs_.empty()) return wait_writable();
    }
    const BodyPart& part = res_.body.parts[part_index_];
    const std::uint64_t left = part.length - part_offset_;
    off_t offset = static_cast<off_t>(part.offset + part_offset_);
    ssize_t sent;
    do {
      sent = ::sendfile(out, part.source->native_handle(), &offset,
                        static_cast<std::size_t>(std::min<std::uint64_t>(left, kSendfileChunk)));
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_writable();
      if (errno == EINVAL || errno == ENOSYS) {
        // This file or socket cannot be sent this way: the copying path serves it.
        sendfile_unusable_ = true;
        return write_next();
      }
      if (errno == EPIPE || errno == ECONNRESET) peer_gone_ = true;
      return close();
    }
    if (sent == 0) {
      // The file shrank below the announced length; a short body must not look complete.
      return close();
    }
    part_offset_ += static_cast<std::uint64_t>(sent);
    if (part_offset_ == part.length) {
      ++part_index_;
      part_offset_ = 0;
      if (part_index_ == res_.body.parts.size()) return write_next();
    } else if (static_cast<std::uint64_t>(sent) < std::min<std::uint64_t>(left, kSendfileChunk)) {
      return wait_writable();  // the socket took less: its buffer is full
    }
    // Let other connections on this thread run between pieces.
    net::post(sock_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::writing) self->write_next();
    });
  }

  // Writes bufs_ now as far as the socket takes it, keeping the rest in bufs_.
  // False when the connection failed and was closed.
  bool send_gathered_now(int out) {
    std::vector<iovec> iov;
    iov.reserve(bufs_.size());
    for (const auto& b : bufs_) iov.push_back(iovec{const_cast<void*>(b.data()), b.size()});
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
    ssize_t n;
    do {
      n = ::sendmsg(out, &msg, MSG_MORE | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      peer_gone_ = true;
      close();
      return false;
    }
    auto written = static_cast<std::size_t>(n);
    std::size_t i = 0;
    while (i < bufs_.size() && written >= bufs_[i].size()) written -= bufs_[i++].size();
    bufs_.erase(bufs_.begin(), bufs_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!bufs_.empty()) bufs_.front() += written;
    return true;
  }

  void wait_writable() {
    sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      if (ec) {
        self->peer_gone_ = true;
        return self->close();
      }
      if (self->phase_ == Phase::writing) self->send_file_part();
    });
  }
#endif

  // Writes bufs_ as gathered, then carries on with the body.
  void write_gathered() {
    if (bufs_.empty()) return write_next();
    net::async_write(sock_, bufs_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->peer_gone_ = true;
        self->close();
        return;
      }
      self->write_next();
    });
  }

  void finish_response() {
    res_ = Response{};
    if (!keep_alive_) return linger_close();
    if (peer_gone_ && buf_.size() == 0) return close();
    begin_request(true);
  }

  // Half-closes, then reads and drops whatever the client still sends for a
  // moment, so unread request bytes do not turn the close into a reset that
  // could destroy the answer before the client has read it.
  void linger_close() {
    error_code ec;
    if (peer_gone_) return close();
    phase_ = Phase::closing;
    buf_.consume(buf_.size());
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    arm(kLinger);
    read_more();
  }

  void close() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    if (req_.cancelled) req_.cancelled->store(true);
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    timer_.cancel();
    ++timer_seq_;
  }

  Socket sock_;
  net::basic_waitable_timer<Clock, net::wait_traits<Clock>, Strand> timer_;
  std::shared_ptr<const Shared> shared_;

  Phase phase_ = Phase::header;
  boost::beast::flat_buffer buf_;
  std::size_t scanned_ = 0;
  RequestHead head_info_;
  bool reading_ = false;
  bool peer_gone_ = false;

  Request req_;
  std::uint64_t request_seq_ = 0;
  bool in_handler_call_ = false;
  bool is_head_ = false;
  bool http10_ = false;
  bool keep_alive_ = true;

  Response res_;
  std::string head_;
  std::vector<net::const_buffer> bufs_;
  bool head_sent_ = false;
  bool send_body_ = false;
  std::size_t part_index_ = 0;
  std::uint64_t part_offset_ = 0;
  std::unique_ptr<char[]> chunk_;
  bool sendfile_unusable_ = false;

  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timer_expiry_{};
  bool timer_running_ = false;
  std::uint64_t timer_seq_ = 0;
};

bool temporary_accept_error(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::interrupted || ec == net::error::try_again || ec == net::error::would_block ||
         ec.value() == ENFILE;
}

class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(Listener::Impl& l, std::shared_ptr<const Shared> shared)
      : l_(l), shared_(std::move(shared)), backoff_timer_(l.ioc) {}

  void start() { accept(); }
  std::string error() const { return error_; }

 private:
  void accept() {
    l_.acceptor.async_accept(net::make_strand(l_.ioc), [self = shared_from_this()](error_code ec, Socket s) {
      self->on_accept(ec, std::move(s));
    });
  }

  void on_accept(error_code ec, Socket socket) {
    if (!ec) {
      backoff_ = {};
      std::make_shared<Session>(std::move(socket), shared_)->start();
      accept();
      return;
    }
    if (temporary_accept_error(ec)) {
      // Out of descriptors or similar: wait a little and try again.
      backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
      backoff_timer_.expires_after(backoff_);
      backoff_timer_.async_wait([self = shared_from_this()](error_code) { self->accept(); });
      return;
    }
    error_ = "accept tcp " + l_.address + ": " + ec.message();
    l_.ioc.stop();
  }

  Listener::Impl& l_;
  std::shared_ptr<const Shared> shared_;
  net::steady_timer backoff_timer_;
  std::chrono::milliseconds backoff_{0};
  std::string error_;
};

}  // namespace

std::string serve(Listener& listener, Handler handler, ServerLimits limits, Logger& log) {
  auto& l = listener.impl();
  unsigned threads = limits.threads ? limits.threads : std::max(1u, std::thread::hardware_concurrency());
  auto shared = std::make_shared<const Shared>(Shared{std::move(handler), limits, &log});
  auto acceptor = std::make_shared<Acceptor>(l, shared);
  acceptor->start();

#ifndef _WIN32
  // sendfile has no flag against SIGPIPE: a client that leaves mid-file must
  // end its connection, not the process. Blocked in the serving threads only
  // (they inherit it), so programs started elsewhere keep the default.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
#endif
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&l] { l.ioc.run(); });
  l.ioc.run();
  for (auto& t : pool) t.join();
#ifndef _WIN32
  // Drops a pending SIGPIPE of this thread before the old mask could deliver it.
  const timespec no_wait{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  std::string error = acceptor->error();
  return error.empty() ? "serving stopped" : error;
}

}  // namespace orvane
