#include "file_server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include "log.hpp"
#include "mime.hpp"
#include "url.hpp"

namespace orvane {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Reads min_digits..max_digits decimal digits.
bool take_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits, int& out) {
  std::size_t i = 0;
  int v = 0;
  while (i < s.size() && i < max_digits && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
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

bool take_month(std::string_view& s, int& month) {
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (take(s, kMonths[i])) {
      month = static_cast<int>(i) + 1;
      return true;
    }
  return false;
}

bool take_time(std::string_view& s, int& h, int& m, int& sec) {
  return take_number(s, 2, 2, h) && take(s, ":") && take_number(s, 2, 2, m) && take(s, ":") && take_number(s, 2, 2, sec) &&
         h < 24 && m < 60 && sec < 61;
}

std::optional<sys_seconds> make_time(int y, int mo, int d, int h, int mi, int s) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{std::min(s, 59)};
}

std::string query_suffix(const Request& req) { return req.raw_query.empty() ? std::string() : "?" + req.raw_query; }

void redirect(Response& res, std::string location) {
  res.status = 301;
  res.headers.set("Location", std::move(location));
  res.body.clear();
}

// A relative reference to one path segment: escaped, and with "./" before a
// name holding ":" so that it is not read as a scheme.
std::string relative_ref(std::string_view segment) {
  std::string ref = escape_path(segment);
  if (segment.find(':') != std::string_view::npos) ref.insert(0, "./");
  return ref;
}

std::string_view last_segment(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string random_boundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b(32, '0');
  for (char& c : b) c = kHex[rng() & 15];
  return b;
}

std::string content_range(std::uint64_t start, std::uint64_t length, std::uint64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

// Parses a non-empty run of digits, saturating instead of overflowing.
bool parse_count(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  out = v;
  return true;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

enum class Cond { none, pass, fail };

}  // namespace

std::string format_http_date(system_clock::time_point t) {
  auto secs = floor<seconds>(t);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  unsigned wd = weekday{days}.c_encoding();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(), static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<sys_seconds> parse_http_date(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::size_t comma = s.find(',');
  if (comma == 3) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    std::string_view r = s;
    if (std::find(kDays.begin(), kDays.end(), r.substr(0, 3)) == kDays.end()) return std::nullopt;
    r.remove_prefix(3);
    if (take(r, ", ") && take_number(r, 2, 2, d) && take(r, " ") && take_month(r, mo) && take(r, " ") &&
        take_number(r, 4, 4, y) && take(r, " ") && take_time(r, h, mi, sec) && take(r, " GMT") && r.empty())
      return make_time(y, mo, d, h, mi, sec);
    return std::nullopt;
  }
  if (comma != std::string_view::npos) {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    static constexpr std::array<std::string_view, 7> kLong = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                              "Thursday", "Friday", "Saturday"};
    std::string_view r = s;
    if (std::find(kLong.begin(), kLong.end(), r.substr(0, comma)) == kLong.end()) return std::nullopt;
    r.remove_prefix(comma);
    int yy = 0;
    if (!(take(r, ", ") && take_number(r, 2, 2, d) && take(r, "-") && take_month(r, mo) && take(r, "-") &&
          take_number(r, 2, 2, yy) && take(r, " ") && take_time(r, h, mi, sec) && take(r, " GMT") && r.empty()))
      return std::nullopt;
    // A two-digit year more than 50 years ahead belongs to the previous century.
    int now = static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
    y = now - now % 100 + yy;
    if (y > now + 50) y -= 100;
    return make_time(y, mo, d, h, mi, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  std::string_view r = s;
  if (std::find(kDays.begin(), kDays.end(), r.substr(0, 3)) == kDays.end()) return std::nullopt;
  r.remove_prefix(3);
  if (!(take(r, " ") && take_month(r, mo) && take(r, " "))) return std::nullopt;
  if (take(r, " ") ? !take_number(r, 1, 1, d) : !take_number(r, 2, 2, d)) return std::nullopt;
  if (take(r, " ") && take_time(r, h, mi, sec) && take(r, " ") && take_number(r, 4, 4, y) && r.empty())
    return make_time(y, mo, d, h, mi, sec);
  return std::nullopt;
}

RangeResult parse_range(std::string_view value, std::uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  value = trim(value);
  std::size_t eq = value.find('=');
  if (eq == std::string_view::npos || eq == 0) return RangeResult::invalid;
  std::string_view unit = value.substr(0, eq);
  if (!std::all_of(unit.begin(), unit.end(), is_token_char)) return RangeResult::invalid;
  if (!iequals(unit, "bytes")) return RangeResult::ignore;

  std::string_view set = value.substr(eq + 1);
  bool any = false;
  std::size_t pos = 0;
  while (pos <= set.size()) {
    std::size_t comma = set.find(',', pos);
    if (comma == std::string_view::npos) comma = set.size();
    std::string_view spec = trim(set.substr(pos, comma - pos));
    pos = comma + 1;
    if (spec.empty()) continue;  // empty list elements are allowed
    any = true;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::invalid;
    std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
    std::uint64_t a = 0, b = 0;
    if (first.empty()) {
      if (!parse_count(last, b)) return RangeResult::invalid;
      if (b == 0 || size == 0) continue;  // unsatisfiable suffix
      std::uint64_t n = std::min(b, size);
      out.push_back(ByteRange{size - n, n});
      continue;
    }
    if (!parse_count(first, a)) return RangeResult::invalid;
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    if (!last.empty()) {
      if (!parse_count(last, b) || b < a) return RangeResult::invalid;
      end = b;
    }
    if (a >= size) continue;  // starts past the end
    end = std::min(end, size - 1);
    out.push_back(ByteRange{a, end - a + 1});
  }
  if (!any) return RangeResult::invalid;
  return out.empty() ? RangeResult::no_overlap : RangeResult::ok;
}

std::string directory_listing(std::vector<DirEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) {
    std::string name = e.is_dir ? e.name + "/" : e.name;
    out += "<a href=\"" + html_escape(relative_ref(name)) + "\">" + html_escape(name) + "</a>\n";
  }
  out += "</pre>\n";
  return out;
}

FileServer::FileServer(std::shared_ptr<const FileTree> tree, FileServerOptions options)
    : tree_(std::move(tree)), options_(options) {}

void FileServer::serve(const Request& req, Response& res) const {
  std::string p = req.path;
  if (p.empty() || p.front() != '/') p.insert(0, "/");

  if (ends_with(p, "/index.html")) return redirect(res, "./" + query_suffix(req));

  std::string name = clean_path(p);
  if (name.size() > 1 && name.back() == '/') name.pop_back();

  std::shared_ptr<const FileNode> node;
  switch (tree_->open(name, node)) {
    case FsError::ok: break;
    case FsError::not_found: return plain_error(res, 404, "404 page not found");
    case FsError::permission: return plain_error(res, 403, "403 Forbidden");
    case FsError::unsafe_name:
    case FsError::io: return plain_error(res, 500, "500 Internal Server Error");
  }

  bool slash = p.back() == '/';
  if (node->is_dir() && !slash) return redirect(res, relative_ref(last_segment(p)) + "/" + query_suffix(req));
  if (!node->is_dir() && slash) return redirect(res, "../" + relative_ref(last_segment(p)) + query_suffix(req));

  if (!node->is_dir()) return serve_file(req, res, *node, name);

  std::string index = name == "/" ? "/index.html" : name + "/index.html";
  std::shared_ptr<const FileNode> index_node;
  if (tree_->open(index, index_node) == FsError::ok && !index_node->is_dir())
    return serve_file(req, res, *index_node, index);
  serve_listing(res, *node);
}

void FileServer::serve_listing(Response& res, const FileNode& dir) const {
  std::vector<DirEntry> entries;
  std::string error_text;
  if (dir.list(entries, error_text) != FsError::ok) {
    if (options_.log) options_.log->line("http: error reading directory: " + error_text);
    return plain_error(res, 500, "Error reading directory");
  }
  res.status = 200;
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  res.body.clear();
  res.body.append(directory_listing(std::move(entries)));
}

void FileServer::serve_file(const Request& req, Response& res, const FileNode& node, std::string_view name) const {
  std::shared_ptr<const ByteSource> src = node.content();
  if (!src) return plain_error(res, 500, "500 Internal Server Error");
  const std::uint64_t size = src->size();
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";

  std::optional<sys_seconds> modified;
  if (auto t = node.mtime()) {
    modified = floor<seconds>(*t);
    res.headers.set("Last-Modified", format_http_date(*t));
  }

  // Preconditions in the order of RFC 9110, 13.2.2. Without an entity tag only
  // "*" can match If-Match or If-None-Match.
  auto date_cond = [&](std::string_view field, bool fail_when_newer) {
    if (!modified || !req.headers.has(field)) return Cond::none;
    auto date = parse_http_date(trim(req.headers.get(field)));
    if (!date) return Cond::none;
    bool newer = *modified > *date;
    return newer == fail_when_newer ? Cond::fail : Cond::pass;
  };
  if (req.headers.has("If-Match")) {
    if (trim(req.headers.get("If-Match")) != "*") {
      res.status = 412;
      return;
    }
  } else if (date_cond("If-Unmodified-Since", true) == Cond::fail) {
    res.status = 412;
    return;
  }
  if (req.headers.has("If-None-Match")) {
    if (trim(req.headers.get("If-None-Match")) == "*") {
      res.status = get_or_head ? 304 : 412;
      return;
    }
  } else if (get_or_head && date_cond("If-Modified-Since", false) == Cond::fail) {
    res.status = 304;
    return;
  }

  std::string type;
  std::string_view ext = file_extension(name);
  if (auto t = builtin_type(ext)) {
    type = *t;
  } else if (auto h = options_.host_types ? host_type(ext) : std::nullopt) {
    type = *h;
  } else {
    std::string head;
    if (const char* d = src->data()) {
      head.assign(d, static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffLength)));
    } else {
      head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffLength)));
      std::size_t got = 0;
      while (got < head.size()) {
        long long n = src->read_at(got, head.data() + got, head.size() - got);
        if (n < 0) return plain_error(res, 500, "500 Internal Server Error");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      head.resize(got);
    }
    type = sniff_content_type(head);
  }

  // Ranges belong to GET alone; HEAD describes the whole representation.
  std::vector<ByteRange> ranges;
  if (req.method == "GET" && req.headers.has("Range")) {
    bool use = true;
    if (req.headers.has("If-Range")) {
      // Only a date equal to Last-Modified keeps the range; an entity tag never matches.
      std::string v(trim(req.headers.get("If-Range")));
      auto date = parse_http_date(v);
      use = modified && date && *date == *modified;
    }
    if (use) {
      switch (parse_range(req.headers.get("Range"), size, ranges)) {
        case RangeResult::ok: break;
        case RangeResult::ignore: ranges.clear(); break;
        case RangeResult::invalid:
          plain_error(res, 416, "invalid range");
          res.headers.set("Content-Range", "bytes */" + std::to_string(size));
          return;
        case RangeResult::no_overlap:
          plain_error(res, 416, "invalid range: failed to overlap");
          res.headers.set("Content-Range", "bytes */" + std::to_string(size));
          return;
      }
      std::uint64_t total = 0;
      for (const auto& r : ranges) total += r.length;
      if (total > size) ranges.clear();  // asking for more than the file: send it whole
    }
  }

  res.headers.set("Accept-Ranges", "bytes");
  res.body.clear();
  if (ranges.empty()) {
    res.status = 200;
    res.headers.set("Content-Type", type);
    res.body.append(src, 0, size);
  } else if (ranges.size() == 1) {
    res.status = 206;
    res.headers.set("Content-Type", type);
    res.headers.set("Content-Range", content_range(ranges[0].start, ranges[0].length, size));
    res.body.append(src, ranges[0].start, ranges[0].length);
  } else {
    res.status = 206;
    std::string boundary = random_boundary();
    res.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      res.body.append((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + type +
                      "\r\nContent-Range: " + content_range(ranges[i].start, ranges[i].length, size) + "\r\n\r\n");
      res.body.append(src, ranges[i].start, ranges[i].length);
    }
    res.body.append("\r\n--" + boundary + "--\r\n");
  }
  res.headers.set("Content-Length", std::to_string(res.body.size()));
}

}  // namespace orvane
