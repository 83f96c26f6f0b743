#pragma once
// The proxy for one HTTPS exchange, chosen from the environment the way libcurl
// chooses it, so a client without libcurl's own proxy handling (WinHTTP) uses
// the same proxy for the same settings. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct ProxyChoice {
  enum class Kind {
    direct,    // no proxy configured, or the host is excluded by NO_PROXY
    http,      // tunnel through the HTTP proxy below
    unusable,  // a proxy is configured but cannot be used (unknown scheme or bad address)
  };
  Kind kind = Kind::direct;
  std::string host;  // as written; an IPv6 address keeps its brackets
  unsigned port = 0;
  std::string user;  // percent-decoded; empty when none
  std::string password;
};

// `https_proxy` is the value of HTTPS_PROXY (or, when that is unset or empty,
// ALL_PROXY); `no_proxy` that of NO_PROXY; `host` the target's host name. A
// proxy address without a scheme or with "http://" names an HTTP proxy; its
// port defaults to 1080 as in libcurl.
ProxyChoice choose_proxy(std::string_view host, std::string_view https_proxy, std::string_view no_proxy);

// NO_PROXY matching: entries separated by commas or blanks; "*" matches every
// host; otherwise an entry (a leading dot ignored) matches the same host and
// every host below it, without regard to case. IPv6 hosts may be written with
// or without brackets on either side.
bool excluded_by_no_proxy(std::string_view host, std::string_view no_proxy);

}  // namespace orvane
