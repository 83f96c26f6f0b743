/*
 * Turns a host and port into a bound, listening TCP socket, or into an error text that names the
 * failed step. open_listener() joins the two into one address, has split_host_port() check and
 * split it again, gathers candidate endpoints and then tries them in order on one acceptor. Only
 * the empty host, meaning every interface, has a second candidate to fall back to; a failure on
 * any other host ends the attempt at once.
 */
#include "listener.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/ip/v6_only.hpp>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "listener_impl.hpp"
#include "syntax.hpp"

namespace orvane {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

unsigned short Listener::port() const {
  // Asks the socket itself, so after a request for port 0 this gives the port the system picked; 0
  // means the lookup failed.
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

bool split_host_port(std::string_view a, std::string& host, std::string& port, std::string& error) {
  auto fail = [&](const char* why) {
    error = "address " + std::string(a) + ": " + why;
    return false;
  };
  // The last colon separates the port. Finding one also proves `a` is not empty, which the a[0]
  // below relies on.
  std::size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::size_t j = 0, k = 0;
  if (a[0] == '[') {
    std::size_t end = a.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == a.size()) return fail("missing port in address");
    // The colon must directly follow the bracket. In "[::1]:8080" the bracket is at 4 and the last
    // colon at 5, so the host is "::1" and the port "8080".
    if (end + 1 != colon) return fail(a[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = std::string(a.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    host = std::string(a.substr(0, colon));
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  // j and k skip the brackets already accepted, so any other one is an error. By now `host` is
  // already written, so callers must not use it after a false return.
  if (a.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (a.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  port = std::string(a.substr(colon + 1));
  return true;
}

namespace {

// System messages start lower-case inside a longer error text ("bind: address
// already in use"), unless they start with an abbreviation.
std::string lower_first(std::string s) {
  if (s.size() > 1 && is_alpha(s[1]) && s[1] == to_upper(s[1])) return s;
  if (!s.empty()) s[0] = to_lower(s[0]);
  return s;
}

}  // namespace

std::unique_ptr<Listener> open_listener(const std::string& host, long long port_value, std::string& error) {
  auto impl = std::make_unique<Listener::Impl>();
  // An IPv6 host must come in brackets: "::1" with port 80 becomes "::1:80" and fails with too
  // many colons.
  impl->address = host + ":" + std::to_string(port_value);
  const std::string& address = impl->address;

  std::string h, p, why;
  if (!split_host_port(address, h, p, why)) {
    error = "listen tcp: " + why;
    return nullptr;
  }
  unsigned long port = 0;
  // The limit of five digits keeps std::stoul from overflowing and throwing; 65536 still passes
  // here and is caught by the range check. A negative port fails on its minus sign.
  bool port_ok = !p.empty() && p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return is_digit(c); });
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
      // The port is known to be digits, so the flag spares a lookup of service names.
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
    // A candidate that failed in bind leaves the acceptor open, and opening it again without
    // closing would fail.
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
    // Must come before bind to take effect. Its error is not examined, as bind overwrites `ec`.
    if (dual_stack && ep.address().is_v6()) acc.set_option(net::ip::v6_only(false), ec);
    acc.bind(ep, ec);
    if (ec) {
      // A port that is taken or forbidden is reported instead of retried, since falling back would
      // serve IPv4 alone and hide the conflict. Other bind errors, such as an IPv6 address that is
      // not available, move on to IPv4.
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

}  // namespace orvane
