/*
 * Drives FileServer without a socket or a disk: the server tests fill a MemoryTree, send requests
 * through the serve helper and inspect the Response. They cover the stages a request can pass
 * through: the index.html redirect, open failures, slash redirects, directory pages, content
 * types, then conditions and ranges. The last test calls parse_range directly for the limits at
 * the end of a file.
 */
#include "file_server.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "memory_tree_fake.hpp"
#include "mime.hpp"
#include "syntax.hpp"
#include "url.hpp"

namespace orvane {
namespace {

using namespace std::chrono;
using testing::MemoryTree;
using testing::body_text;

// Keeps each line as its own string, since a string_view does not own the text it shows.
struct RecordingLog : Logger {
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// Runs one request and returns the filled response. parse_target works from req.target, so it has
// to come after the target is set and before the server sees the request. A bad target is reported
// with EXPECT because a function that returns a value cannot use ASSERT.
Response serve(const FileServer& server, std::string method, std::string target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request req;
  req.method = method;  // views: the arguments outlive the call
  req.target = target;
  EXPECT_TRUE(parse_target(req)) << req.target;
  for (auto& [k, v] : headers) req.headers.add(k, v);
  Response res;
  server.serve(req, res);
  return res;
}

// 2024-03-01 12:00:00 UTC, and its IMF-fixdate.
const sys_seconds kMtime = sys_days{2024y / 3 / 1} + 12h;
const std::string kMtimeText = "Fri, 01 Mar 2024 12:00:00 GMT";

TEST(FileServer, IndexPageRedirectsToItsDirectory) {
  auto tree = std::make_shared<MemoryTree>();
  tree->file("/index.html", "<p>home").file("/app/index.html", "<p>app");
  FileServer fs(tree, {});
  // The location is relative, so "./" fits the root and /app/ alike, and the query is carried
  // over. /no/such/index.html redirects too: the path text alone decides.
  for (auto [target, location] : {std::pair{"/index.html", "./"}, {"/index.html?x=1&y", "./?x=1&y"},
                                  {"/app/index.html", "./"}, {"/no/such/index.html", "./"}}) {
    auto res = serve(fs, "GET", target);
    EXPECT_EQ(res.status, 301) << target;
    EXPECT_EQ(res.headers.get("Location"), location);
    EXPECT_TRUE(res.body.empty());
  }
  EXPECT_TRUE(tree->opened.empty()) << "the redirect comes before any file is touched";
}

TEST(FileServer, OpenFailuresMapToPlainErrors) {
  auto tree = std::make_shared<MemoryTree>();
  tree->dir("/d").fail_open("/locked", FsError::permission).fail_open("/nul", FsError::unsafe_name).fail_open(
      "/broken", FsError::io);
  FileServer fs(tree, {});
  // A refused name and an I/O failure give the same 500 and the same text, so the body does not
  // show which of the two it was.
  const std::tuple<std::string, int, std::string> cases[] = {
      {"/missing.txt", 404, "404 page not found\n"},
      {"/d/missing/", 404, "404 page not found\n"},
      {"/locked", 403, "403 Forbidden\n"},
      {"/nul", 500, "500 Internal Server Error\n"},
      {"/broken", 500, "500 Internal Server Error\n"},
  };
  for (const auto& [target, status, body] : cases) {
    auto res = serve(fs, "GET", target);
    EXPECT_EQ(res.status, status) << target;
    EXPECT_EQ(body_text(res), body);
    EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
  }
}

TEST(FileServer, SlashRedirectsAreRelativeAndKeepTheQuery) {
  auto tree = std::make_shared<MemoryTree>();
  tree->dir("/assets").dir("/my dir").dir("/a:b").dir("/q?x").file("/assets/app.js", "x").file("/f:g.txt", "y");
  FileServer fs(tree, {});
  // Locations are built from the last segment and escaped again, so %3F stays %3F and does not
  // start a query. A segment with a colon gets "./" in front, because "a:b/" alone would read as a
  // URL with the scheme "a". A file asked for with a trailing slash goes up one level first: from
  // /assets/app.js/, "../app.js" leads to /assets/app.js.
  const std::pair<std::string, std::string> cases[] = {
      {"/assets", "assets/"},
      {"/assets?v=2", "assets/?v=2"},
      {"/my%20dir", "my%20dir/"},
      {"/a:b", "./a:b/"},
      {"/q%3Fx", "q%3Fx/"},
      {"/assets/app.js/", "../app.js"},
      {"/assets/app.js/?v=2", "../app.js?v=2"},
      {"/f:g.txt/", ".././f:g.txt"},
  };
  for (const auto& [target, location] : cases) {
    auto res = serve(fs, "GET", target);
    EXPECT_EQ(res.status, 301) << target;
    EXPECT_EQ(res.headers.get("Location"), location) << target;
    EXPECT_TRUE(res.body.empty());
    EXPECT_FALSE(res.headers.has("Content-Type"));
  }
}

TEST(FileServer, DirectoryWithIndexServesIt) {
  auto tree = std::make_shared<MemoryTree>();
  tree->file("/index.html", "<p>home").file("/widget/index.html", "<p>widget").dir("/odd/index.html");
  FileServer fs(tree, {});
  auto res = serve(fs, "GET", "/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(body_text(res), "<p>home");
  EXPECT_EQ(res.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.headers.get("Content-Length"), "7");
  EXPECT_EQ(body_text(serve(fs, "GET", "/widget/")), "<p>widget");
  // An "index.html" that is a directory does not count.
  EXPECT_EQ(body_text(serve(fs, "GET", "/odd/")).substr(0, 15), "<!doctype html>");
}

TEST(FileServer, ListingEscapesNamesAndSortsByBytes) {
  auto tree = std::make_shared<MemoryTree>();
  // The names are added out of order and chosen to tell byte order from alphabetical order: "Zed"
  // comes before "b&c.txt" because capitals have lower codes, and "c:d.txt" before "caf\xC3\xA9"
  // because a colon is 0x3A and "a" is 0x61.
  for (const char* name : {"/b&c.txt", "/<x>.txt", "/q\"uote'.txt", "/what?.txt", "/hash#1", "/c:d.txt",
                           "/two words", "/caf\xC3\xA9", "/Zed", "/100%"})
    tree->file(name, "x");
  tree->dir("/sub dir");
  FileServer fs(tree, {});
  auto res = serve(fs, "GET", "/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "text/html; charset=utf-8");
  // Each name is written twice under different rules. The link is percent-encoded and then
  // HTML-escaped, the visible text only HTML-escaped: a double quote becomes %22 in the link and
  // &#34; in the text. An apostrophe and an ampersand pass the percent step unchanged, so they
  // show as &#39; and &amp; in both places. Directories end in a slash, and a colon again calls
  // for "./".
  EXPECT_EQ(body_text(res),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"100%25\">100%</a>\n"
            "<a href=\"%3Cx%3E.txt\">&lt;x&gt;.txt</a>\n"
            "<a href=\"Zed\">Zed</a>\n"
            "<a href=\"b&amp;c.txt\">b&amp;c.txt</a>\n"
            "<a href=\"./c:d.txt\">c:d.txt</a>\n"
            "<a href=\"caf%C3%A9\">caf\xC3\xA9</a>\n"
            "<a href=\"hash%231\">hash#1</a>\n"
            "<a href=\"q%22uote&#39;.txt\">q&#34;uote&#39;.txt</a>\n"
            "<a href=\"sub%20dir/\">sub dir/</a>\n"
            "<a href=\"two%20words\">two words</a>\n"
            "<a href=\"what%3F.txt\">what?.txt</a>\n"
            "</pre>\n");
}

TEST(FileServer, UnreadableDirectoryIsLogged) {
  auto tree = std::make_shared<MemoryTree>();
  // The directory opens and only reading its entries fails, so the client gets a fixed text while
  // the cause goes to the log.
  tree->fail_list("/d", "permission denied");
  RecordingLog log;
  FileServer fs(tree, {false, &log});
  auto res = serve(fs, "GET", "/d/");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(body_text(res), "Error reading directory\n");
  EXPECT_EQ(log.lines, std::vector<std::string>{"http: error reading directory: permission denied"});
}

TEST(FileServer, ContentTypesFromTableHostThenContent) {
  auto tree = std::make_shared<MemoryTree>();
  tree->file("/m.webmanifest", "{}")
      .file("/UPPER.CSS", "a{}")
      .file("/icon.ico", std::string("\0\0\1\0", 4))
      .file("/no-ext-icon", std::string("\0\0\1\0", 4), std::nullopt, false)
      .file("/archive.xyzzy", "PK\x03\x04rest")
      .file("/doc.pdf", "not really a pdf")
      .file("/notes", "just text")
      .file("/blob", std::string("\x01\x02", 2))
      .file("/empty", "");
  FileServer assets(tree, {});
  // The first option turns on the host's type lookup. The logger may be null as long as nothing
  // needs logging, as here.
  FileServer downloads(tree, {true, nullptr});
  // The built-in table goes by extension without regard to case, so UPPER.CSS is text/css. With no
  // extension, or an unknown one like .xyzzy, the leading bytes decide: "PK\x03\x04" gives zip,
  // and two control bytes give application/octet-stream. An empty file counts as plain text. Both
  // servers agree on all these rows; they part only on /doc.pdf below.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/m.webmanifest", "application/manifest+json", "application/manifest+json"},
      {"/UPPER.CSS", "text/css; charset=utf-8", "text/css; charset=utf-8"},
      {"/icon.ico", "image/x-icon", "image/x-icon"},
      {"/no-ext-icon", "image/x-icon", "image/x-icon"},
      {"/archive.xyzzy", "application/zip", "application/zip"},
      {"/notes", "text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"/blob", "application/octet-stream", "application/octet-stream"},
      {"/empty", "text/plain; charset=utf-8", "text/plain; charset=utf-8"},
  };
  for (const auto& [target, asset_type, download_type] : cases) {
    EXPECT_EQ(serve(assets, "GET", target).headers.get("Content-Type"), asset_type) << target;
    EXPECT_EQ(serve(downloads, "GET", target).headers.get("Content-Type"), download_type) << target;
  }
  // Only the downloads server asks the host; the asset tree sniffs.
  EXPECT_EQ(serve(assets, "GET", "/doc.pdf").headers.get("Content-Type"), "text/plain; charset=utf-8");
  // Whether .pdf is known depends on the machine, so the check runs only where host_type has an
  // answer.
  if (host_type(".pdf")) {
    EXPECT_EQ(serve(downloads, "GET", "/doc.pdf").headers.get("Content-Type"), "application/pdf");
  }
}

TEST(FileServer, FileHeadersAndAnyMethod) {
  auto tree = std::make_shared<MemoryTree>();
  tree->file("/disk.txt", "0123456789", kMtime).file("/asset.txt", "0123456789");
  FileServer fs(tree, {});
  // The method does not change the answer of an unconditional request. Even HEAD gets the full
  // body in the Response, so code that sends it must not count on serve having left the body out.
  for (const char* method : {"GET", "HEAD", "POST", "DELETE"}) {
    auto res = serve(fs, method, "/disk.txt");
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.headers.get("Content-Length"), "10");
    EXPECT_EQ(res.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(res.headers.get("Last-Modified"), kMtimeText);
    EXPECT_EQ(body_text(res), "0123456789");
  }
  EXPECT_FALSE(serve(fs, "GET", "/asset.txt").headers.has("Last-Modified"));
}

struct CondCase {
  const char* label;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string body;            // checked unless the response is multipart
  std::string content_range;   // empty: header must be absent
};

// A tag header switches off its date partner: If-None-Match "x" gives 200 although
// If-Modified-Since alone would give 304, and If-Match * passes despite an older
// If-Unmodified-Since. The tag "x" matches no file here, while * matches /f. A date that cannot be
// parsed is ignored.
TEST(FileServer, ConditionalAndRangeRequests) {
  auto tree = std::make_shared<MemoryTree>();
  // /asset has no modification time, so date conditions cannot stop it and a dated If-Range cannot
  // match. /zero has no bytes, so even a range from 0 starts past its end.
  tree->file("/f", "0123456789", kMtime, false).file("/asset", "0123456789").file("/zero", "", kMtime);
  FileServer fs(tree, {});
  const std::string before = "Fri, 01 Mar 2024 11:59:59 GMT";
  const std::string after = "Fri, 01 Mar 2024 12:00:01 GMT";
  // With 10 bytes, "bytes=8-100" is cut to 8-9 and sends 2 bytes. "bytes=0-5,4-9" asks for 6 + 6 =
  // 12, more than the file holds, and gets the whole file with 200. A well-formed range that
  // covers nothing is dropped, and 416 follows only if none is left; a malformed one gives 416
  // with a different text. A failed If-Range sets the Range header aside before it is parsed, so
  // even "bytes=x" gives 200.
  const CondCase cases[] = {
      {"IMS equal", "GET", "/f", {{"If-Modified-Since", kMtimeText}}, 304, "", ""},
      {"IMS later", "GET", "/f", {{"If-Modified-Since", after}}, 304, "", ""},
      {"IMS earlier", "GET", "/f", {{"If-Modified-Since", before}}, 200, "0123456789", ""},
      {"IMS obsolete form", "HEAD", "/f", {{"If-Modified-Since", "Friday, 01-Mar-24 12:00:00 GMT"}}, 304, "", ""},
      {"IMS asctime", "GET", "/f", {{"If-Modified-Since", "Fri Mar  1 12:00:00 2024"}}, 304, "", ""},
      {"IMS bad date", "GET", "/f", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789", ""},
      {"IMS on POST", "POST", "/f", {{"If-Modified-Since", kMtimeText}}, 200, "0123456789", ""},
      {"IMS without a time", "GET", "/asset", {{"If-Modified-Since", after}}, 200, "0123456789", ""},
      {"INM star", "GET", "/f", {{"If-None-Match", "*"}}, 304, "", ""},
      {"INM star on POST", "POST", "/f", {{"If-None-Match", "*"}}, 412, "", ""},
      {"INM tag beats IMS", "GET", "/f", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", after}}, 200, "0123456789", ""},
      {"IM star", "GET", "/f", {{"If-Match", "*"}}, 200, "0123456789", ""},
      {"IM tag", "GET", "/f", {{"If-Match", "\"x\""}}, 412, "", ""},
      {"IM tag on asset", "PUT", "/asset", {{"If-Match", "\"x\""}}, 412, "", ""},
      {"IUS earlier", "GET", "/f", {{"If-Unmodified-Since", before}}, 412, "", ""},
      {"IUS equal", "GET", "/f", {{"If-Unmodified-Since", kMtimeText}}, 200, "0123456789", ""},
      {"IUS without a time", "GET", "/asset", {{"If-Unmodified-Since", before}}, 200, "0123456789", ""},
      {"IM star beats IUS", "GET", "/f", {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200, "0123456789", ""},
      {"range", "GET", "/f", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"range open end", "GET", "/f", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"range suffix", "GET", "/f", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"range last byte", "GET", "/f", {{"Range", "bytes=9-9"}}, 206, "9", "bytes 9-9/10"},
      {"range end clamped", "GET", "/f", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"range unit case and blanks", "GET", "/f", {{"Range", "Bytes= 1-1 , "}}, 206, "1", "bytes 1-1/10"},
      {"range on HEAD ignored", "HEAD", "/f", {{"Range", "bytes=0-0"}}, 200, "0123456789", ""},
      {"invalid range on HEAD ignored", "HEAD", "/f", {{"Range", "bytes=5-2"}}, 200, "0123456789", ""},
      {"range on POST ignored", "POST", "/f", {{"Range", "bytes=0-0"}}, 200, "0123456789", ""},
      {"range on asset", "GET", "/asset", {{"Range", "bytes=0-1"}}, 206, "01", "bytes 0-1/10"},
      {"whole file as range", "GET", "/f", {{"Range", "bytes=0-9"}}, 206, "0123456789", "bytes 0-9/10"},
      {"ranges larger than file", "GET", "/f", {{"Range", "bytes=0-5,4-9"}}, 200, "0123456789", ""},
      {"start at size", "GET", "/f", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"suffix zero", "GET", "/f", {{"Range", "bytes=-0"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"empty file", "GET", "/zero", {{"Range", "bytes=0-"}}, 416, "invalid range: failed to overlap\n", "bytes */0"},
      {"only unsatisfiable parts dropped", "GET", "/f", {{"Range", "bytes=20-30,3-3"}}, 206, "3", "bytes 3-3/10"},
      {"reversed", "GET", "/f", {{"Range", "bytes=5-2"}}, 416, "invalid range\n", "bytes */10"},
      {"no dash", "GET", "/f", {{"Range", "bytes=5"}}, 416, "invalid range\n", "bytes */10"},
      {"empty set", "GET", "/f", {{"Range", "bytes=,"}}, 416, "invalid range\n", "bytes */10"},
      {"letters", "GET", "/f", {{"Range", "bytes=a-b"}}, 416, "invalid range\n", "bytes */10"},
      {"no unit", "GET", "/f", {{"Range", "0-1"}}, 416, "invalid range\n", "bytes */10"},
      {"other unit ignored", "GET", "/f", {{"Range", "items=0-1"}}, 200, "0123456789", ""},
      {"If-Range date equal", "GET", "/f", {{"Range", "bytes=0-0"}, {"If-Range", kMtimeText}}, 206, "0", "bytes 0-0/10"},
      {"If-Range date differs", "GET", "/f", {{"Range", "bytes=0-0"}, {"If-Range", after}}, 200, "0123456789", ""},
      {"If-Range tag", "GET", "/f", {{"Range", "bytes=0-0"}, {"If-Range", "\"x\""}}, 200, "0123456789", ""},
      {"If-Range without a time", "GET", "/asset", {{"Range", "bytes=0-0"}, {"If-Range", kMtimeText}}, 200, "0123456789", ""},
      {"If-Range skips an invalid range", "GET", "/f", {{"Range", "bytes=x"}, {"If-Range", after}}, 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = serve(fs, c.method, c.target, c.headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(body_text(res), c.body);
    // For rows that expect no header, this relies on get giving an empty value when the header is
    // missing.
    EXPECT_EQ(res.headers.get("Content-Range"), c.content_range);
    // A 304 has no body to describe, so type and length must go while the date stays. The date can
    // be checked here because every 304 row asks for /f, which has a time.
    if (c.status == 304) {
      EXPECT_FALSE(res.headers.has("Content-Type"));
      EXPECT_FALSE(res.headers.has("Content-Length"));
      EXPECT_EQ(res.headers.get("Last-Modified"), kMtimeText);
    }
    if (c.status == 200 || c.status == 206) {
      // Content-Length counts the bytes sent, not the file: bytes=2-4 gives "234" and a length of
      // 3.
      EXPECT_EQ(res.headers.get("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(FileServer, SeveralRangesMakeAMultipartBody) {
  auto tree = std::make_shared<MemoryTree>();
  tree->file("/f.json", "0123456789", kMtime);
  FileServer fs(tree, {});
  auto res = serve(fs, "GET", "/f.json", {{"Range", "bytes=0-1, 8-"}});
  ASSERT_EQ(res.status, 206);
  std::string type(res.headers.get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The boundary differs from one response to the next, so it is taken from the header and used to
  // rebuild the expected body.
  std::string b = type.substr(prefix.size());
  EXPECT_GE(b.size(), 16u);
  std::string body = body_text(res);
  // The first delimiter has no line break before it, later ones do, and the last ends in two more
  // dashes. Each part states its own type and range, which is why the response itself must have no
  // Content-Range.
  EXPECT_EQ(body, "--" + b + "\r\nContent-Type: application/json\r\nContent-Range: bytes 0-1/10\r\n\r\n01" + "\r\n--" + b +
                      "\r\nContent-Type: application/json\r\nContent-Range: bytes 8-9/10\r\n\r\n89" + "\r\n--" + b +
                      "--\r\n");
  // The length covers the delimiters and part headers as well as the 4 bytes of file data.
  EXPECT_EQ(res.headers.get("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(res.headers.has("Content-Range"));
  EXPECT_NE(serve(fs, "GET", "/f.json", {{"Range", "bytes=0-1,8-"}}).headers.get("Content-Type"), type)
      << "each multipart answer draws a new boundary";
}

TEST(RangeParse, LimitsAtTheEndOfTheFile) {
  // Results are pairs of start and length, not start and end: "bytes=9-" of 10 gives {9, 1}. The
  // vector is reused, so a successful call must replace what an earlier one left in it.
  std::vector<ByteRange> out;
  EXPECT_EQ(parse_range("bytes=9-", 10, out), RangeResult::ok);
  EXPECT_EQ(out, (std::vector<ByteRange>{{9, 1}}));
  EXPECT_EQ(parse_range("bytes=10-", 10, out), RangeResult::no_overlap);
  EXPECT_EQ(parse_range("bytes=-10", 10, out), RangeResult::ok);
  EXPECT_EQ(out, (std::vector<ByteRange>{{0, 10}}));
  // A suffix longer than the file means the whole file, not an error.
  EXPECT_EQ(parse_range("bytes=-11", 10, out), RangeResult::ok);
  EXPECT_EQ(out, (std::vector<ByteRange>{{0, 10}}));
  // Numbers too large for 64 bits must not wrap or fail: as an end the value is cut to the last
  // byte, as a start it lies past the file and gives no_overlap.
  EXPECT_EQ(parse_range("bytes=0-99999999999999999999999", 10, out), RangeResult::ok);
  EXPECT_EQ(out, (std::vector<ByteRange>{{0, 10}}));
  EXPECT_EQ(parse_range("bytes=99999999999999999999999-", 10, out), RangeResult::no_overlap);
  // Empty items between commas are skipped, but a set with no range at all is invalid.
  EXPECT_EQ(parse_range("bytes=1-2,,3-4", 10, out), RangeResult::ok);
  EXPECT_EQ(out, (std::vector<ByteRange>{{1, 2}, {3, 2}}));
  EXPECT_EQ(parse_range("bytes=", 10, out), RangeResult::invalid);
  EXPECT_EQ(parse_range("bytes=-", 10, out), RangeResult::invalid);
  // The blank means this is no proper unit name, so the header is malformed. A well-formed foreign
  // unit such as "items" is ignored instead, as the table above shows.
  EXPECT_EQ(parse_range("by tes=0-1", 10, out), RangeResult::invalid);
}

}  // namespace
}  // namespace orvane
