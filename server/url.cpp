/*
 * Splits a request target into the path and query fields of a Request, and supplies the escaping
 * and cleaning functions for paths. Parsing decodes the path but also keeps it as received,
 * because decoding loses the difference between "/" and "%2F". Cleaning is a separate step that
 * parsing does not perform. The functions keep no state between calls.
 */
#include "url.hpp"

#include <algorithm>
#include <vector>

#include "syntax.hpp"

namespace orvane {
namespace {

// "%" is not in the set, so a path made only of these characters holds no escapes; parse_target
// relies on this for its short cut.
bool path_char_kept(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                      // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

// Length of "scheme://" at the front of `t`, or 0 when there is none.
std::size_t scheme_prefix(std::string_view t) {
  if (t.empty() || !is_alpha(t[0])) return 0;
  std::size_t i = 1;
  while (i < t.size() && (is_alpha(t[i]) || is_digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.')) ++i;
  if (t.substr(i, 3) != "://") return 0;
  return i + 3;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the "%", so "%4" at the end of the text fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the slash. A "+" is not special and stays a plus sign.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string escape_path(std::string_view decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (char c : decoded) {
    if (path_char_kept(c)) {
      out.push_back(c);
    } else {
      // Made unsigned so that both halves are table indexes from 0 to 15; byte 0xC3 becomes "%C3".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

bool parse_target(Request& req) {
  std::string_view t = req.target;
  for (char c : t) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  // Clears what an earlier target may have left in a reused Request.
  req.path.clear();
  req.raw_path.clear();
  req.escaped = {};
  req.raw_query = {};
  req.has_query = false;
  if (t.empty()) return false;
  if (t == "*") {
    if (req.method != "OPTIONS") return false;
    req.path = "*";
    return true;
  }

  std::string_view rest;
  bool absolute = false;
  if (t.front() == '/') {
    rest = t;
  } else {
    std::size_t n = scheme_prefix(t);
    if (n == 0) return false;
    std::size_t end = t.find_first_of("/?", n);
    if (end == n) return false;  // no authority
    rest = end == std::string_view::npos ? std::string_view() : t.substr(end);
    absolute = true;
  }

  std::size_t q = rest.find('?');
  std::string_view raw = rest.substr(0, q);
  if (q != std::string_view::npos) {
    // Tells "/p?" from "/p", since raw_query is empty for both.
    req.has_query = true;
    req.raw_query = rest.substr(q + 1);
  }
  // An empty path of an absolute URI means the root (RFC 3986, 6.2.3).
  if (absolute && raw.empty()) raw = "/";
  req.escaped = raw;
  // The common path has no escapes and nothing that needs one: it is its own
  // decoding and its own standard escaping.
  if (std::all_of(raw.begin(), raw.end(), path_char_kept)) {
    req.path.assign(raw);
    return true;
  }
  auto decoded = percent_decode(raw);
  if (!decoded) return false;
  req.path = std::move(*decoded);
  // raw_path is set only when escaping the decoded path would not give the received text back:
  // "/a%2Fb" is kept, "/a%20b" is not.
  if (escape_path(req.path) != raw) req.raw_path = std::string(raw);
  return true;
}

std::string clean_path(std::string_view path) {
  std::vector<std::string_view> segs;
  std::size_t i = 0;
  // The <= gives the text after the last slash its turn even when it is empty; `i` then becomes
  // size + 1 and ends the loop.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      // At the root there is nothing to remove and ".." is ignored: "/../a" becomes "/a".
      if (!segs.empty()) segs.pop_back();
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : segs) {
    out.push_back('/');
    out.append(s);
  }
  if (out.empty()) return "/";
  // Only a final "/" in the input counts: "/a/b/../" becomes "/a/", while "/a/b/.." becomes "/a".
  if (!path.empty() && path.back() == '/') out.push_back('/');
  return out;
}

bool is_clean_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (std::size_t i = 1;;) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view seg = path.substr(i, j - i);
    if (seg == "." || seg == "..") return false;
    // Tested before the empty segment, because an empty last segment is just the allowed trailing
    // slash; an empty one earlier means "//".
    if (j == path.size()) return true;
    if (seg.empty()) return false;  // "//"
    i = j + 1;
  }
}

// Works character by character on the input, so the "&" of an inserted entity is not escaped
// again.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvane
