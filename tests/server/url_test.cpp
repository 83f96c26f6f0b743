/*
 * Checks how a request target is taken apart and how paths are cleaned and escaped. parse_target
 * fills path with the decoded text and sets raw_path only where escaping path in the standard way
 * would not give back what was received. escaped_path joins the two cases, so the received
 * spelling can be recovered. clean_path works on the text as it stands and does not decode, which
 * keeps an escaped slash inside its segment.
 */
#include "url.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct TargetCase {
  std::string method;
  std::string target;
  bool ok;
  std::string path;
  std::string raw_path;
  std::string raw_query;
  bool has_query;
};

TEST(ParseTarget, Table) {
  // "/a%20b" leaves raw_path empty because escaping "/a b" gives the same text, while "/caf%c3%a9"
  // is kept for its lower-case digits. The query is not decoded, so "bad=%zz" passes there
  // although "%zz" in a path is refused, but control bytes are refused in both. has_query tells
  // "/p?" from "/p". A full URL without a path gets "/", and "*" is valid only with OPTIONS.
  const TargetCase cases[] = {
      {"GET", "/", true, "/", "", "", false},
      {"GET", "/a%20b", true, "/a b", "", "", false},
      {"GET", "/caf%C3%A9", true, "/caf\xC3\xA9", "", "", false},
      // Escapings other than the standard one are retained.
      {"GET", "/caf%c3%a9", true, "/caf\xC3\xA9", "/caf%c3%a9", "", false},
      {"GET", "/a%2fb", true, "/a/b", "/a%2fb", "", false},
      {"GET", "/download%73/x", true, "/downloads/x", "/download%73/x", "", false},
      {"GET", "/%7E", true, "/~", "/%7E", "", false},
      {"GET", "/a!$&'()*+,;=:@b", true, "/a!$&'()*+,;=:@b", "", "", false},
      {"GET", "/a#b", true, "/a#b", "/a#b", "", false},
      {"GET", "/p?x=1&y", true, "/p", "", "x=1&y", true},
      {"GET", "/p?", true, "/p", "", "", true},
      {"GET", "/p?bad=%zz", true, "/p", "", "bad=%zz", true},
      {"GET", "/p?a?b", true, "/p", "", "a?b", true},
      {"GET", "http://host:80/x?q", true, "/x", "", "q", true},
      {"GET", "HTTP://host", true, "/", "", "", false},
      {"GET", "https://host?q", true, "/", "", "q", true},
      {"OPTIONS", "*", true, "*", "", "", false},
      {"GET", "*", false, "", "", "", false},
      {"GET", "/a%zz", false, "", "", "", false},
      {"GET", "/a%2", false, "", "", "", false},
      {"GET", "/a%", false, "", "", "", false},
      {"GET", "/a b", false, "", "", "", false},
      {"GET", "/a\tb", false, "", "", "", false},
      {"GET", "/a\x7f", false, "", "", "", false},
      {"GET", "/a\x01", false, "", "", "", false},
      {"GET", "/a?b\x0d", false, "", "", "", false},
      {"GET", "", false, "", "", "", false},
      {"GET", "host/x", false, "", "", "", false},
      {"GET", "http:/x", false, "", "", "", false},
      {"GET", "http:///x", false, "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Request req;
    req.method = c.method;
    req.target = c.target;
    ASSERT_EQ(parse_target(req), c.ok);
    // A refused target promises nothing about the fields, so they are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.raw_path, c.raw_path);
    EXPECT_EQ(req.raw_query, c.raw_query);
    EXPECT_EQ(req.has_query, c.has_query);
    // The escaped form is always what was received.
    if (c.path != "*" && c.target.front() == '/') {
      // Without a '?' find returns npos, and substr then yields the whole target. Full URLs are
      // left out by the condition above, as their text begins with scheme and host.
      EXPECT_EQ(req.escaped_path(), c.target.substr(0, c.target.find('?')));
    }
  }
}

TEST(CleanPath, Table) {
  // ".." at the root stays at the root, and names such as "..." or "..b" are ordinary. A final
  // slash survives, but "/a/b/.." becomes "/a" without one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"a", "/a"},
      {"/", "/"},
      {"//a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../x", "/x"},
      {"/..", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/./", "/"},
      {"/downloads/../app/", "/app/"},
      {"/app//", "/app/"},
      {"/a%2f..%2fb", "/a%2f..%2fb"},
      {"/a/.../b", "/a/.../b"},
      {"/a/..b/", "/a/..b/"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(clean_path(in), want) << in;
    // Ties both functions together: a path is clean exactly when cleaning leaves it unchanged.
    EXPECT_EQ(is_clean_path(in), want == in) << in;
  }
}

TEST(Escaping, PathAndHtml) {
  // A percent sign is escaped like any other reserved byte, so "%e" becomes "%25e". Text that is
  // already escaped would be escaped a second time.
  EXPECT_EQ(escape_path("/a b?c#d%e"), "/a%20b%3Fc%23d%25e");
  EXPECT_EQ(escape_path("/-._~!$&'()*+,;=:@/"), "/-._~!$&'()*+,;=:@/");
  EXPECT_EQ(escape_path("\"<>\\^`{|}"), "%22%3C%3E%5C%5E%60%7B%7C%7D");
  EXPECT_EQ(escape_path("\xC3\xA9\x01\x7F"), "%C3%A9%01%7F");
  // Hex digits of either case are read, and + stays a plus instead of turning into a blank.
  EXPECT_EQ(percent_decode("%41%2f%2F+"), "A//+");
  // A cut-off or non-hex escape fails the whole text; nothing partly decoded is returned.
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%g0"), std::nullopt);
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
}

}  // namespace
}  // namespace orvane
