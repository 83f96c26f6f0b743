/*
 * Decides from a proxy setting and an exclusion list whether a host is reached through an HTTP
 * proxy, and splits the proxy's URL into host, port and credentials. An empty setting or an
 * excluded host returns the default-built choice. Otherwise the choice is marked unusable before
 * parsing starts and becomes http only once each part has been accepted, so every early return in
 * between reports a setting that cannot be used.
 */
#include "proxy_env.hpp"

#include <cstdint>

#include "url.hpp"

namespace orvane {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view unbracket(std::string_view h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

std::string_view trim_dot(std::string_view h) {
  // Removes one trailing dot, so the fully qualified "example.com." equals "example.com".
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return h;
}

}  // namespace

bool excluded_by_no_proxy(std::string_view host, std::string_view no_proxy) {
  host = trim_dot(unbracket(host));
  if (host.empty()) return false;
  std::size_t i = 0;
  while (i < no_proxy.size()) {
    const std::size_t end = no_proxy.find_first_of(", \t", i);
    std::string_view entry = no_proxy.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? no_proxy.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // Entry and host are normalised alike. Leading dots go as well, so ".example.com" also covers
    // example.com itself.
    entry = trim_dot(unbracket(entry));
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (iequal(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        iequal(host.substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

ProxyChoice choose_proxy(std::string_view host, std::string_view https_proxy, std::string_view no_proxy) {
  ProxyChoice choice;
  while (!https_proxy.empty() && (https_proxy.front() == ' ' || https_proxy.front() == '\t')) https_proxy.remove_prefix(1);
  while (!https_proxy.empty() && (https_proxy.back() == ' ' || https_proxy.back() == '\t')) https_proxy.remove_suffix(1);
  if (https_proxy.empty() || excluded_by_no_proxy(host, no_proxy)) return choice;

  choice.kind = ProxyChoice::Kind::unusable;
  std::string_view rest = https_proxy;
  if (const std::size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    // Only plain HTTP proxies can be spoken to; going direct instead of through
    // a proxy the user named would bypass it silently.
    if (!iequal(rest.substr(0, scheme_end), "http")) return choice;
    rest.remove_prefix(scheme_end + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the credentials and the first ":" splits them, so "u:p@s:s@host" gives user
  // "u" and password "p@s:s". Decoding comes after the split, so an encoded "%3A" in the user name
  // does not act as a separator.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    const std::size_t colon = info.find(':');
    auto user = percent_decode(info.substr(0, colon));
    auto password = percent_decode(colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1));
    if (!user || !password) return choice;
    choice.user = std::move(*user);
    choice.password = std::move(*password);
  }
  std::string_view host_part = rest, port_part;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return choice;
    host_part = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return choice;
      port_part = after.substr(1);
    }
  } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    // An IPv6 address needs brackets: "fe80::1" splits into host "fe80" and port ":1", which the
    // digit check refuses.
    host_part = rest.substr(0, colon);
    port_part = rest.substr(colon + 1);
  }
  if (host_part.empty() || unbracket(host_part).empty()) return choice;
  // Used when no port is given, and also for a bare trailing colon as in "host:".
  std::uint32_t port = 1080;
  if (!port_part.empty()) {
    port = 0;
    for (char c : port_part) {
      if (c < '0' || c > '9') return choice;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value stays far below the 32-bit limit however long the
      // text is.
      if (port > 65535) return choice;
    }
    if (port == 0) return choice;
  }
  choice.kind = ProxyChoice::Kind::http;
  // Brackets around an IPv6 address are kept in the stored host.
  choice.host = std::string(host_part);
  choice.port = port;
  return choice;
}

}  // namespace orvane
