/*
 * Checks address splitting, listening, date formatting and request head parsing through direct
 * calls, then drives a live server over loopback sockets. The socket tests share one server, which
 * the first call to LiveServer::get() starts on a detached thread with short limits and which runs
 * until the process ends. Each of them opens its own Client, writes raw request bytes and judges
 * the bytes that come back or the time until the server closes. LiveServer::handler picks the
 * answer by path, including delayed, doubled and file-backed ones. Besides the server they share
 * the bytes behind disk_file() and the flag g_slow_saw_cancel, which has to be reset before a
 * /slow request.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "disk_tree.hpp"
#include "log.hpp"

namespace orvane {
namespace {

// One row of the table. An empty error marks an address that must split; a filled one is the exact
// message expected, and host and port are then not compared.
struct Split {
  std::string address, host, port, error;
};

// Brackets are stripped from the host and a zone such as %eth0 stays in it. An empty host is
// accepted, a missing port is not.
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
    // After a refusal the contents of host and port are left open, so nothing may rely on them.
    if (ok) {
      EXPECT_EQ(host, c.host) << c.address;
      EXPECT_EQ(port, c.port) << c.address;
    }
  }
}

// Port numbers outside 0 to 65535 must be refused with a null listener. The message then names the
// port alone, without the host.
TEST(OpenListener, RefusesBadPortsAndAddressesWithReadableText) {
  const std::pair<long long, std::string> ports[] = {{65536, "65536"}, {70000, "70000"}, {-1, "-1"}};
  for (const auto& [port, text] : ports) {
    std::string error;
    EXPECT_EQ(open_listener("127.0.0.1", port, error), nullptr);
    EXPECT_EQ(error, "listen tcp: address " + text + ": invalid port");
  }
  std::string error;
  // The message shows host and port joined as "::1:8787", which the splitter refuses for its many
  // colons. The table above accepts the bracketed form "[::1]:8787".
  EXPECT_EQ(open_listener("::1", 8787, error), nullptr);
  EXPECT_EQ(error, "listen tcp: address ::1:8787: too many colons in address");
}

TEST(OpenListener, PortZeroAndTheHighestPort) {
  std::string error;
  // Port 0 lets the system choose a free port, and port() must report the chosen one. This
  // listener has to stay alive to the end of the test, because the last bind needs its port to be
  // taken.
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

// The inputs are seconds since 1970 in UTC. They cover the epoch itself, a day that needs a
// leading zero, the leap day of a century year divisible by 400, and the last second before 2100.
TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(http_date(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(FindHeadEnd, AcrossPiecesAndLineEndings) {
  const std::string full = "GET / HTTP/1.1\r\nHost: a\r\n\r\nNEXT";
  // Carried from one call to the next while the same buffer grows. A different buffer needs a
  // fresh counter starting at 0, hence s2 and s3 below.
  std::size_t scanned = 0;
  // Fed byte by byte, the end is found exactly when the empty line is complete.
  for (std::size_t n = 1; n <= full.size(); ++n) {
    std::size_t end = find_head_end(std::string_view(full).substr(0, n), scanned);
    // The head takes 27 of the 31 bytes: 16 for the request line, 9 for Host and 2 for the empty
    // line. Prefixes of 1 to 26 bytes must give 0, meaning incomplete, and at 27 the result is the
    // offset just past the empty line, where NEXT begins.
    if (n < full.size() - 4) {
      EXPECT_EQ(end, 0u) << n;
    } else {
      EXPECT_EQ(end, full.size() - 4) << n;
      break;
    }
  }
  std::size_t s2 = 0;
  // Bare line feeds end lines too: 15 bytes, 8 bytes and the empty line's 1 make 24, the offset of
  // X.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\nHost: a\n\nX", s2), 24u);
  std::size_t s3 = 0;
  // The Host line is finished, but the empty line has not come yet.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n", s3), 0u);
}

// One row of the parser table. Rows that leave out the two flags expect a persistent connection
// without a body; for refused heads the flags are not looked at.
struct Head {
  std::string block;
  HeadParse result;
  bool keep_alive = true;
  bool has_body = false;
};

TEST(ParseRequestHead, Table) {
  // The row with a zero byte passes its length, 35, because building the string from a plain
  // literal would stop at that byte and test a shorter head. Equal repeated lengths such as "3, 3"
  // are accepted as one value, while "1, 2" is refused. A Content-Length of 0 counts as no body.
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
    // Fresh objects for each row, so headers or flags from one head can't leak into the next
    // result.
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
  // Blanks around a value are trimmed and those inside it stay, so "  one two \t" becomes "one
  // two". Field names keep their spelling, and X-A and x-a remain two separate entries in the
  // order they arrived.
  ASSERT_EQ(parse_request_head("PUT /a?b=c HTTP/1.1\r\nHost: x\r\nX-A:  one two \t\r\nx-a: 2\r\nEmpty:\r\n\r\n", req, head),
            HeadParse::ok);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.target, "/a?b=c");
  ASSERT_EQ(req.headers.fields().size(), 4u);
  EXPECT_EQ(req.headers.fields()[1], (std::pair<std::string, std::string>{"X-A", "one two"}));
  EXPECT_EQ(req.headers.fields()[2], (std::pair<std::string, std::string>{"x-a", "2"}));
  // Lookup ignores case. The value is empty here, so has() is what proves that the field was sent.
  EXPECT_EQ(req.headers.get("empty"), "");
  EXPECT_TRUE(req.headers.has("Empty"));
  EXPECT_EQ(head.minor_version, 1u);
}

// ---------------------------------------------------------------------------
// The connection layer in-process, with short limits so deadlines can be timed.

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the /slow handler saw: -1 while it has not finished, 1 when the request was cancelled, 0
// when its 3 seconds ran out first. It is atomic because a detached thread writes it while the
// test polls it.
std::atomic<int> g_slow_saw_cancel{-1};

// A file on disk larger than the socket buffers and than one sendfile piece.
constexpr std::size_t kFileSize = 6 * 1024 * 1024;
// The first term repeats every 256 bytes and the second adds one more per 4096-byte block, so
// equal positions in neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1. A piece sent
// twice or from the wrong block therefore shows up in the comparison.
char file_byte(std::size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xFF); }

// Writes the test file on first use and hands the same source to each later caller. The static
// initialiser runs once even if two server threads arrive together; if it throws, the next call
// tries again.
std::shared_ptr<const ByteSource> disk_file() {
  static std::shared_ptr<const ByteSource> source = [] {
    namespace fs = std::filesystem;
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir holds the
    // real name afterwards.
    std::string dir = (fs::temp_directory_path() / "orvane-http-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp");
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < kFileSize; ++i) bytes[i] = file_byte(i);
    {
      std::FILE* f = std::fopen((fs::path(dir) / "big.bin").c_str(), "wb");
      if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw std::runtime_error("write");
      // Closing flushes the buffered bytes; it has to come before the file is opened again through
      // the tree.
      std::fclose(f);
    }
    std::shared_ptr<const FileNode> node;
    if (make_disk_tree(dir)->open("/big.bin", node) != FsError::ok) throw std::runtime_error("open");
    fs::remove_all(dir);  // the open descriptor keeps the bytes
    return node->content();
  }();
  return source;
}

// Computes the expected bytes from the formula rather than from the file, so a fault in reading
// can't hide itself. The range has to lie within kFileSize, since nothing here checks it.
std::string file_slice(std::size_t offset, std::size_t length) {
  std::string out;
  for (std::size_t i = offset; i < offset + length; ++i) out += file_byte(i);
  return out;
}

struct LiveServer {
  unsigned short port = 0;

  // Started by whichever test asks first and shared by the rest, so the tests also work when run
  // singly or in another order.
  static LiveServer& get() {
    static LiveServer* s = [] {
      auto* live = new LiveServer;
      std::string error;
      // Never destroyed: the serving threads run until the program ends.
      Listener* listener = open_listener("127.0.0.1", 0, error).release();
      if (!listener) throw std::runtime_error(error);
      // Port 0 was requested, so clients must learn the real port from the listener.
      live->port = listener->port();
      // The header and idle limits lie far enough apart for a test to tell from the elapsed time
      // which of them closed a connection. Changing one means changing the time bounds in the
      // tests below.
      ServerLimits limits;
      limits.header_timeout = 400ms;
      limits.idle_timeout = 1200ms;
      limits.max_header_bytes = 1024;
      limits.threads = 2;
      // Left undeleted like the listener, because the detached thread keeps a reference to it. The
      // limits are copied into the thread's closure, as this function returns while serve() is
      // still running.
      Logger* log = new Logger;
      std::thread([listener, limits, log] { serve(*listener, handler, limits, *log); }).detach();
      return live;
    }();
    return *s;
  }

  // Replies at once or hands res and reply to a detached thread. Paths not listed get the plain
  // "ok" that most tests use as their end marker.
  static void handler(const Request& req, Response res, Reply reply) {
    if (req.path == "/slow") {
      // Answers from another thread once the client has gone (or after 3 s).
      std::thread([cancel = req.cancelled, res = std::move(res), reply]() mutable {
        auto end = Clock::now() + 3s;
        while (!cancel->load() && Clock::now() < end) std::this_thread::sleep_for(5ms);
        // Looks at the flag once more instead of at the reason the loop ended, and stores the
        // outcome before replying.
        g_slow_saw_cancel = cancel->load() ? 1 : 0;
        res.body.append("late");
        reply(std::move(res));
      }).detach();
      return;
    }
    // Replies twice on purpose. The copy lets both answers start from the same prepared response,
    // and the second one must have no effect.
    if (req.path == "/twice") {
      std::thread([res = std::move(res), reply]() mutable {
        Response first = res;
        first.body.append("first");
        reply(std::move(first));
        res.body.append("second");
        reply(std::move(res));
      }).detach();
      return;
    }
    if (req.path == "/file") {
      res.body.append(disk_file(), 0, kFileSize);
      reply(std::move(res));
      return;
    }
    // Mixes text with file slices to test the joins between them: one starts at offset 1000,
    // inside a block, one is 10 bytes long, and one ends at the last byte of the file. The body is
    // 2097152 + 16 = 2097168 bytes.
    if (req.path == "/file-parts") {
      res.body.append("<");
      res.body.append(disk_file(), 1000, 2 * 1024 * 1024);
      res.body.append("|");
      res.body.append(disk_file(), 5, 10);
      res.body.append(disk_file(), kFileSize - 3, 3);
      res.body.append(">");
      reply(std::move(res));
      return;
    }
    res.headers.set("Content-Type", "text/plain");
    res.body.append("ok");
    reply(std::move(res));
  }
};

// A blocking loopback connection that owns its descriptor. Leaving the scope closes it, and some
// tests use that as the moment the client goes away.
struct Client {
  int fd = -1;
  explicit Client(unsigned short port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor can't use the ASSERT macros, which return from the function, so the failure is
    // recorded and the test goes on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~Client() { if (fd >= 0) ::close(fd); }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
  // end the test program. The assertion also demands that one call takes the whole text.
  void send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  // Reads until `needle` has arrived, the peer closes, or the time is up.
  std::string read_until(const std::string& needle, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string got;
    auto end = Clock::now() + limit;
    if (closed) *closed = false;
    // Searches all that has arrived, so a needle split over two reads is found. The result may run
    // on past the needle.
    while (got.find(needle) == std::string::npos) {
      // The remaining time is worked out anew on each pass, so the limit covers the whole wait and
      // not each read. It must not reach poll as a negative number, which would mean waiting
      // without end.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Both an orderly end (0) and an error such as a reset (-1) count as closed; running out of
      // time does not.
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Reads until at least n bytes have arrived, the peer closes, or the time is up.
  std::string read_bytes(std::size_t n, std::chrono::milliseconds limit) {
    std::string got;
    auto end = Clock::now() + limit;
    // Counts bytes instead of searching, which suits large bodies. The last read may bring more
    // than n.
    while (got.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[65536];
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  // Milliseconds until the server closes the connection, or -1 after `limit`.
  long long closes_within(std::chrono::milliseconds limit) {
    auto start = Clock::now();
    bool closed = false;
    // The needle is text the server doesn't send, so the wait ends by a close or by the limit.
    // Whatever arrives meanwhile is thrown away.
    read_until("\x01never", limit, &closed);
    return closed ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() : -1;
  }
};

// The parser refuses HTTP/1.1 without a Host, so the shortest useful request carries one.
const std::string kGet = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";

TEST(Connection, IdleLimitIsLongerThanTheHeaderLimit) {
  Client c(LiveServer::get().port);
  c.send(kGet);
  ASSERT_NE(c.read_until("ok", 2s).find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  // Idle past the header limit (400 ms): still open.
  std::this_thread::sleep_for(700ms);
  c.send(kGet);
  ASSERT_NE(c.read_until("ok", 2s).find("200 OK"), std::string::npos);
  // Idle past the idle limit (1200 ms): closed by the server.
  long long ms = c.closes_within(3s);
  // The clock starts after the answer was read, slightly later than the server's own, so the bound
  // sits below 1200. It is still well above the 400 ms header limit.
  EXPECT_GE(ms, 1000);
  EXPECT_LE(ms, 2000);
}

TEST(Connection, HeaderLimitCountsFromTheFirstByteOfTheRequest) {
  Client c(LiveServer::get().port);
  c.send(kGet);
  ASSERT_NE(c.read_until("ok", 2s).find("200 OK"), std::string::npos);
  // Uses up 300 ms of idle time first. A header limit counted from the previous answer would close
  // about 100 ms after the next bytes, below the bound of 350; counted from the first new byte it
  // takes about 400.
  std::this_thread::sleep_for(300ms);
  auto start = Clock::now();
  c.send("GET / HT");  // an unfinished second request
  long long ms = c.closes_within(2s);
  // Measured from before the send, unlike ms, which starts only when closes_within is entered and
  // serves here just to show that a close happened.
  auto total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_NE(ms, -1);
  EXPECT_GE(total, 350);
  EXPECT_LE(total, 900);
}

TEST(Connection, HeaderSizeLimitAtAndPastTheEdge) {
  // Pads the X field until the whole head, final empty line included, is n bytes long. The fixed
  // parts take 28 + 4 bytes, so 1024 gives 992 letters; n must be at least 32 or the subtraction
  // wraps.
  auto of_size = [](std::size_t n) {
    std::string start = "GET / HTTP/1.1\r\nHost: t\r\nX: ", end = "\r\n\r\n";
    return start + std::string(n - start.size() - end.size(), 'a') + end;
  };
  {
    Client c(LiveServer::get().port);
    c.send(of_size(1024));
    EXPECT_NE(c.read_until("ok", 2s).find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  }
  {
    Client c(LiveServer::get().port);
    c.send(of_size(1025));
    bool closed = false;
    // Reads on to the close, so one call shows both the refusal and that the connection ends after
    // it.
    std::string got = c.read_until("\x01never", 2s, &closed);
    EXPECT_EQ(got.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << got;
    EXPECT_TRUE(closed);
  }
}

TEST(Connection, AClientThatLeavesCancelsItsPendingRequest) {
  g_slow_saw_cancel = -1;
  {
    Client c(LiveServer::get().port);
    c.send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
    // Gives the server time to hand the request to the handler before the end of the scope closes
    // the socket.
    std::this_thread::sleep_for(100ms);
  }
  // Two seconds is less than the handler's own 3, so a cancellation that never comes leaves the
  // flag at -1 and fails the test.
  auto end = Clock::now() + 2s;
  while (g_slow_saw_cancel == -1 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(g_slow_saw_cancel.load(), 1);
}

TEST(Connection, ALateAnswerFromAnotherThreadKeepsPipelinedRequests) {
  g_slow_saw_cancel = -1;
  Client c(LiveServer::get().port);
  // The client half-closes nothing; both requests arrive in one piece.
  c.send("GET /twice HTTP/1.1\r\nHost: t\r\n\r\n" + kGet);
  std::string got = c.read_until("ok", 2s);
  // Only the first answer of /twice counts, then the pipelined request follows.
  EXPECT_NE(got.find("first"), std::string::npos) << got;
  EXPECT_EQ(got.find("second"), std::string::npos) << got;
  EXPECT_LT(got.find("first"), got.find("ok")) << got;
  // No third response may start after the "ok" of the pipelined request.
  EXPECT_EQ(got.find("HTTP/1.1", got.find("ok")), std::string::npos);
}

TEST(Connection, FileBodiesArriveExactlyAndTheConnectionCarriesOn) {
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/file", file_slice(0, kFileSize)},
      {"/file-parts", "<" + file_slice(1000, 2 * 1024 * 1024) + "|" + file_slice(5, 10) + file_slice(kFileSize - 3, 3) + ">"},
  };
  for (const auto& c : cases) {
    Client client(LiveServer::get().port);
    client.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    std::this_thread::sleep_for(100ms);  // the server meets a full socket buffer
    std::string got = client.read_until("\r\n\r\n", 2s);
    const std::size_t head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.path;
    const std::string head = got.substr(0, head_end + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos) << head;
    // The read that found the end of the head may already hold the start of the body, so only the
    // rest is fetched. The size check keeps the unsigned subtraction from wrapping.
    std::string body = got.substr(head_end + 4);
    if (body.size() < c.body.size()) body += client.read_bytes(c.body.size() - body.size(), 10s);
    ASSERT_EQ(body.size(), c.body.size()) << c.path;
    // Compared as a plain condition, because EXPECT_EQ would print megabytes on a mismatch.
    EXPECT_TRUE(body == c.body) << c.path;
    // Nothing beyond the announced length, and the next answer follows on the same connection.
    client.send(kGet);
    // A surplus body byte would stand before the status line, so the answer has to begin exactly
    // at position 0.
    EXPECT_EQ(client.read_until("ok", 2s).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.path;
  }
}

TEST(Connection, HeadOfAFileBodySendsNoBytesOfIt) {
  Client client(LiveServer::get().port);
  client.send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n" + kGet);
  const std::string got = client.read_until("ok", 2s);
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got;
  // The length announced for HEAD is that of the full file, 6291456, although no body follows.
  EXPECT_NE(got.substr(0, head_end).find("Content-Length: " + std::to_string(kFileSize)), std::string::npos) << got;
  // The next response must start right behind the first empty line. 17 is the length of its status
  // line with the line ending.
  EXPECT_EQ(got.compare(head_end + 4, 17, "HTTP/1.1 200 OK\r\n"), 0) << got.substr(0, 300);
}

TEST(Connection, AClientLeavingMidFileEndsOnlyItsConnection) {
  // Three rounds are one more than limits.threads, so a reset that took a thread down with it
  // would leave none for the last request.
  for (int round = 0; round < 3; ++round) {
    Client client(LiveServer::get().port);
    client.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n");
    // The first byte proves that the transfer has begun. The body is larger than the socket
    // buffers, so the server still has data to write when the client goes.
    ASSERT_GE(client.read_bytes(1, 2s).size(), 1u);
    // A reset rather than an orderly close: the server's next write fails at once.
    linger hard{1, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  // Lets the server run into the failed writes before a new client checks that it still answers.
  std::this_thread::sleep_for(200ms);
  Client after(LiveServer::get().port);
  after.send(kGet);
  EXPECT_NE(after.read_until("ok", 2s).find("200 OK"), std::string::npos);
}

}  // namespace
}  // namespace orvane
