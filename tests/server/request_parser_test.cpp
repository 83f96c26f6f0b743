/*
 * Runs literal bytes through the reading of a request head, in the order a head passes its stages.
 * find_head_end returns the length up to and including the empty line, or 0 while that line is
 * missing. scan_request_head also passes over leading empty lines and holds the head to a limit,
 * and parse_request_head turns a finished block into a Request and a RequestHead. The scanned
 * counter belongs to one buffer: it is carried along while that buffer grows and starts at 0 for
 * another. Parsed texts are views, so the block must outlive the Request.
 */
#include "request_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

TEST(FindHeadEnd, AcrossPiecesAndLineEndings) {
  const std::string full = "GET / HTTP/1.1\r\nHost: a\r\n\r\nNEXT";
  // Kept across the whole loop, because each call sees the same bytes plus one more. Resetting it
  // inside the loop would no longer test resuming a search.
  std::size_t scanned = 0;
  // Fed byte by byte, the end is found exactly when the empty line is complete.
  for (std::size_t n = 1; n <= full.size(); ++n) {
    std::size_t end = find_head_end(std::string_view(full).substr(0, n), scanned);
    // The head is 14 + 2 + 7 + 2 + 2 = 27 bytes and NEXT adds 4, so prefixes of 1 to 26 bytes give
    // 0 and the prefix of 27 gives 27.
    if (n < full.size() - 4) {
      EXPECT_EQ(end, 0u) << n;
    } else {
      EXPECT_EQ(end, full.size() - 4) << n;
      break;
    }
  }
  std::size_t s2 = 0;
  // Bare LF line ends count as well: 14 + 1 + 7 + 1 + 1 = 24, with the X behind them left out.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\nHost: a\n\nX", s2), 24u);
  std::size_t s3 = 0;
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n", s3), 0u);
}

TEST(ScanRequestHead, SkipsEmptyLinesAndStopsAtTheLimit) {
  struct Case {
    std::string data;
    HeadScan::Status status;
    std::size_t skipped;
    std::size_t length;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";  // 27 bytes
  // skipped counts the bytes of empty lines before the head, and length leaves them out: "\r\n\n"
  // plus the head gives 3 and 27, not 30. In "\r\n\r" the first two bytes are already settled as
  // skipped while the last CR still waits for its successor.
  const Case cases[] = {
      {get, HeadScan::complete, 0, 27},
      {"\r\n\n" + get, HeadScan::complete, 3, 27},
      {"\r", HeadScan::incomplete, 0, 0},                 // the next byte decides
      {"\r\n\r", HeadScan::incomplete, 2, 0},
      {"\rGET / HTTP/1.1\r\n\r\n", HeadScan::complete, 0, 19},  // a lone CR starts the line
      {get.substr(0, 26), HeadScan::incomplete, 0, 0},
      {get + "GET", HeadScan::complete, 0, 27},           // a pipelined request stays for later
  };
  for (const auto& c : cases) {
    std::size_t scanned = 0;
    const HeadScan s = scan_request_head(c.data, 1024, scanned);
    EXPECT_EQ(s.status, c.status) << c.data;
    EXPECT_EQ(s.skipped, c.skipped) << c.data;
    // length has a meaning only for a complete head, so the other rows do not check it.
    if (c.status == HeadScan::complete) {
      EXPECT_EQ(s.length, c.length) << c.data;
    }
  }
  // The limit counts the head after skipped lines: a head of exactly the limit
  // completes, one that has not ended by then is too large.
  std::size_t scanned = 0;
  // 29 bytes arrive against a limit of 27, but the 2 skipped ones are not charged. Below, the full
  // 27 bytes against 26 are too large even though their end is in view, while 25 bytes without an
  // end may still go on.
  EXPECT_EQ(scan_request_head("\r\n" + get, 27, scanned).status, HeadScan::complete);
  scanned = 0;
  EXPECT_EQ(scan_request_head(get, 26, scanned).status, HeadScan::too_large);
  scanned = 0;
  EXPECT_EQ(scan_request_head(get.substr(0, 25), 26, scanned).status, HeadScan::incomplete);
}

struct Head {
  std::string block;
  HeadParse result;
  // These defaults serve the rows that name only a block and a result. They are compared for
  // accepted heads alone.
  bool keep_alive = true;
  bool has_body = false;
};

TEST(ParseRequestHead, Table) {
  // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay, and close wins
  // over keep-alive when both appear. A Content-Length of 0 means no body. Equal repeated lengths
  // such as "3, 3" pass, differing ones such as "1, 2" do not. The row with a NUL gives its size,
  // 16 + 9 + 6 + 4 = 35, because a string built from the bare literal would end at the NUL.
  const Head cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::ok, true, false},
      {"GET / HTTP/1.1\nHost: a\n\n", HeadParse::ok, true, false},
      {"GET / HTTP/1.0\r\n\r\n", HeadParse::ok, false, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", HeadParse::ok, true, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: upgrade, close\r\n\r\n", HeadParse::ok, false, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", HeadParse::ok, false, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", HeadParse::ok, true, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", HeadParse::ok, true, true},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 3\r\n\r\n", HeadParse::ok, true, true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", HeadParse::ok, true, true},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::ok},
      {"GET /\xC3\xA9 HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::ok},
      {"GET / HTTP/1.9\r\nHost: a\r\n\r\n", HeadParse::ok},
      {"GET / HTTP/1.1\r\nhOsT: a\r\n\r\n", HeadParse::ok},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", HeadParse::ok},  // an empty host is allowed
      // HTTP/1.1 names its host exactly once; HTTP/1.0 may leave it out, but not repeat it.
      {"GET / HTTP/1.1\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.9\r\nX: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/2.0\r\n\r\n", HeadParse::bad_version},
      {"GET / HTTP/0.9\r\n\r\n", HeadParse::bad_version},
      {"GET /\r\n\r\n", HeadParse::bad_request},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"GET / http/1.1\r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.10\r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"GET /\x7F HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\n: a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n folded\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", HeadParse::bad_request},
      {std::string("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n", 35), HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 2\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n", HeadParse::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n", HeadParse::bad_request},
  };

  for (const auto& c : cases) {
    // Fresh objects for each row, so fields of an earlier head cannot leak into the next result.
    Request req;
    RequestHead head;
    EXPECT_EQ(parse_request_head(c.block, req, head), c.result) << c.block;
    if (c.result == HeadParse::ok) {
      EXPECT_EQ(head.keep_alive, c.keep_alive) << c.block;
      EXPECT_EQ(head.has_body, c.has_body) << c.block;
    }
  }
}

TEST(ParseRequestHead, FillsMethodTargetAndHeadersInOrderAsViewsIntoTheHead) {
  const std::string block = "PUT /a?b=c HTTP/1.1\r\nHost: x\r\nX-A:  one two \t\r\nx-a: 2\r\nEmpty:\r\n\r\n";
  Request req;
  RequestHead head;
  ASSERT_EQ(parse_request_head(block, req, head), HeadParse::ok);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.target, "/a?b=c");
  using Field = RequestHeaders::Field;
  // Order, spelling and repeated names are kept as received. Only the blanks and tabs around a
  // value go, so "  one two \t" becomes "one two" with its inner blank intact.
  EXPECT_EQ(req.headers.fields(), (std::vector<Field>{{"Host", "x"}, {"X-A", "one two"}, {"x-a", "2"}, {"Empty", ""}}));
  EXPECT_EQ(req.headers.get("empty"), "");
  // A field with an empty value still counts as present, which get alone could not show.
  EXPECT_TRUE(req.headers.has("Empty"));
  EXPECT_EQ(req.headers.count("x-A"), 2u);
  EXPECT_EQ(head.minor_version, 1u);
  // Nothing is copied: every text points into the received bytes.
  const auto inside = [&](std::string_view v) { return v.data() >= block.data() && v.data() + v.size() <= block.data() + block.size(); };
  EXPECT_TRUE(inside(req.method) && inside(req.target));
  // The value of Empty is checked too, so even a view of length 0 has to point into the block.
  for (const auto& [name, value] : req.headers.fields()) EXPECT_TRUE(inside(name) && inside(value)) << name;
}

TEST(ParseRequestHead, AHeadOfManyTinyFieldsCostsLittleMoreThanItself) {
  // 150,000 one-letter fields in about 750 KB: the field index is reserved
  // once, at two views per line.
  std::string block = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < 150000; ++i) block += "a:\r\n";
  block += "\r\n";
  Request req;
  RequestHead head;
  ASSERT_EQ(parse_request_head(block, req, head), HeadParse::ok);
  EXPECT_EQ(req.headers.fields().size(), 150001u);
  // The block has 150,003 lines: the request line, Host, 150,000 short fields and the empty line.
  // One entry per line is the most the index may hold, whereas a vector doubling up from one entry
  // would end at 262,144.
  EXPECT_LE(req.headers.fields().capacity() * sizeof(RequestHeaders::Field), 150003u * sizeof(RequestHeaders::Field));
}

}  // namespace
}  // namespace orvane
