#include "request_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "syntax.hpp"

namespace orvane {

std::size_t find_head_end(std::string_view data, std::size_t& scanned) {
  std::size_t pos = scanned;
  while (pos < data.size()) {
    const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
    if (!hit) {
      pos = data.size();
      break;
    }
    const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
    // The line after this line feed is empty when it is "\n" or "\r\n".
    if (lf + 1 < data.size() && data[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < data.size() && data[lf + 1] == '\r' && data[lf + 2] == '\n') return lf + 3;
    if (lf + 2 >= data.size()) {
      // Not decidable yet: look at this line feed again when more arrives.
      scanned = lf;
      return 0;
    }
    pos = lf + 1;
  }
  scanned = pos;
  return 0;
}

HeadScan scan_request_head(std::string_view data, std::size_t limit, std::size_t& scanned) {
  HeadScan scan;
  // Empty lines before a request line are ignored (RFC 9112, 2.2).
  while (scanned == 0 && scan.skipped < data.size()) {
    const std::string_view rest = data.substr(scan.skipped);
    if (rest[0] == '\n') {
      scan.skipped += 1;
    } else if (rest[0] == '\r' && rest.size() >= 2 && rest[1] == '\n') {
      scan.skipped += 2;
    } else if (rest == "\r") {
      return scan;  // an empty line or a request line: the next byte tells
    } else {
      break;
    }
  }
  const std::string_view head = data.substr(scan.skipped);
  scan.length = find_head_end(head.substr(0, limit), scanned);
  if (scan.length) {
    scan.status = HeadScan::complete;
  } else if (head.size() >= limit) {
    scan.status = HeadScan::too_large;
  }
  return scan;
}

namespace {

// "HTTP/1.1" and the like; false for anything else.
bool parse_version(std::string_view v, unsigned& major, unsigned& minor) {
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.' || !is_digit(v[5]) || !is_digit(v[7])) return false;
  major = static_cast<unsigned>(v[5] - '0');
  minor = static_cast<unsigned>(v[7] - '0');
  return true;
}

// A Content-Length value: one or more equal decimal numbers in a list.
bool parse_content_length(std::string_view value, std::optional<std::uint64_t>& length) {
  bool ok = true, any = false;
  for_each_list_element(value, [&](std::string_view item) {
    any = true;
    std::uint64_t n = 0;
    for (char c : item) {
      if (!is_digit(c) || n > (UINT64_MAX - 9) / 10) return ok = false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (length && *length != n) return ok = false;
    length = n;
    return true;
  });
  return ok && any;
}

}  // namespace

HeadParse parse_request_head(std::string_view block, Request& req, RequestHead& head) {
  head = RequestHead{};
  bool close = false, keep_alive_token = false, first = true;
  int hosts = 0;
  std::optional<std::uint64_t> content_length;
  // One field per line at most; reserving exactly keeps a head of many tiny
  // lines from costing more than a small multiple of its own size.
  req.headers.reserve(static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')));

  while (!block.empty()) {
    const std::size_t lf = block.find('\n');
    if (lf == std::string_view::npos) return HeadParse::bad_request;
    std::string_view line = block.substr(0, lf);
    block.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the head

    if (first) {
      first = false;
      const std::size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return HeadParse::bad_request;
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return HeadParse::bad_request;
      const std::string_view method = line.substr(0, sp1);
      const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      if (!is_token(method) || target.empty()) return HeadParse::bad_request;
      for (char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return HeadParse::bad_request;
      }
      unsigned major = 0, minor = 0;
      if (!parse_version(line.substr(sp2 + 1), major, minor)) return HeadParse::bad_request;
      if (major != 1) return HeadParse::bad_version;
      head.minor_version = minor;
      req.method = method;
      req.target = target;
      continue;
    }

    // Folded continuation lines are obsolete and refused.
    if (is_ows(line[0])) return HeadParse::bad_request;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeadParse::bad_request;
    const std::string_view name = line.substr(0, colon);
    if (!is_token(name)) return HeadParse::bad_request;
    const std::string_view value = trim_ows(line.substr(colon + 1));
    for (char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return HeadParse::bad_request;
    }

    if (iequals(name, "Content-Length")) {
      if (!parse_content_length(value, content_length)) return HeadParse::bad_request;
    } else if (iequals(name, "Transfer-Encoding")) {
      head.has_body = true;
    } else if (iequals(name, "Host")) {
      ++hosts;
    } else if (iequals(name, "Connection")) {
      for_each_list_element(value, [&](std::string_view item) {
        if (iequals(item, "close")) close = true;
        if (iequals(item, "keep-alive")) keep_alive_token = true;
        return true;
      });
    }
    req.headers.add(name, value);
  }
  if (first) return HeadParse::bad_request;
  // HTTP/1.1 names its host exactly once; HTTP/1.0 may leave it out.
  if (hosts > 1 || (hosts == 0 && head.minor_version >= 1)) return HeadParse::bad_request;
  if (content_length && *content_length > 0) head.has_body = true;
  head.keep_alive = !close && (head.minor_version >= 1 || keep_alive_token);
  return HeadParse::ok;
}

}  // namespace orvane
