#pragma once
// The command line: three flags, their usage text and their error messages.
// Pure functions: arguments in, values or the text to print and the exit status out.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct Flags {
  long long port = 8787;
  std::string host = "127.0.0.1";
  bool open = true;
};

struct FlagParse {
  bool run = true;      // false: print `output` to standard error and exit with `exit_code`
  Flags flags;
  std::string output;   // message line (if any) and usage text
  int exit_code = 0;    // 0 after a help request, 2 after an error
};

// `args` are the arguments after the program's name; `program` is argument zero.
FlagParse parse_flags(std::string_view program, const std::vector<std::string>& args);

std::string usage_text(std::string_view program);

// The value in double quotes with backslash escapes for quotes, backslashes,
// control characters, invalid UTF-8 bytes and non-printable code points.
std::string quote(std::string_view text);

// The outcome of reading a signed 64-bit integer with an optional sign and
// base prefix (0x, 0o, 0b, or a lone leading 0 for octal).
enum class IntParse { ok, syntax, range };
IntParse parse_int64(std::string_view text, long long& out);

// True for 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
bool parse_bool(std::string_view text, bool& out);

// True when the code point is a letter, mark, number, punctuation, symbol or the ASCII space.
bool is_printable(char32_t cp);

}  // namespace orvane
