// A whole request, as the connection reads it, through the header policy,
// the router and both file servers, with an in-memory downloads folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "../server/memory_tree_fake.hpp"
#include "check.hpp"
#include "file_server.hpp"
#include "request_parser.hpp"
#include "response_writer.hpp"
#include "routes.hpp"
#include "syntax.hpp"
#include "url.hpp"

using namespace orvane;
using namespace std::chrono;

namespace {

// 1052672 bytes, the same sum request_head.cpp gives for the server's own limit.
constexpr std::size_t kLimit = 1048576 + 4096;

// The handler and the two trees behind it. The trees are also kept as members so the target can
// read which names the handler opened.
struct World {
  std::shared_ptr<testing::MemoryTree> assets = std::make_shared<testing::MemoryTree>();
  std::shared_ptr<testing::MemoryTree> downloads = std::make_shared<testing::MemoryTree>();
  Handler handler;

  // The entries lead to different replies: a name that needs escaping in a URL, a file with no
  // bytes for a range to cover, directories with and without an index page, and names whose
  // opening or listing fails.
  World() {
    assets->file("/index.html", "<!doctype html><p>landing")
        .file("/app/index.html", "<!doctype html><p>editor")
        .file("/assets/app.js", "console.log('app');")
        .file("/widget/index.html", "<p>widget")
        .dir("/updates")
        .file("/updates/release.json", "{\"version\":\"2.5.0\"}\n");
    // A fixed time, 1 March 2024 at noon, so that a stored input with a date condition gives the
    // same result on every replay.
    const auto t = sys_days{2024y / 3 / 1} + 12h;
    downloads->file("/setup.exe", "MZ setup bytes", t)
        .file("/notes.txt", "0123456789", t, false)
        .file("/sub/inner.txt", "inner", t)
        .file("/a b/c%d.txt", "odd names", t)
        .file("/empty", "", t)
        .file("/site/index.html", "<p>site", t)
        .fail_open("/locked", FsError::permission)
        .fail_open("/nul", FsError::unsafe_name)
        .fail_list("/broken-dir", "unreadable");
    RouteDeps deps;
    deps.assets = assets;
    deps.downloads = downloads;
    const auto json = [](const Request&, Response res, Reply reply) {
      res.headers.set("Content-Type", "application/json; charset=utf-8");
      res.body.append("{}\n");
      reply(std::move(res));
    };
    deps.status = json;
    deps.update_check = json;
    handler = make_routes(std::move(deps));
  }
};

// A name a tree was asked to open: rooted, and no segment that climbs.
bool clean_name(const std::string& name) {
  if (name.empty() || name.front() != '/' || name.find("//") != std::string::npos) return false;
  // Compares whole segments, so "/..a" passes while "/a/../b" fails at its second segment. The
  // `<=` also visits the empty segment after a final slash, which is allowed: "/" and "/sub/" both
  // pass.
  for (std::size_t i = 1; i <= name.size();) {
    const std::size_t j = std::min(name.find('/', i), name.size());
    const std::string_view seg = std::string_view(name).substr(i, j - i);
    if (seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

// Inputs that do not form a complete, valid head with a usable target end early without a failure;
// the checks below apply only to requests that reach the handler.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const std::string_view in = fuzz::text(data, size);
  std::size_t scanned = 0;
  const HeadScan scan = scan_request_head(in, kLimit, scanned);
  if (scan.status != HeadScan::complete) return 0;
  Request req;
  RequestHead head;
  // The method, target and fields are views into `in`, as request_head.cpp checks, so `req` must
  // not be used once the input is gone.
  if (parse_request_head(in.substr(scan.skipped, scan.length), req, head) != HeadParse::ok) return 0;
  if (!parse_target(req)) return 0;

  // `world` lives across inputs; without this, names opened for earlier inputs would be checked
  // again and the lists would keep growing.
  world.assets->opened.clear();
  world.downloads->opened.clear();
  int replies = 0;
  Response res;
  world.handler(req, Response{}, [&](Response r) {
    ++replies;
    res = std::move(r);
  });
  // Catches both a handler that drops the request (0) and one that answers twice (2).
  FUZZ_CHECK(replies == 1);

  // Nothing outside either tree is ever named.
  for (const auto* tree : {world.assets.get(), world.downloads.get()})
    for (const std::string& name : tree->opened) FUZZ_CHECK(clean_name(name));

  // A closed list: a route that starts to answer with another status aborts here until the status
  // is added.
  static constexpr int kStatuses[] = {200, 206, 301, 304, 403, 404, 412, 416, 500};
  FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), res.status) != std::end(kStatuses));
  FUZZ_CHECK(res.headers.get("X-Content-Type-Options") == "nosniff");
  FUZZ_CHECK(res.headers.has("Content-Security-Policy"));
  if (res.status == 301) FUZZ_CHECK(!res.headers.get("Location").empty());
  if (res.status == 304) FUZZ_CHECK(res.body.empty());

  const std::string body = testing::body_text(res);
  // Works only while no file in World contains this marker itself.
  FUZZ_CHECK(body.find("<short read>") == std::string::npos);
  if (res.headers.has("Content-Length")) FUZZ_CHECK(res.headers.get("Content-Length") == std::to_string(body.size()));
  if (res.status == 206 && res.headers.has("Content-Range")) {
    // "bytes a-b/size" describes the body exactly.
    const std::string_view cr = res.headers.get("Content-Range");
    // For "bytes 2-5/10" this reads a = 2, b = 5 and total = 10, and the body must be 5 - 2 + 1 =
    // 4 bytes. A reply with several ranges carries its Content-Range inside the parts, so it does
    // not get here.
    unsigned long long a = 0, b = 0, total = 0;
    FUZZ_CHECK(std::sscanf(std::string(cr).c_str(), "bytes %llu-%llu/%llu", &a, &b, &total) == 3);
    FUZZ_CHECK(a <= b && b < total && b - a + 1 == body.size());
  }
  if (res.status == 206) FUZZ_CHECK(req.method == "GET");

  // The head on the wire has one field per line, whatever the request held.
  std::string wire;
  write_response_head(res, Framing{req.method == "HEAD", head.keep_alive, head.minor_version == 0}, wire);
  std::size_t lines = 0;
  for (std::size_t at = wire.find("\r\n"); at != std::string::npos; at = wire.find("\r\n", at + 2)) ++lines;
  // The first line feed must belong to the first CRLF, and the next check wants as many line feeds
  // as CRLF pairs. A value that let a bare line feed through, as in "A: x\ny\r\n", gives two
  // against one and fails.
  FUZZ_CHECK(wire.find('\n') == wire.find("\r\n") + 1);
  FUZZ_CHECK(std::count(wire.begin(), wire.end(), '\n') == static_cast<long>(lines));
  return 0;
}
