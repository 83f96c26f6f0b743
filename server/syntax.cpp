/*
 * Implements the text rules shared by the server's parsers: ASCII case folding, HTTP tokens,
 * reason phrases, HTTP dates and UTF-8. Dates are parsed by small helpers that each cut a piece
 * off the front of a view and report success, so one && chain describes a whole format and stops
 * at the first mismatch. The formatter uses the same name tables as the parser. The UTF-8
 * functions handle one code point per call, leaving the loop to the caller.
 */
#include "syntax.hpp"

#include <algorithm>
#include <array>

namespace orvane {

std::string to_lower(std::string_view s) {
  std::string out(s);
  // The char overload from the header is chosen here. It changes only A to Z, so the bytes of
  // multi-byte UTF-8 characters pass through untouched.
  for (char& c : out) c = to_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // Besides being a quick answer, equal sizes make b[i] valid in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Separators such as "/", ":", "," and space are refused, and so are control characters and all
// bytes outside ASCII.
bool is_tchar(char c) {
  if (is_digit(c) || is_alpha(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(c); }); }

// The result is a view into the same text; input of nothing but blanks gives an empty view.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// The views point to string literals and so stay valid for the whole run.
std::string_view status_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

// --- dates -------------------------------------------------------------------

namespace {

using namespace std::chrono;

// The order is fixed: the formatter indexes this table with weekday::c_encoding(), where Sunday is
// 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed from 0 while calendar months count from 1, hence the - 1 when formatting and the + 1
// when parsing.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads min_digits..max_digits decimal digits.
bool take_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits, int& out) {
  std::size_t i = 0;
  int v = 0;
  while (i < s.size() && i < max_digits && is_digit(s[i])) v = v * 10 + (s[i++] - '0');
  // On failure neither `s` nor `out` has changed. Surplus digits are left in `s`: reading two
  // digits of "123" leaves "3", which the next expected literal then refuses.
  if (i < min_digits) return false;
  out = v;
  s.remove_prefix(i);
  return true;
}

bool take(std::string_view& s, std::string_view lit) {
  if (s.substr(0, lit.size()) != lit) return false;
  s.remove_prefix(lit.size());
  return true;
}

// Gives the index of the first name found at the front. No name in these tables begins with
// another one, so the order of the search does not affect the result.
template <std::size_t N>
bool take_name(std::string_view& s, const std::array<std::string_view, N>& names, int& index) {
  for (std::size_t i = 0; i < N; ++i)
    if (take(s, names[i])) {
      index = static_cast<int>(i);
      return true;
    }
  return false;
}

// Second 60 is let through for leap seconds; "24:00:00" is refused. A failure may leave `s` partly
// consumed, so callers give up instead of trying another form on it.
bool take_time(std::string_view& s, int& h, int& m, int& sec) {
  return take_number(s, 2, 2, h) && take(s, ":") && take_number(s, 2, 2, m) && take(s, ":") &&
         take_number(s, 2, 2, sec) && h < 24 && m < 60 && sec < 61;
}

std::optional<sys_seconds> make_time(int y, int mo, int d, int h, int mi, int s) {
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Refuses dates the calendar does not have, such as 30 February or day 0.
  if (!ymd.ok()) return std::nullopt;
  // A leap second counts as the last second of its minute.
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{std::min(s, 59)};
}

}  // namespace

std::string format_http_date(sys_seconds secs) {
  // floor rounds down for times before 1970 as well, which keeps the time of day non-negative: one
  // second before the epoch is 23:59:59 of the previous day.
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss hms{secs - days};
  // Writes the last two decimal digits with a leading zero, so 6 becomes "06".
  const auto two = [](std::string& out, long v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  std::string out;
  out.reserve(29);
  out += kDays[weekday{days}.c_encoding()];
  out += ", ";
  two(out, static_cast<long>(static_cast<unsigned>(ymd.day())));
  out += ' ';
  out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
  out += ' ';
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) {
    out += std::to_string(y);  // outside what the format foresees; still readable
  } else {
    // 1994 is written as 19 and 94; a year below 1000 gets leading zeros.
    two(out, y / 100);
    two(out, y % 100);
  }
  out += ' ';
  two(out, static_cast<long>(hms.hours().count()));
  out += ':';
  two(out, static_cast<long>(hms.minutes().count()));
  out += ':';
  two(out, static_cast<long>(hms.seconds().count()));
  out += " GMT";
  return out;
}

std::optional<sys_seconds> parse_http_date(std::string_view s, system_clock::time_point now) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, wd = 0;
  // The first comma picks the format: at index 3 after a short day name, further on after a long
  // one, none for asctime. The weekday must be a valid name but is not compared with the date.
  const std::size_t comma = s.find(',');
  std::string_view r = s;
  if (comma == 3) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (take_name(r, kDays, wd) && take(r, ", ") && take_number(r, 2, 2, d) && take(r, " ") && take_name(r, kMonths, mo) &&
        take(r, " ") && take_number(r, 4, 4, y) && take(r, " ") && take_time(r, h, mi, sec) && take(r, " GMT") && r.empty())
      return make_time(y, mo + 1, d, h, mi, sec);
    return std::nullopt;
  }
  if (comma != std::string_view::npos) {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    int yy = 0;
    if (!(take_name(r, kLongDays, wd) && take(r, ", ") && take_number(r, 2, 2, d) && take(r, "-") &&
          take_name(r, kMonths, mo) && take(r, "-") && take_number(r, 2, 2, yy) && take(r, " ") &&
          take_time(r, h, mi, sec) && take(r, " GMT") && r.empty()))
      return std::nullopt;
    // A two-digit year more than 50 years ahead belongs to the previous century.
    const int this_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
    // With a current year of 2025, "94" first gives 2094, which is beyond 2075 and becomes 1994;
    // "30" gives 2030 and stays.
    y = this_year - this_year % 100 + yy;
    if (y > this_year + 50) y -= 100;
    return make_time(y, mo + 1, d, h, mi, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (!(take_name(r, kDays, wd) && take(r, " ") && take_name(r, kMonths, mo) && take(r, " "))) return std::nullopt;
  // asctime pads a one-digit day with a blank, so a second space means exactly one digit follows:
  // "Nov  6" against "Nov 16". The form names no zone, and the time is taken as GMT like the
  // others.
  if (take(r, " ") ? !take_number(r, 1, 1, d) : !take_number(r, 2, 2, d)) return std::nullopt;
  if (take(r, " ") && take_time(r, h, mi, sec) && take(r, " ") && take_number(r, 4, 4, y) && r.empty())
    return make_time(y, mo + 1, d, h, mi, sec);
  return std::nullopt;
}

// --- UTF-8 -------------------------------------------------------------------

Utf8Step decode_utf8(std::string_view s) {
  // char may be signed; without the cast, bytes from 0x80 up could compare as negative numbers.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  Utf8Step step;
  if (lead < 0x80) {
    step.code_point = lead;
    step.length = 1;
    return step;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms. Together with stray
  // continuation bytes and leads above 0xF4 they end in the last branch, as one invalid byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    step.invalid = 1;
    return step;
  }
  std::size_t k = 1;
  for (; k < len && k < s.size(); ++k) {
    const unsigned char c = b(k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (c & 0x3F);
  }
  // `k` counts the bytes that fitted before the text ended or a byte broke the sequence. E2 82
  // followed by "A" gives 2, and "A" is then decoded afresh.
  if (k < len) {
    step.invalid = k;
    return step;
  }
  step.code_point = cp;
  step.length = len;
  return step;
}

// Picks the shortest form by range: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC and U+1F600
// becomes F0 9F 98 80. The value is not checked, so `cp` must be a valid code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace orvane
