#pragma once
// The small text rules every parser of the server shares: ASCII classes and
// case folding, HTTP tokens and optional white space, comma-separated lists,
// status texts, the HTTP date, and UTF-8 decoding. One copy of each, so the
// request parser, the file server, the flags and the JSON encoder agree.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// --- ASCII classes and case folding (never locale-dependent) ---------------

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The value of a hexadecimal digit, or -1.
constexpr int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string to_lower(std::string_view s);
// Equal without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

// --- HTTP syntax (RFC 9110, 5.6) ---------------------------------------------

// tchar: a character allowed in a token (method, field name, range unit).
bool is_tchar(char c);
bool is_token(std::string_view s);
constexpr bool is_ows(char c) { return c == ' ' || c == '\t'; }
// Without optional white space at both ends.
std::string_view trim_ows(std::string_view s);

// Calls f(element) for each non-empty element of a comma-separated list, each
// without its surrounding white space. f returns false to stop early.
template <class F>
void for_each_list_element(std::string_view list, F f) {
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trim_ows(list.substr(0, comma));
    if (!item.empty() && !f(item)) return;
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// The reason phrase of a status code ("Moved Permanently"); empty when unknown.
std::string_view status_text(int status);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::chrono::sys_seconds t);
// Accepts IMF-fixdate and the two obsolete forms (RFC 850, asctime).
// `now` decides the century of an RFC 850 two-digit year.
std::optional<std::chrono::sys_seconds> parse_http_date(
    std::string_view s, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// --- UTF-8 ---------------------------------------------------------------------

struct Utf8Step {
  char32_t code_point = 0;
  // Bytes of the well-formed sequence at the front; 0 when it is not one.
  std::size_t length = 0;
  // When it is not: bytes of its maximal ill-formed subpart (at least 1),
  // which a decoder replaces by one U+FFFD (Unicode 15, 3.9).
  std::size_t invalid = 0;
};
// Decodes the sequence at the front of a non-empty `s`: shortest forms only,
// no surrogates, nothing above U+10FFFF.
Utf8Step decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

}  // namespace orvane
