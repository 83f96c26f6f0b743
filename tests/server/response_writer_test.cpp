/*
 * Checks the two halves of sending a response: the text of its head and the walk through its body.
 * write_response_head combines the handler's status and headers with what Framing says about the
 * connection, and adds length, Connection and Date lines where they are due. BodyCursor hands out
 * memory parts in order through gather and stops before a file part, which the caller has to send
 * by other means. Gathering does not move the cursor, only advance does, so a partly sent piece
 * can be gathered again from where it stopped.
 */
#include "response_writer.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "memory_tree_fake.hpp"

namespace orvane {
namespace {

// The head with its Date line taken out, which changes every second.
std::string head_of(const Response& res, const Framing& framing) {
  std::string out;
  write_response_head(res, framing, out);
  return std::regex_replace(out, std::regex("Date: [^\r]*\r\n"), "");
}

TEST(ResponseHead, AddsWhatTheConnectionOwesTheClient) {
  struct Case {
    const char* label;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing;
    std::string head;
  };
  // Rows set Framing by position: the first flag marks a HEAD request, clearing the second yields
  // "Connection: close", and the third together with the second yields "Connection: keep-alive".
  // An empty body gives "Content-Length: 0" for GET but no length for HEAD, where the size GET
  // would send is unknown. In the Location row CR and LF turn into one blank each, so the value
  // cannot start a header line of its own.
  const Case cases[] = {
      {"length from the body", 200, {{"Content-Type", "text/plain"}}, "ok", {}, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"},
      {"HEAD announces the GET length", 200, {}, "ok", {true, true, false}, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
      {"HEAD without a body to measure", 200, {}, "", {true, true, false}, "HTTP/1.1 200 OK\r\n\r\n"},
      {"no length where no body may be", 304, {}, "", {}, "HTTP/1.1 304 Not Modified\r\n\r\n"},
      {"the handler's own length stays", 206, {{"Content-Length", "7"}}, "abc", {}, "HTTP/1.1 206 Partial Content\r\nContent-Length: 7\r\n\r\n"},
      {"closing", 400, {}, "", {false, false, false}, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 kept alive is told so", 200, {}, "", {false, true, true}, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"the handler's Connection is not sent", 200, {{"Connection", "close"}}, "", {false, false, false}, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"line breaks in values become blanks", 301, {{"Location", "/a\r\nSet-Cookie: x"}}, "", {}, "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x\r\nContent-Length: 0\r\n\r\n"},
      {"an unknown status keeps its number", 299, {}, "", {}, "HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Response res;
    res.status = c.status;
    for (const auto& [k, v] : c.headers) res.headers.add(k, v);
    if (!c.body.empty()) res.body.append(c.body);
    EXPECT_EQ(head_of(res, c.framing), c.head) << c.label;
  }
}

TEST(ResponseHead, DateIsAddedUnlessTheHandlerSetOne) {
  Response res;
  std::string out;
  write_response_head(res, {}, out);
  EXPECT_TRUE(std::regex_search(out, std::regex("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n"))) << out;
  res.headers.set("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
  out.clear();
  write_response_head(res, {}, out);
  // First and last match coincide when there is one Date line, but also when there is none. The
  // next check rules out the second case.
  EXPECT_EQ(out.find("Date:"), out.rfind("Date:"));
  EXPECT_NE(out.find("Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos);
}

TEST(BodyCursor, GathersMemoryAndStopsAtFiles) {
  auto memory = std::make_shared<testing::StringBytes>("0123456789", true);
  auto file = std::make_shared<testing::StringBytes>("abcdefghij", false);
  Body body;
  body.append("<");
  // Offset and length within the source: 2 and 3 pick "234" here, and 1 and 4 pick "bcde" from the
  // file below.
  body.append(memory, 2, 3);
  body.append("");
  body.append(file, 1, 4);
  body.append(">");
  BodyCursor cursor(body);
  const auto take = [&](std::size_t max, bool* before_file) {
    std::string out;
    cursor.gather(max, [&](Slice s) { out.append(s.data, s.size); }, before_file);
    return out;
  };
  bool before_file = false;
  EXPECT_EQ(take(16, &before_file), "<234");
  EXPECT_TRUE(before_file);
  // This time the maximum of 1 ends the gathering, not the file, so before_file is reset to false.
  EXPECT_EQ(take(1, &before_file), "<");
  EXPECT_FALSE(before_file);
  cursor.advance(2);  // "<2"
  EXPECT_EQ(take(16, nullptr), "34");
  EXPECT_EQ(cursor.file_part(), nullptr);
  // Uses up "34". The empty part behind it is passed over, which leaves the cursor on the file
  // part.
  cursor.advance(2);
  ASSERT_NE(cursor.file_part(), nullptr);
  // Counted from the start of the part, not of the file: it is 0 although the part begins at byte
  // 1 of its source.
  EXPECT_EQ(cursor.offset(), 0u);
  EXPECT_EQ(take(16, nullptr), "");
  cursor.advance(3);
  EXPECT_EQ(cursor.offset(), 3u);
  // 3 + 1 reaches the part's length of 4, so the cursor moves on to ">".
  cursor.advance(1);
  EXPECT_EQ(cursor.file_part(), nullptr);
  EXPECT_EQ(take(16, nullptr), ">");
  cursor.advance(1);
  EXPECT_TRUE(cursor.done());
}

}  // namespace
}  // namespace orvane
