// The server in-process over real sockets. Deadlines run on a clock the tests
// move by hand, and Server::stats() tells when the server has caught up, so
// nothing here depends on how fast the machine is.
#include "http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "disk_tree.hpp"
#include "log.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds that only a hang reaches; every assertion is about order and cause.
constexpr auto kHang = 60s;

// Time stands still here until a test moves it. The mutex is needed because the server's threads
// read the clock while the test thread advances it.
class ManualClock final : public ServerClock {
 public:
  time_point now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void on_jump(std::function<void()> moved) override {
    std::lock_guard<std::mutex> lock(mutex_);
    moved_ = std::move(moved);
  }
  // Copies the callback under the lock but calls it after the lock is released. The callback may
  // well ask for now(), which takes the same non-recursive mutex and would deadlock if it were
  // still held.
  void advance(std::chrono::nanoseconds d) {
    std::function<void()> moved;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_ += d;
      moved = moved_;
    }
    if (moved) moved();
  }

 private:
  mutable std::mutex mutex_;
  // Starts far from the epoch, so a default time_point{} lies long in the past and deadlines can
  // be subtracted from without going negative.
  time_point now_ = time_point{} + 1000h;
  std::function<void()> moved_;
};

// A file on disk larger than the socket buffers and than one sendfile piece.
constexpr std::size_t kFileSize = 6 * 1024 * 1024;
// The product alone repeats every 256 bytes, so the second term shifts the pattern by one for each
// 4096-byte block. Byte 0 is 0 but byte 4096 is 1, so data sent from a neighbouring block does not
// compare equal.
char file_byte(std::size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xFF); }

// Built once per process, on first use, and then shared. The language makes the initialisation of
// a local static thread-safe, which matters because handlers call this away from the test thread.
// If the lambda throws, the static stays unset and the next call tries again.
std::shared_ptr<const ByteSource> disk_file() {
  static std::shared_ptr<const ByteSource> source = [] {
    namespace fs = std::filesystem;
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string, and dir then holds the real path.
    std::string dir = (fs::temp_directory_path() / "orvane-http-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp");
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < kFileSize; ++i) bytes[i] = file_byte(i);
    {
      std::FILE* f = std::fopen((fs::path(dir) / "big.bin").c_str(), "wb");
      if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw std::runtime_error("write");
      // Closing flushes what stdio still buffers, so the file has its full size before the tree
      // opens it.
      std::fclose(f);
    }
    std::shared_ptr<const FileNode> node;
    if (make_disk_tree(dir)->open("/big.bin", node) != FsError::ok) throw std::runtime_error("open");
    fs::remove_all(dir);  // the open descriptor keeps the bytes
    return node->content();
  }();
  return source;
}

// Expected bytes come from the formula and not from the disk, so the comparison does not depend on
// the code that reads the file.
std::string file_slice(std::size_t offset, std::size_t length) {
  std::string out;
  for (std::size_t i = offset; i < offset + length; ++i) out += file_byte(i);
  return out;
}

// A request the handler keeps unanswered until the test lets it go.
struct Parked {
  std::mutex mutex;
  std::condition_variable changed;
  CancelFlag cancelled;
  // Doubles as the state: non-null means a request is waiting for its answer.
  Reply reply;
  Response response;

  // Returns without replying, which leaves the request open. The fields are filled under the same
  // lock wait_parked() takes, so a woken test sees them complete.
  void park(const Request& req, Response res, Reply r) {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = req.cancelled;
    response = std::move(res);
    reply = std::move(r);
    changed.notify_all();
  }
  // The predicate is checked before sleeping, so a request parked earlier is not missed. False
  // means that kHang ran out.
  bool wait_parked() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kHang, [&] { return reply != nullptr; });
  }
  // Needs a parked request: calling an empty std::function throws. Clearing reply afterwards drops
  // whatever it captured and lets wait_parked() wait for a new request.
  void answer(std::string body) {
    std::lock_guard<std::mutex> lock(mutex);
    response.body.append(std::move(body));
    reply(std::move(response));
    reply = nullptr;
  }
};

// Runs the server on its own thread, on a loopback port. Tests act through a Client, the clock and
// parked, and watch progress through until().
class LiveServer {
 public:
  explicit LiveServer(ServerLimits limits = short_limits()) {
    std::string error;
    // Port 0 lets the kernel pick a free port, so test processes running side by side do not
    // collide. The chosen number is read back below.
    listener_ = open_listener("127.0.0.1", 0, error);
    if (!listener_) throw std::runtime_error(error);
    port = listener_->port();
    server_ = std::make_unique<Server>(*listener_, [this](const Request& req, Response res, Reply reply) {
      handle(req, std::move(res), std::move(reply));
    }, limits, log_, clock);
    // result_ is written on this thread and must be read after join(), which orders the write
    // before the read.
    thread_ = std::thread([this] { result_ = server_->run(); });
  }
  ~LiveServer() {
    server_->stop();
    thread_.join();
    // parked is declared before server_, so its own destructor would run after the server's; hence
    // the reset by hand.
    parked.reply = nullptr;  // lets go of its connection while the server still exists
  }

  // The time limits keep their defaults, and the tests depend on them: 8 s for a head and 60 s
  // idle.
  static ServerLimits short_limits() {
    ServerLimits limits;
    limits.max_header_bytes = 1024;
    limits.threads = 2;
    return limits;
  }

  // Waits until the server's own view of its connections satisfies `cond`.
  bool until(const std::function<bool(const ServerStats&)>& cond) {
    // Real time, since the manual clock does not move while the test waits in this loop.
    const auto end = Clock::now() + kHang;
    while (Clock::now() < end) {
      if (cond(server_->stats())) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  ServerStats server_stats() const { return server_->stats(); }

  std::string stop_and_wait() {
    server_->stop();
    thread_.join();
    // The destructor joins thread_ again, and joining a thread that is not joinable throws. An
    // empty thread keeps that second join valid.
    thread_ = std::thread([] {});
    return result_;
  }

  unsigned short port = 0;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Parked parked;

 private:
  void handle(const Request& req, Response res, Reply reply) {
    if (req.path == "/park") return parked.park(req, std::move(res), std::move(reply));
    if (req.path == "/twice") {
      std::thread([res = std::move(res), reply]() mutable {
        // The copy is taken before either response is moved, so both replies carry a complete
        // response of their own.
        Response first = res;
        first.body.append("first");
        reply(std::move(first));
        res.body.append("second");
        reply(std::move(res));
      }).join();
      return;
    }
    if (req.path == "/file") {
      res.body.append(disk_file(), 0, kFileSize);
      return reply(std::move(res));
    }
    if (req.path == "/file-parts") {
      // Mixes text in memory with file ranges: a long one at an odd offset, a tiny one, two file
      // ranges in a row, and the last 3 bytes of the file. The total is 1 + 2097152 + 1 + 10 + 3 +
      // 1 = 2097168 bytes.
      res.body.append("<");
      res.body.append(disk_file(), 1000, 2 * 1024 * 1024);
      res.body.append("|");
      res.body.append(disk_file(), 5, 10);
      res.body.append(disk_file(), kFileSize - 3, 3);
      res.body.append(">");
      return reply(std::move(res));
    }
    res.headers.set("Content-Type", "text/plain");
    // Clients look for this text right after the blank line to know that an answer is complete.
    res.body.append("ok");
    reply(std::move(res));
  }

  Logger log_;
  // server_ is built on the listener and the logger, so both are declared before it and destroyed
  // after it.
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::string result_;
};

// Owns its descriptor and closes it on destruction. Do not copy one, as both copies would close
// the same number.
struct Client {
  int fd = -1;
  explicit Client(unsigned short port, int receive_buffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, so the window stays this small.
    if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ASSERT_* returns from the function and cannot be used in a constructor, so the failure is
    // recorded and the test runs on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  void send(const std::string& s) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // whole test process. A failed assertion leaves this function, not the calling test.
    ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  // Reads until `needle` has arrived or the peer closes.
  std::string read_until(const std::string& needle, bool* closed = nullptr) {
    // Whatever arrives in the same read after the needle is returned too and is not kept for the
    // next call, so callers must take it from the result.
    std::string got;
    if (closed) *closed = false;
    const auto end = Clock::now() + kHang;
    while (got.find(needle) == std::string::npos && Clock::now() < end) {
      // Waits in steps of 100 ms, so the deadline is checked again even when nothing arrives.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Reads until at least n bytes have arrived or the peer closes.
  std::string read_bytes(std::size_t n) {
    // The result can be longer than n, since the last read takes whatever is there, up to the
    // buffer size.
    std::string got;
    const auto end = Clock::now() + kHang;
    while (got.size() < n && Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  // True once the server has closed the connection.
  bool closed_by_server() {
    bool closed = false;
    // No answer contains this needle, so reading ends with the close, or after kHang with closed
    // still false. The hex escape stops at 'n', which is not a hex digit.
    read_until("\x01never", &closed);
    return closed;
  }
  // A request and its complete "ok" answer.
  bool round_trip() {
    send(kGet);
    // Requires the status line at position 0, so stray bytes left over from an earlier answer make
    // this fail.
    return read_until("\r\n\r\nok").find("HTTP/1.1 200 OK\r\n") == 0;
  }
  static inline const std::string kGet = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
};

TEST(Connection, IdleLimitCountsFromTheEndOfTheAnswerAndOutlastsTheHeaderLimit) {
  LiveServer s;
  Client c(s.port);
  ASSERT_TRUE(c.round_trip());
  // The client can have its answer before the server has marked the connection idle. Moving the
  // clock before that would race with the start of the idle limit.
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.idle == 1; }));
  // Past the header time, still idle and open.
  s.clock->advance(59s);
  EXPECT_EQ(s.server_stats().connections, 1u);
  // 59 s + 1 s reaches the 60 s idle limit exactly.
  s.clock->advance(1s);
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_TRUE(s.until([](const ServerStats& st) { return st.connections == 0; }));
}

TEST(Connection, HeaderLimitCountsFromTheFirstByteOfTheRequest) {
  LiveServer s;
  Client c(s.port);
  ASSERT_TRUE(c.round_trip());
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.idle == 1; }));
  s.clock->advance(7s);
  c.send("GET / HT");  // an unfinished request: its 8 s start now
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.reading == 1; }));
  // Nearly 15 s since the last answer, but 1 ns short of 8 s since the first byte. A limit counted
  // from the answer would have closed the connection by now.
  s.clock->advance(8s - 1ns);
  c.send("TP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(c.read_until("\r\n\r\nok").find("HTTP/1.1 200 OK\r\n"), 0u);
  // The same exactly at the limit: closed without an answer.
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.idle == 1; }));
  c.send("GET / HT");
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.reading == 1; }));
  s.clock->advance(8s);
  bool closed = false;
  EXPECT_EQ(c.read_until("\x01never", &closed), "");
  EXPECT_TRUE(closed);
}

TEST(Connection, ANewConnectionMustSendItsHeadWithinTheHeaderTime) {
  LiveServer s;
  Client c(s.port);
  // A connection that has sent nothing yet counts as reading, not idle, so the shorter header
  // limit applies to it.
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.reading == 1; }));
  s.clock->advance(8s - 1ns);
  EXPECT_EQ(s.server_stats().connections, 1u);
  s.clock->advance(1ns);
  EXPECT_TRUE(c.closed_by_server());
}

TEST(Connection, HeaderSizeLimitAtAndPastTheEdge) {
  LiveServer s;
  // Pads the X header so that the whole head, blank line included, is n bytes. The fixed parts
  // take 28 + 4, so 1024 gives 992 letters; n below 32 would wrap the unsigned subtraction.
  const auto of_size = [](std::size_t n) {
    const std::string start = "GET / HTTP/1.1\r\nHost: t\r\nX: ", end = "\r\n\r\n";
    return start + std::string(n - start.size() - end.size(), 'a') + end;
  };
  {
    Client c(s.port);
    c.send(of_size(1024));
    EXPECT_EQ(c.read_until("\r\n\r\nok").find("HTTP/1.1 200 OK\r\n"), 0u);
  }
  {
    Client c(s.port);
    c.send(of_size(1025));
    bool closed = false;
    const std::string got = c.read_until("\x01never", &closed);
    // rfind with position 0 is a test for a prefix.
    EXPECT_EQ(got.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << got;
    EXPECT_TRUE(closed);
  }
}

TEST(Connection, AClientThatLeavesCancelsItsPendingRequest) {
  LiveServer s;
  {
    Client c(s.port);
    c.send("GET /park HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(s.parked.wait_parked());
    EXPECT_FALSE(s.parked.cancelled->load());
  }
  // Leaving the block above closed the client's socket. The server notices on its own threads, so
  // the flag is polled.
  const auto end = Clock::now() + kHang;
  while (!s.parked.cancelled->load() && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(s.parked.cancelled->load());
  s.parked.answer("late");  // goes nowhere, and harms nothing
  EXPECT_TRUE(s.until([](const ServerStats& st) { return st.connections == 0; }));
}

TEST(Connection, PipelinedRequestsWaitForALateAnswer) {
  LiveServer s;
  Client c(s.port);
  // Sent in one piece, so the two plain requests are already on their way while the first has no
  // answer.
  c.send("GET /park HTTP/1.1\r\nHost: t\r\n\r\n" + Client::kGet + Client::kGet);
  ASSERT_TRUE(s.parked.wait_parked());
  s.parked.answer("late");
  std::string got;
  std::size_t oks = 0;
  while (oks < 2) {
    const std::string more = c.read_until("\r\n\r\nok");
    // Empty means closed or timed out; without this the loop would not end.
    if (more.empty()) break;
    got += more;
    // One read can bring both answers or just one, so the count starts over on the whole text.
    oks = 0;
    for (std::size_t at = got.find("\r\n\r\nok"); at != std::string::npos; at = got.find("\r\n\r\nok", at + 1)) ++oks;
  }
  EXPECT_EQ(oks, 2u) << got;
  ASSERT_NE(got.find("late"), std::string::npos) << got;
  EXPECT_LT(got.find("late"), got.find("\r\n\r\nok")) << got;
}

TEST(Connection, OnlyTheFirstAnswerCountsAndPipelinedRequestsFollow) {
  LiveServer s;
  Client c(s.port);
  c.send("GET /twice HTTP/1.1\r\nHost: t\r\n\r\n" + Client::kGet);
  const std::string got = c.read_until("\r\n\r\nok");
  EXPECT_NE(got.find("first"), std::string::npos) << got;
  EXPECT_EQ(got.find("second"), std::string::npos) << got;
  EXPECT_LT(got.find("first"), got.find("\r\n\r\nok")) << got;
  // No further response may follow the plain answer in what was read, such as a late one from the
  // second reply.
  EXPECT_EQ(got.find("HTTP/1.1", got.find("\r\n\r\nok")), std::string::npos);
}

TEST(Connection, FileBodiesArriveExactlyAndTheConnectionCarriesOn) {
  LiveServer s;
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/file", file_slice(0, kFileSize)},
      {"/file-parts", "<" + file_slice(1000, 2 * 1024 * 1024) + "|" + file_slice(5, 10) + file_slice(kFileSize - 3, 3) + ">"},
  };
  for (const auto& c : cases) {
    // A small window, so the server meets a full socket many times over.
    Client client(s.port, 16 * 1024);
    client.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string got = client.read_until("\r\n\r\n");
    const std::size_t head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.path;
    const std::string head = got.substr(0, head_end + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos) << head;
    // The read that found the end of the head may have brought part of the body with it.
    std::string body = got.substr(head_end + 4);
    if (body.size() < c.body.size()) body += client.read_bytes(c.body.size() - body.size());
    // read_bytes() can return more than asked, so surplus bytes that came with the last read show
    // up here.
    ASSERT_EQ(body.size(), c.body.size()) << c.path;
    // Compared as a bool, so a mismatch does not print megabytes of file data.
    EXPECT_TRUE(body == c.body) << c.path;
    // Nothing beyond the announced length, and the next answer follows on the same connection.
    EXPECT_TRUE(client.round_trip()) << c.path;
  }
}

TEST(Connection, HeadOfAFileBodySendsNoBytesOfIt) {
  LiveServer s;
  Client client(s.port);
  client.send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n" + Client::kGet);
  // The HEAD answer does not match this needle: its blank line is followed by the next status
  // line, not by "ok".
  const std::string got = client.read_until("\r\n\r\nok");
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got;
  EXPECT_NE(got.substr(0, head_end).find("Content-Length: " + std::to_string(kFileSize)), std::string::npos) << got;
  // The next answer must start right after the blank line of the first; the status line with its
  // CRLF is 17 characters.
  EXPECT_EQ(got.compare(head_end + 4, 17, "HTTP/1.1 200 OK\r\n"), 0) << got.substr(0, 300);
}

TEST(Connection, AClientLeavingMidFileEndsOnlyItsConnection) {
  LiveServer s;
  for (int round = 0; round < 3; ++round) {
    Client client(s.port, 16 * 1024);
    client.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n");
    // One byte proves the answer is under way. With a small window and 6 MiB to send, most of the
    // file is still unsent.
    ASSERT_GE(client.read_bytes(1).size(), 1u);
    // A reset rather than an orderly close: the server's next write fails at once.
    linger hard{1, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  EXPECT_TRUE(s.until([](const ServerStats& st) { return st.connections == 0; }));
  Client after(s.port);
  EXPECT_TRUE(after.round_trip());
}

TEST(Connection, PastTheHeadBudgetTheLargestUnfinishedHeadsAreDropped) {
  // Unfinished heads count with the buffers that hold them: a head of up to
  // 16 KiB holds one 16 KiB chunk, a 20 KiB one a buffer grown to 32 KiB.
  ServerLimits limits = LiveServer::short_limits();
  // Raised so that a 20 KiB head passes the size limit and the budget alone decides who is
  // dropped.
  limits.max_header_bytes = 64 * 1024;
  limits.head_budget = 56 * 1024;
  LiveServer s(limits);
  // Ends without a blank line, so the server keeps the head buffered and waits for more.
  const auto partial = [](std::size_t n) {
    std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX: ";
    head.resize(n, 'x');
    return head;
  };
  Client a(s.port), b(s.port), c(s.port), d(s.port);
  a.send(partial(20 * 1024));
  // Waiting after each send fixes the order in which the heads are counted.
  ASSERT_TRUE(s.until([&](const ServerStats& st) { return st.head_bytes == 32 * 1024; }));
  b.send(partial(10 * 1024));
  // 32 + 16 = 48 KiB, still within the budget of 56 KiB.
  ASSERT_TRUE(s.until([&](const ServerStats& st) { return st.head_bytes == 48 * 1024; }));
  // 16 KiB more would make 64 KiB: the largest holder, a, goes.
  c.send(partial(10 * 1024));
  EXPECT_TRUE(a.closed_by_server());
  // 64 - 32 = 32 KiB remain, held by b and c. The third connection is d, which has sent nothing
  // and holds no head bytes.
  EXPECT_TRUE(s.until([](const ServerStats& st) { return st.head_bytes == 32 * 1024 && st.connections == 3; }));
  d.send(partial(10 * 1024));
  ASSERT_TRUE(s.until([&](const ServerStats& st) { return st.head_bytes == 48 * 1024; }));
  for (Client* rest : {&b, &c, &d}) {
    // The blank line completes the heads, which shows that the connections that stayed kept their
    // buffered bytes intact.
    rest->send("\r\n\r\n");
    EXPECT_EQ(rest->read_until("\r\n\r\nok").find("HTTP/1.1 200 OK\r\n"), 0u);
  }
  EXPECT_TRUE(s.until([](const ServerStats& st) { return st.head_bytes == 0; }));
}

TEST(Server, StopClosesEveryConnectionAndRunReturns) {
  LiveServer s;
  Client idle(s.port), reading(s.port);
  ASSERT_TRUE(idle.round_trip());
  reading.send("GET / HT");
  // Both states must be in place before stopping, so the stop meets one idle connection and one
  // with half a head.
  ASSERT_TRUE(s.until([](const ServerStats& st) { return st.idle == 1 && st.reading == 1; }));
  EXPECT_EQ(s.stop_and_wait(), "");
  // The Server object still exists here, so the close comes from stopping and not from its
  // destructor.
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(reading.closed_by_server());
}

}  // namespace
}  // namespace orvane
