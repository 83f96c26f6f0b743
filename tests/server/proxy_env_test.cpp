#include "proxy_env.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ProxyEnv, NoProxyMatching) {
  struct Case {
    const char* host;
    const char* no_proxy;
    bool excluded;
  };
  const Case cases[] = {
      {"example.com", "", false},
      {"example.com", "*", true},
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"updates.example.com", "example.com", true},
      {"updates.example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "other.org, example.com", true},
      {"example.com", "other.org example.com", true},
      {"example.com", "other.org,,", false},
      {"example.com.", "example.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"example.com", "*.example.com", false},  // no wildcards but "*" alone
  };
  for (const Case& c : cases) EXPECT_EQ(excluded_by_no_proxy(c.host, c.no_proxy), c.excluded) << c.host << " / " << c.no_proxy;
}

TEST(ProxyEnv, ChoosesTheProxyLikeLibcurl) {
  using K = ProxyChoice::Kind;
  struct Case {
    const char* proxy;
    const char* no_proxy;
    K kind;
    const char* host;
    unsigned port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"", "", K::direct, "", 0, "", ""},
      {"   ", "", K::direct, "", 0, "", ""},
      {"proxy.lan:3128", "", K::http, "proxy.lan", 3128, "", ""},
      {"http://proxy.lan:3128/", "", K::http, "proxy.lan", 3128, "", ""},
      {"HTTP://proxy.lan", "", K::http, "proxy.lan", 1080, "", ""},
      {" http://proxy.lan:8080 ", "", K::http, "proxy.lan", 8080, "", ""},
      {"http://[::1]:3128", "", K::http, "[::1]", 3128, "", ""},
      {"http://me:s%40cret@proxy.lan:3128", "", K::http, "proxy.lan", 3128, "me", "s@cret"},
      {"http://proxy.lan:3128", "example.com", K::direct, "", 0, "", ""},
      {"http://proxy.lan:3128", "*", K::direct, "", 0, "", ""},
      // Named but unusable: never silently direct.
      {"socks5://proxy.lan:1080", "", K::unusable, "", 0, "", ""},
      {"https://proxy.lan:443", "", K::unusable, "", 0, "", ""},
      {"http://proxy.lan:65536", "", K::unusable, "", 0, "", ""},
      {"http://proxy.lan:0", "", K::unusable, "", 0, "", ""},
      {"http://proxy.lan:31x", "", K::unusable, "", 0, "", ""},
      {"http://:3128", "", K::unusable, "", 0, "", ""},
      {"http://[::1", "", K::unusable, "", 0, "", ""},
      {"http://me:%zz@proxy.lan", "", K::unusable, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    const ProxyChoice got = choose_proxy("updates.example.com", c.proxy, c.no_proxy);
    EXPECT_EQ(got.kind, c.kind) << c.proxy;
    if (c.kind != K::http) continue;
    EXPECT_EQ(got.host, c.host) << c.proxy;
    EXPECT_EQ(got.port, c.port) << c.proxy;
    EXPECT_EQ(got.user, c.user) << c.proxy;
    EXPECT_EQ(got.password, c.password) << c.proxy;
  }
  // The limit of the port, and one past it.
  EXPECT_EQ(choose_proxy("h", "p:65535", "").kind, K::http);
  EXPECT_EQ(choose_proxy("h", "p:65536", "").kind, K::unusable);
}

}  // namespace
}  // namespace orvane
