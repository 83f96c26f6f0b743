/*
 * Pins the command line down to the exact text: the usage message, accepted and rejected
 * arguments, and the quoting used inside error messages. Two tables feed parameterised tests, one
 * checking the flag values when the program may run, the other the output and exit status when it
 * may not. The remaining tests cover quote and is_printable, which decide how a bad value is shown
 * to the user.
 */
#include "flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// Compared as a whole, including the tabs and the defaults, so a change to any flag's help or
// default has to be made here too. The first line fits only tests that pass "./orvane" as the
// program name.
const std::string kUsage =
    "Usage of ./orvane:\n"
    "  -host string\n"
    "    \tListen host (0.0.0.0 only behind an HTTPS proxy) (default \"127.0.0.1\")\n"
    "  -open\n"
    "    \tOpen your browser on startup (default true)\n"
    "  -port int\n"
    "    \tHTTP port (default 8787)\n";

TEST(Usage, IsExactAndNamesArgumentZero) {
  EXPECT_EQ(usage_text("./orvane"), kUsage);
  // Keeps everything from the first line break on, so only the line that names the program
  // differs.
  const std::string rest = kUsage.substr(kUsage.find('\n'));
  EXPECT_EQ(usage_text("C:\\bin\\orvane.exe"), "Usage of C:\\bin\\orvane.exe:" + rest);
}

// The port is 64 bits wide because parsing checks only that the number fits: -1 and 70000 are
// accepted here.
struct Accepted {
  std::vector<std::string> args;
  long long port;
  std::string host;
  bool open;
};

class FlagsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(FlagsAccepted, Values) {
  const auto& c = GetParam();
  FlagParse r = parse_flags("./orvane", c.args);
  ASSERT_TRUE(r.run) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.flags.port, c.port);
  EXPECT_EQ(r.flags.host, c.host);
  EXPECT_EQ(r.flags.open, c.open);
}

// Parsing stops without error at the first argument that is not a flag, or just after "--". So
// "-port=x" after "-" or an empty argument is never looked at, though it would fail if it were. A
// prefix picks the number's base: 0x2253 is 2*4096 + 2*256 + 5*16 + 3 = 8787, and a bare leading
// zero means octal, so 021123 is 8787 as well.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagsAccepted,
    ::testing::Values(
        Accepted{{}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "9000"}, 9000, "127.0.0.1", true},
        Accepted{{"-port=9000"}, 9000, "127.0.0.1", true},
        Accepted{{"--port=9000"}, 9000, "127.0.0.1", true},
        Accepted{{"--port", "9000"}, 9000, "127.0.0.1", true},
        // last value wins
        Accepted{{"-port", "1", "-port=2", "--host", "a", "-host=b"}, 2, "b", true},
        Accepted{{"-host="}, 8787, "", true},
        Accepted{{"-host", ""}, 8787, "", true},
        Accepted{{"-host", "::1"}, 8787, "::1", true},
        Accepted{{"-host=a=b"}, 8787, "a=b", true},
        // the next argument is the value even when it looks like a flag
        Accepted{{"-host", "-port"}, 8787, "-port", true},
        Accepted{{"-open=false"}, 8787, "127.0.0.1", false},
        Accepted{{"-open=false", "-open"}, 8787, "127.0.0.1", true},
        // a boolean takes no separate value: "false" is the first non-flag
        Accepted{{"-open", "false", "-port", "1"}, 8787, "127.0.0.1", true},
        Accepted{{"-open=false", "--", "-port", "1"}, 8787, "127.0.0.1", false},
        Accepted{{"-open=0", "-", "-port=x"}, 8787, "127.0.0.1", false},
        Accepted{{"-open=0", "", "-port=x"}, 8787, "127.0.0.1", false},
        Accepted{{"stray", "-x"}, 8787, "127.0.0.1", true},
        // integer forms
        Accepted{{"-port", "0x2253"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "0X2253"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "021123"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "0o21123"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "0O21123"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "0b10001001010011"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "0B10001001010011"}, 8787, "127.0.0.1", true},
        Accepted{{"-port", "+8787"}, 8787, "127.0.0.1", true},
        Accepted{{"-port=-1"}, -1, "127.0.0.1", true},
        Accepted{{"-port", "-0x10"}, -16, "127.0.0.1", true},
        Accepted{{"-port", "0"}, 0, "127.0.0.1", true},
        Accepted{{"-port", "70000"}, 70000, "127.0.0.1", true},
        Accepted{{"-port", "9223372036854775807"}, INT64_MAX, "127.0.0.1", true},
        Accepted{{"-port", "-9223372036854775808"}, INT64_MIN, "127.0.0.1", true},
        Accepted{{"-port", "0x7fffffffffffffff"}, INT64_MAX, "127.0.0.1", true}));

struct Bool {
  std::string text;
  bool value;
};

TEST(Flags, EveryAcceptedBooleanWord) {
  const Bool words[] = {{"1", true},      {"t", true},      {"T", true},      {"true", true},
                        {"TRUE", true},   {"True", true},   {"0", false},     {"f", false},
                        {"F", false},     {"false", false}, {"FALSE", false}, {"False", false}};
  for (const auto& w : words) {
    // The flag is first set to the opposite value, so the word under test has to change it; a word
    // that was ignored would fail.
    FlagParse r = parse_flags("p", {w.value ? "-open=false" : "-open", "-open=" + w.text});
    ASSERT_TRUE(r.run) << w.text;
    EXPECT_EQ(r.flags.open, w.value) << w.text;
  }
}

struct Rejected {
  std::vector<std::string> args;
  int exit_code;
  std::string message;  // the line before the usage text; empty for help
};

class FlagsRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(FlagsRejected, MessageUsageAndStatus) {
  const auto& c = GetParam();
  FlagParse r = parse_flags("./orvane", c.args);
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.exit_code, c.exit_code);
  // An error prints its message and then the usage; a help request prints the usage alone.
  EXPECT_EQ(r.output, c.message.empty() ? kUsage : c.message + "\n" + kUsage);
}

// Help ends with status 0, errors with 2, and whichever comes first in the arguments wins.
// Messages show the name with one dash however many were typed. The overflow rows turn on unsigned
// 64-bit room: 99999999999999999999 exceeds it before the "x" is read, so the range error wins,
// while 9223372036854775808, which is 2^63, still fits, so the "x" is reached and gives a parse
// error. Without the "x" that same number fails as too large for a signed value.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagsRejected,
    ::testing::Values(
        Rejected{{"-h"}, 0, ""}, Rejected{{"-help"}, 0, ""}, Rejected{{"--h"}, 0, ""},
        Rejected{{"--help"}, 0, ""}, Rejected{{"-help=no"}, 0, ""}, Rejected{{"-h="}, 0, ""},
        Rejected{{"-port=1", "-h", "-x"}, 0, ""},
        // errors before a help request win
        Rejected{{"-x", "-h"}, 2, "flag provided but not defined: -x"},
        Rejected{{"--x=1"}, 2, "flag provided but not defined: -x"},
        Rejected{{"-Port=1"}, 2, "flag provided but not defined: -Port"},
        Rejected{{"-help2"}, 2, "flag provided but not defined: -help2"},
        Rejected{{"---port=1"}, 2, "bad flag syntax: ---port=1"},
        Rejected{{"-=1"}, 2, "bad flag syntax: -=1"},
        Rejected{{"--=x"}, 2, "bad flag syntax: --=x"},
        Rejected{{"-port"}, 2, "flag needs an argument: -port"},
        Rejected{{"--host"}, 2, "flag needs an argument: -host"},
        Rejected{{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error"},
        Rejected{{"-port="}, 2, "invalid value \"\" for flag -port: parse error"},
        Rejected{{"-port", "-"}, 2, "invalid value \"-\" for flag -port: parse error"},
        Rejected{{"-port", "0x"}, 2, "invalid value \"0x\" for flag -port: parse error"},
        Rejected{{"-port", "0b2"}, 2, "invalid value \"0b2\" for flag -port: parse error"},
        Rejected{{"-port", "08"}, 2, "invalid value \"08\" for flag -port: parse error"},
        Rejected{{"-port", "0o8"}, 2, "invalid value \"0o8\" for flag -port: parse error"},
        Rejected{{"-port", "1.5"}, 2, "invalid value \"1.5\" for flag -port: parse error"},
        Rejected{{"-port", " 1"}, 2, "invalid value \" 1\" for flag -port: parse error"},
        Rejected{{"-port", "+-1"}, 2, "invalid value \"+-1\" for flag -port: parse error"},
        Rejected{{"-port", "8_787"}, 2, "invalid value \"8_787\" for flag -port: parse error"},
        Rejected{{"-port", "9223372036854775808"}, 2,
                 "invalid value \"9223372036854775808\" for flag -port: value out of range"},
        Rejected{{"-port", "-9223372036854775809"}, 2,
                 "invalid value \"-9223372036854775809\" for flag -port: value out of range"},
        Rejected{{"-port", "0x8000000000000000"}, 2,
                 "invalid value \"0x8000000000000000\" for flag -port: value out of range"},
        // the overflow is found before the bad digit that follows it
        Rejected{{"-port", "99999999999999999999x"}, 2,
                 "invalid value \"99999999999999999999x\" for flag -port: value out of range"},
        Rejected{{"-port", "9223372036854775808x"}, 2,
                 "invalid value \"9223372036854775808x\" for flag -port: parse error"},
        Rejected{{"-open=yes"}, 2, "invalid boolean value \"yes\" for -open: parse error"},
        Rejected{{"-open="}, 2, "invalid boolean value \"\" for -open: parse error"},
        Rejected{{"--open=tRUE"}, 2, "invalid boolean value \"tRUE\" for -open: parse error"},
        Rejected{{"-port", "a\"b\\c"}, 2, "invalid value \"a\\\"b\\\\c\" for flag -port: parse error"}));

struct Quoted {
  std::string in, out;
};

TEST(Quote, EscapesLikeTheMessagesNeed) {
  const Quoted cases[] = {
      {"", "\"\""},
      {"abc 123", "\"abc 123\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"'", "\"'\""},
      // printable Unicode is kept as it is
      {"h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // U+FFFD itself is printable
      // non-printable code points
      {"\xC2\x80", "\"\\u0080\""},          // C1 control
      {"\xC2\xA0", "\"\\u00a0\""},          // no-break space
      {"\xC2\xAD", "\"\\u00ad\""},          // soft hyphen (format)
      {"\xE2\x80\xA8", "\"\\u2028\""},      // line separator
      {"\xEF\xBB\xBF", "\"\\ufeff\""},      // byte order mark
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},  // language tag
      {"\xF4\x8F\xBF\xBF", "\"\\U0010ffff\""},  // noncharacter
      // invalid UTF-8: one escape per byte that does not start a valid sequence
      {"\xFF", "\"\\xff\""},
      {"a\xC3", "\"a\\xc3\""},                       // cut short
      {"\xC0\xAF", "\"\\xc0\\xaf\""},                // overlong
      {"\xE0\x80\xAF", "\"\\xe0\\x80\\xaf\""},       // overlong
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},       // surrogate
      {"\xF4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\xE6\x97x", "\"\\xe6\\x97x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(Quote, InvalidBytesInAFlagMessage) {
  FlagParse r = parse_flags("p", {"-port=\xFF\n"});
  // The line break inside the value is escaped, so the first real one ends the message and the cut
  // at '\n' yields all of it.
  EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "invalid value \"\\xff\\n\" for flag -port: parse error");
}

// Values on both sides of each edge: U+0020 is the one space that counts as printable, while the
// no-break space U+00A0 and the wide space U+3000 do not. A combining mark such as U+0300 does.
// Unassigned, surrogate and private-use code points do not, nor does 0x110000, one past the end of
// Unicode.
TEST(Printable, CategoryBoundaries) {
  const std::pair<char32_t, bool> cases[] = {
      {0x1F, false}, {0x20, true},    {0x7E, true},    {0x7F, false},  {0x9F, false},
      {0xA0, false}, {0xA1, true},    {0x300, true},   {0x378, false}, {0x2028, false},
      {0x3000, false}, {0xD800, false}, {0xE000, false}, {0x1F600, true}, {0x10FFFF, false},
      {0x110000, false},
  };
  // The cast is needed because C++20 streams refuse a char32_t.
  for (auto [cp, printable] : cases) EXPECT_EQ(is_printable(cp), printable) << std::hex << static_cast<unsigned>(cp);
}

}  // namespace
}  // namespace orvane
