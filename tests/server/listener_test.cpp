/*
 * Covers the two steps of opening a listening socket: splitting an address into host and port, and
 * binding it. The splitter runs on a table of text, while the open_listener tests bind real
 * loopback ports and check the wording of refusals. Failures come back as false or a null pointer
 * with a message in error, not as exceptions.
 */
#include "listener.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvane {
namespace {

// A row with an empty error must succeed with this host and port; otherwise error holds the full
// message expected.
struct Split {
  std::string address, host, port, error;
};

TEST(SplitHostPort, Table) {
  const Split cases[] = {
      {"127.0.0.1:8787", "127.0.0.1", "8787", ""},
      {":8787", "", "8787", ""},
      {"localhost:0", "localhost", "0", ""},
      {"[::1]:8787", "::1", "8787", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"host:-1", "host", "-1", ""},  // the port is judged later
      {"::1:8787", "", "", "address ::1:8787: too many colons in address"},
      {"[::1]:8787:1", "", "", "address [::1]:8787:1: too many colons in address"},
      {"8787", "", "", "address 8787: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    std::string host, port, error;
    bool ok = split_host_port(c.address, host, port, error);
    // Success and message must agree: true goes with an empty error, false with the text from the
    // row.
    EXPECT_EQ(ok, c.error.empty()) << c.address;
    EXPECT_EQ(error, c.error) << c.address;
    if (ok) {
      EXPECT_EQ(host, c.host) << c.address;
      EXPECT_EQ(port, c.port) << c.address;
    }
  }
}

TEST(OpenListener, RefusesBadPortsAndAddressesWithReadableText) {
  const std::pair<long long, std::string> ports[] = {{65536, "65536"}, {70000, "70000"}, {-1, "-1"}};
  for (const auto& [port, text] : ports) {
    std::string error;
    EXPECT_EQ(open_listener("127.0.0.1", port, error), nullptr);
    // The range check rejects 65536, the first number past the top, as well as negatives.
    EXPECT_EQ(error, "listen tcp: address " + text + ": invalid port");
  }
  std::string error;
  EXPECT_EQ(open_listener("::1", 8787, error), nullptr);
  EXPECT_EQ(error, "listen tcp: address ::1:8787: too many colons in address");
}

TEST(OpenListener, PortZeroAndTheHighestPort) {
  std::string error;
  // Held until the test ends, since the repeated bind below fails only while this port is in use.
  auto any = open_listener("127.0.0.1", 0, error);
  ASSERT_NE(any, nullptr) << error;
  EXPECT_NE(any->port(), 0);
  // 65535 is a valid port number; it may be taken, but never "invalid port".
  auto top = open_listener("127.0.0.1", 65535, error);
  // Either outcome is fine here, because another program may hold the port.
  if (!top) {
    EXPECT_EQ(error.find("invalid port"), std::string::npos) << error;
  }
  // The same port twice: the second bind fails and names the address.
  auto again = open_listener("127.0.0.1", any->port(), error);
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(any->port())), std::string::npos) << error;
}

}  // namespace
}  // namespace orvane
