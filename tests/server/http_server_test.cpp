#include "http_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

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
    EXPECT_EQ(error, "listen tcp: address " + text + ": invalid port");
  }
  std::string error;
  EXPECT_EQ(open_listener("::1", 8787, error), nullptr);
  EXPECT_EQ(error, "listen tcp: address ::1:8787: too many colons in address");
}

TEST(OpenListener, PortZeroAndTheHighestPort) {
  std::string error;
  auto any = open_listener("127.0.0.1", 0, error);
  ASSERT_NE(any, nullptr) << error;
  EXPECT_NE(any->port(), 0);
  // 65535 is a valid port number; it may be taken, but never "invalid port".
  auto top = open_listener("127.0.0.1", 65535, error);
  if (!top) {
    EXPECT_EQ(error.find("invalid port"), std::string::npos) << error;
  }
  // The same port twice: the second bind fails and names the address.
  auto again = open_listener("127.0.0.1", any->port(), error);
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(any->port())), std::string::npos) << error;
}

TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(http_date(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(FindHeadEnd, AcrossPiecesAndLineEndings) {
  const std::string full = "GET / HTTP/1.1\r\nHost: a\r\n\r\nNEXT";
  std::size_t scanned = 0;
  // Fed byte by byte, the end is found exactly when the empty line is complete.
  for (std::size_t n = 1; n <= full.size(); ++n) {
    std::size_t end = find_head_end(std::string_view(full).substr(0, n), scanned);
    if (n < full.size() - 4) {
      EXPECT_EQ(end, 0u) << n;
    } else {
      EXPECT_EQ(end, full.size() - 4) << n;
      break;
    }
  }
  std::size_t s2 = 0;
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\nHost: a\n\nX", s2), 24u);
  std::size_t s3 = 0;
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n", s3), 0u);
}

struct Head {
  std::string block;
  HeadParse result;
  bool keep_alive = true;
  bool has_body = false;
};

TEST(ParseRequestHead, Table) {
  const Head cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::ok, true, false},
      {"GET / HTTP/1.1\nHost: a\n\n", HeadParse::ok, true, false},
      {"GET / HTTP/1.0\r\n\r\n", HeadParse::ok, false, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", HeadParse::ok, true, false},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", HeadParse::ok, false, false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", HeadParse::ok, false, false},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", HeadParse::ok, true, false},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", HeadParse::ok, true, true},
      {"POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n", HeadParse::ok, true, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadParse::ok, true, true},
      {"OPTIONS * HTTP/1.1\r\n\r\n", HeadParse::ok},
      {"GET /\xC3\xA9 HTTP/1.1\r\n\r\n", HeadParse::ok},
      {"GET / HTTP/1.9\r\n\r\n", HeadParse::ok},
      {"GET / HTTP/2.0\r\n\r\n", HeadParse::bad_version},
      {"GET / HTTP/0.9\r\n\r\n", HeadParse::bad_version},
      {"GET /\r\n\r\n", HeadParse::bad_request},
      {"GET  / HTTP/1.1\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1 \r\n\r\n", HeadParse::bad_request},
      {"GET / http/1.1\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.10\r\n\r\n", HeadParse::bad_request},
      {"G(T / HTTP/1.1\r\n\r\n", HeadParse::bad_request},
      {"GET /\x7F HTTP/1.1\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\n: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadParse::bad_request},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", HeadParse::bad_request},
  };
  for (const auto& c : cases) {
    Request req;
    RequestHead head;
    EXPECT_EQ(parse_request_head(c.block, req, head), c.result) << c.block;
    if (c.result == HeadParse::ok) {
      EXPECT_EQ(head.keep_alive, c.keep_alive) << c.block;
      EXPECT_EQ(head.has_body, c.has_body) << c.block;
    }
  }
}

TEST(ParseRequestHead, FillsMethodTargetAndHeadersInOrder) {
  Request req;
  RequestHead head;
  ASSERT_EQ(parse_request_head("PUT /a?b=c HTTP/1.1\r\nHost: x\r\nX-A:  one two \t\r\nx-a: 2\r\nEmpty:\r\n\r\n", req, head),
            HeadParse::ok);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.target, "/a?b=c");
  ASSERT_EQ(req.headers.fields().size(), 4u);
  EXPECT_EQ(req.headers.fields()[1], (std::pair<std::string, std::string>{"X-A", "one two"}));
  EXPECT_EQ(req.headers.fields()[2], (std::pair<std::string, std::string>{"x-a", "2"}));
  EXPECT_EQ(req.headers.get("empty"), "");
  EXPECT_TRUE(req.headers.has("Empty"));
  EXPECT_EQ(head.minor_version, 1u);
}

}  // namespace
}  // namespace orvane
