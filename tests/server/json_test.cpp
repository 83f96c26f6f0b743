/*
 * Pins down the exact bytes of the JSON replies. The string tests cover escaping and the repair of
 * broken UTF-8, the object test covers member order and layout, and the rest compare whole
 * replies, which rest on the same rules. The status handler is called directly with a callback in
 * place of a connection.
 */
#include "json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api.hpp"
#include "release_check.hpp"

namespace orvane {
namespace {

// append_json_string adds to the end of its target, so starting from an empty string isolates the
// quoted form.
std::string encoded(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

struct StringCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JsonString, EscapesAndRepairsLikeTheReplies) {
  // Some literals are split, as in "a\x80" "b", because a hex escape swallows every hex digit that
  // follows it and b is one. The bytes EF BF BD are U+FFFD. In E2 82 E2 82 AC the first two bytes
  // begin a valid sequence that breaks off, so they become one U+FFFD and the complete E2 82 AC is
  // kept. In ED A0 80 the second byte may not follow ED, so each of the three is replaced alone.
  const StringCase cases[] = {
      {"plain ASCII", "Orvane 2.5.0", R"("Orvane 2.5.0")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls as lowercase hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL is not a control for JSON", "\x7f", "\"\x7f\""},
      {"HTML-significant characters", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid multi-byte text is kept", "é€😀", "\"é€😀\""},
      {"slash is not escaped", "https://x/y", R"("https://x/y")"},
      // Invalid UTF-8: one U+FFFD per maximal subpart.
      {"lone continuation byte", "a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"two continuation bytes are two subparts", "\x80\xBF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong lead C0", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"truncated three-byte sequence is one subpart", "\xE2\x82" "x", "\"\xEF\xBF\xBD" "x\""},
      {"truncated at the end", "x\xF0\x9F\x98", "\"x\xEF\xBF\xBD\""},
      {"surrogate half ED A0 80", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"E0 overlong second byte", "\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"F5 lead", "\xF5", "\"\xEF\xBF\xBD\""},
      {"valid sequence right after a broken one", "\xE2\x82\xE2\x82\xAC", "\"\xEF\xBF\xBD\xE2\x82\xAC\""},
      {"highest code point kept", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"escaped character right after a broken one", "\xC3<", "\"\xEF\xBF\xBD\\u003c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.input), c.expected) << c.name;
}

TEST(JsonObject, MembersSortedByBytesCompactWithFinalLineFeed) {
  // Byte order puts Z (5A) before _ (5F) and a (61), and é last because its first byte is C3. A
  // string literal converts to bool more readily than to std::string, so the quoted "x" also shows
  // that add() treats it as text.
  const std::string out = JsonObject().add("b", true).add("a", "x").add("Z", false).add("é", "y").add("_", "<").str();
  EXPECT_EQ(out, "{\"Z\":false,\"_\":\"\\u003c\",\"a\":\"x\",\"b\":true,\"é\":\"y\"}\n");
  EXPECT_EQ(JsonObject().str(), "{}\n");
}

TEST(StatusReply, ByteForByte) {
  // The version is part of the expected bytes, so this text has to change along with the version
  // in the reply.
  EXPECT_EQ(status_reply_json(),
            "{\"accounts\":false,\"advertising\":\"web-only-when-configured\",\"app\":\"Orvane Notepad\","
            "\"notes\":\"browser-local-only\",\"ok\":true,\"version\":\"2.5.0\"}\n");
}

TEST(StatusReply, HandlerSetsTypeCacheAndStatusKeepingPolicyHeaders) {
  Request req;
  req.method = "GET";
  Response res;
  res.status = 404;  // whatever came in is replaced
  res.headers.set("X-Frame-Options", "DENY");
  Response sent;
  int calls = 0;
  // The callback must run before handle_status returns: it writes to locals by reference, and the
  // count is checked right after the call.
  handle_status(req, res, [&](Response r) {
    sent = std::move(r);
    ++calls;
  });
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(sent.headers.get("X-Frame-Options"), "DENY");
  // The body must be one piece held in memory. The assertion guards the index in the next line.
  ASSERT_EQ(sent.body.parts.size(), 1u);
  EXPECT_EQ(sent.body.parts[0].bytes, status_reply_json());
}

TEST(UpdateCheckReplyJson, ThreeFourAndSixMembers) {
  // One object is changed step by step, so each stage builds on the one before. Members without a
  // value are left out instead of being written as null: three at first, four with an error, five
  // for an available update.
  UpdateCheckReply r;
  r.installed = "2.5.0";
  EXPECT_EQ(update_check_reply_json(r), "{\"available\":false,\"configured\":false,\"installed\":\"2.5.0\"}\n");
  r.configured = true;
  r.error = "Invalid update metadata";
  EXPECT_EQ(update_check_reply_json(r),
            "{\"available\":false,\"configured\":true,\"error\":\"Invalid update metadata\",\"installed\":\"2.5.0\"}\n");
  // A cleared error has to vanish from the reply altogether, not appear as an empty string.
  r.error.reset();
  r.available = true;
  r.latest = "2.6.0";
  r.download_url = "https://a&b/downloads.html";
  EXPECT_EQ(update_check_reply_json(r),
            "{\"available\":true,\"configured\":true,\"download_url\":\"https://a\\u0026b/downloads.html\","
            "\"installed\":\"2.5.0\",\"latest\":\"2.6.0\"}\n");
}

}  // namespace
}  // namespace orvane
