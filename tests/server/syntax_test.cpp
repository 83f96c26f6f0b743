/*
 * Checks the small text rules the server builds on: HTTP dates, UTF-8 steps, tokens, comma lists,
 * ASCII case folding and status texts. The date and UTF-8 tests cover both directions, writing one
 * form but reading several dates, and decoding a character before encoding it back to the same
 * bytes. Expected values are written out by hand, so a shared mistake in reading and writing
 * cannot hide.
 */
#include "syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono;

TEST(HttpDate, FormatsImfFixdate) {
  // The years 0 and 9999 are the ends of what four digits can show, and a short year is padded
  // with zeros.
  const std::pair<sys_seconds, const char*> cases[] = {
      {sys_days{1970y / 1 / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{1994y / 11 / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{0y / 1 / 1}, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {sys_days{9999y / 12 / 31} + 23h + 59min + 59s, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {sys_days{2000y / 2 / 29}, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {sys_days{2099y / 12 / 31} + 23h + 59min + 59s, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(format_http_date(t), text);
}

TEST(HttpDate, ParsesTheThreeFormsAndNothingElse) {
  const sys_seconds want = sys_days{1994y / 11 / 6} + 8h + 49min + 37s;
  const auto now = sys_days{2024y / 3 / 1};
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(parse_http_date(s, now), want) << s;
  // A day of two digits fills the place of the padding blank in "Nov  6". The weekday must be a
  // real name but need not fit the date: 16 November 1994 was a Wednesday.
  EXPECT_EQ(parse_http_date("Thu Nov 16 08:49:37 1994", now), sys_days{1994y / 11 / 16} + 8h + 49min + 37s);
  // A leap second is accepted and becomes second 59, the last one of that minute.
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 23:59:60 GMT", now), sys_days{1994y / 11 / 6} + 23h + 59min + 59s);
  // Near misses: a wrong zone, a day without its padding, a day or hour that does not exist, an
  // unknown weekday, and text after the end.
  for (const char* s : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                        "Sun, 06 Nov 1994 24:00:00 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x",
                        "1994-11-06T08:49:37Z", "Sundae, 06-Nov-94 08:49:37 GMT", "Sun Nov 6 08:49:37 1994"})
    EXPECT_EQ(parse_http_date(s, now), std::nullopt) << s;
}

TEST(HttpDate, TwoDigitYearsLieAtMostFiftyYearsAhead) {
  const auto now = sys_days{2024y / 3 / 1};
  // Seen from 2024, 74 can mean 2074, which is 50 years on. 75 would be 51 years on as 2075, so it
  // falls back to 1975.
  EXPECT_EQ(parse_http_date("Monday, 01-Jan-74 00:00:00 GMT", now), sys_days{2074y / 1 / 1});
  EXPECT_EQ(parse_http_date("Saturday, 01-Jan-75 00:00:00 GMT", now), sys_days{1975y / 1 / 1});
}

TEST(Utf8, DecodesShortestFormsAndMeasuresIllFormedParts) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    std::size_t invalid;
  };
  // Exactly one of length and invalid is nonzero in each row. invalid covers the bytes that could
  // still have begun a character: 2 for the cut-off "\xE2\x80", but 1 for "\xE0\x80\xAF", as 80
  // may not follow E0. The literal before "A" is split because the hex escape would otherwise
  // swallow the letter.
  const Case cases[] = {
      {"A", U'A', 1, 0},
      {"\xC3\xA9", 0xE9, 2, 0},
      {"\xE2\x80\xA8", 0x2028, 3, 0},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, 0},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0},
      {"\x80", 0, 0, 1},                  // a lone continuation byte
      {"\xC0\xAF", 0, 0, 1},              // overlong lead
      {"\xE0\x80\xAF", 0, 0, 1},          // overlong three-byte form
      {"\xED\xA0\x80", 0, 0, 1},          // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},      // above U+10FFFF
      {"\xE2\x80", 0, 0, 2},              // cut short: both bytes are one bad part
      {"\xF0\x9F\x98" "A", 0, 0, 3},      // three good bytes, then not a continuation
      {"\xFF", 0, 0, 1},
  };
  for (const auto& c : cases) {
    const Utf8Step s = decode_utf8(c.bytes);
    EXPECT_EQ(s.length, c.length) << c.bytes;
    EXPECT_EQ(s.invalid, c.invalid) << c.bytes;
    if (c.length) {
      EXPECT_EQ(s.code_point, c.code_point) << c.bytes;
      std::string back;
      // Encoding the result again must give the bytes that were read, which ties both functions to
      // the shortest form.
      append_utf8(back, s.code_point);
      EXPECT_EQ(back, c.bytes.substr(0, c.length));
    }
  }
}

TEST(Syntax, TokensListsAndCaseFolding) {
  EXPECT_TRUE(is_token("GET"));
  EXPECT_TRUE(is_token("X-Custom_1!#$%&'*+.^`|~"));
  for (const char* s : {"", "a b", "a:b", "a(b", "\xC3\xA9", "a\"b"}) EXPECT_FALSE(is_token(s)) << s;
  EXPECT_EQ(trim_ows(" \t a b \t"), "a b");
  std::vector<std::string_view> items;
  // Elements arrive trimmed, and empty ones between or after commas are dropped. They are views
  // into the literal, which lives long enough for the comparison below.
  for_each_list_element(" a , ,b,\tc d ,", [&](std::string_view i) {
    items.push_back(i);
    return true;
  });
  EXPECT_EQ(items, (std::vector<std::string_view>{"a", "b", "c d"}));
  EXPECT_TRUE(iequals("Content-LENGTH", "content-length"));
  EXPECT_FALSE(iequals("K", "\xE2\x84\xAA"));  // the Kelvin sign is not ASCII
  EXPECT_EQ(to_lower("MiXeD-1"), "mixed-1");
  EXPECT_EQ(status_text(416), "Requested Range Not Satisfiable");
  EXPECT_EQ(status_text(299), "");
}

}  // namespace
}  // namespace orvane
