/*
 * Turns a request path into a redirect, a file, a listing or an error, writing the result into the
 * Response. serve settles the path's form first, then opens a node in the tree and hands it to
 * serve_file or serve_listing. serve_file must run its steps in order, since each may end the
 * answer early: preconditions, type, range selection, body. Range data flows from parse_range
 * through select_ranges to set_file_body as start and length pairs already clamped to the file
 * size. FileServer changes none of its own state while serving.
 */
#include "file_server.hpp"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

#include "log.hpp"
#include "mime.hpp"
#include "syntax.hpp"
#include "url.hpp"

namespace orvane {
namespace {

using namespace std::chrono;

// The size test must come first: with a suffix longer than s the unsigned subtraction would wrap.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The query goes back out in its raw form, so a redirect does not escape it a second time.
std::string query_suffix(const Request& req) {
  return req.raw_query.empty() ? std::string() : "?" + std::string(req.raw_query);
}

// A relative reference to one path segment: escaped, and with "./" before a
// name holding ":" so that it is not read as a scheme.
std::string relative_ref(std::string_view segment) {
  std::string ref = escape_path(segment);
  if (segment.find(':') != std::string_view::npos) ref.insert(0, "./");
  return ref;
}

// Trailing slashes go first, so "/a/b/" and "/a/b" both give "b"; "/" gives an empty view. The
// result points into p and must not outlive it.
std::string_view last_segment(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Each thread seeds its own generator, so no lock is needed. Every digit uses four random bits,
// 128 bits in all.
std::string random_boundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b(32, '0');
  for (char& c : b) c = kHex[rng() & 15];
  return b;
}

// The header names the last byte inclusively: start 0, length 500, size 1000 gives "bytes
// 0-499/1000". The length must be at least 1, or the subtraction yields a wrong end.
std::string content_range(std::uint64_t start, std::uint64_t length, std::uint64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

// Parses a non-empty run of digits, saturating instead of overflowing.
bool parse_count(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (!is_digit(c)) return false;
    const auto d = static_cast<unsigned>(c - '0');
    // The test runs before the multiplication, so v never wraps. Once v is kMax it stays there,
    // and a huge number simply acts as a position past any file's end.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  out = v;
  return true;
}

void range_not_satisfiable(Response& res, std::string_view message, std::uint64_t size) {
  plain_error(res, 416, message);
  res.headers.set("Content-Range", "bytes */" + std::to_string(size));
}

}  // namespace

// Unit problems are told apart first: a malformed unit is invalid, while a well-formed unit other
// than bytes is ignored. Specs are then collected in request order, neither merged nor sorted.
RangeResult parse_range(std::string_view value, std::uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  value = trim_ows(value);
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos || eq == 0) return RangeResult::invalid;
  const std::string_view unit = value.substr(0, eq);
  if (!is_token(unit)) return RangeResult::invalid;
  if (!iequals(unit, "bytes")) return RangeResult::ignore;

  // any catches a set with no elements, such as "bytes=", which is invalid rather than without
  // overlap.
  bool any = false, valid = true;
  for_each_list_element(value.substr(eq + 1), [&](std::string_view spec) {
    any = true;
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return valid = false;
    const std::string_view first = trim_ows(spec.substr(0, dash)), last = trim_ows(spec.substr(dash + 1));
    std::uint64_t a = 0, b = 0;
    if (first.empty()) {
      if (!parse_count(last, b)) return valid = false;
      if (b == 0 || size == 0) return true;  // an unsatisfiable suffix
      // A suffix counts from the end: with size 1000, "-300" gives start 700 and length 300, and
      // "-5000" is cut to the whole file.
      const std::uint64_t n = std::min(b, size);
      out.push_back(ByteRange{size - n, n});
      return true;
    }
    if (!parse_count(first, a)) return valid = false;
    // An open end starts as the maximum and is clamped below, so "200-" with size 1000 becomes
    // start 200, length 800.
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    if (!last.empty()) {
      if (!parse_count(last, b) || b < a) return valid = false;
      end = b;
    }
    // This must precede the clamp: for an empty file size - 1 would wrap, but here every start is
    // already at or past the end.
    if (a >= size) return true;  // starts past the end
    end = std::min(end, size - 1);
    out.push_back(ByteRange{a, end - a + 1});
    return true;
  });
  // One malformed spec voids the whole set, including ranges already collected.
  if (!valid || !any) {
    out.clear();
    return RangeResult::invalid;
  }
  return out.empty() ? RangeResult::no_overlap : RangeResult::ok;
}

std::string directory_listing(std::vector<DirEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) {
    // A directory's link ends in a slash, so following it avoids the redirect that serve sends for
    // a slashless directory.
    const std::string name = e.is_dir ? e.name + "/" : e.name;
    // The name is escaped for the URL first and then for HTML; the visible text needs only the
    // HTML step.
    out += "<a href=\"" + html_escape(relative_ref(name)) + "\">" + html_escape(name) + "</a>\n";
  }
  out += "</pre>\n";
  return out;
}

Precondition evaluate_preconditions(const Request& req, std::optional<sys_seconds> modified) {
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  // Only a valid date decides; anything else counts as absent.
  const auto date_of = [&](std::string_view field) -> std::optional<sys_seconds> {
    // A missing modification time yields no date here, which is what makes dereferencing modified
    // below valid whenever since is set.
    if (!modified || !req.headers.has(field)) return std::nullopt;
    return parse_http_date(trim_ows(req.headers.get(field)));
  };
  // In the order of RFC 9110, 13.2.2. Without an entity tag only "*" can
  // match If-Match or If-None-Match.
  if (req.headers.has("If-Match")) {
    // The mere presence of If-Match switches off If-Unmodified-Since, and If-None-Match does the
    // same to If-Modified-Since, whatever their values.
    if (trim_ows(req.headers.get("If-Match")) != "*") return Precondition::failed;
  } else if (auto since = date_of("If-Unmodified-Since"); since && *modified > *since) {
    return Precondition::failed;
  }
  if (req.headers.has("If-None-Match")) {
    if (trim_ows(req.headers.get("If-None-Match")) == "*") return get_or_head ? Precondition::not_modified : Precondition::failed;
  } else if (auto since = date_of("If-Modified-Since"); get_or_head && since && !(*modified > *since)) {
    return Precondition::not_modified;
  }
  return Precondition::none;
}

// The tree is shared, but options_.log stays a plain pointer, so the logger must outlive the
// server.
FileServer::FileServer(std::shared_ptr<const FileTree> tree, FileServerOptions options)
    : tree_(std::move(tree)), options_(options) {}

void FileServer::serve(const Request& req, Response& res) const {
  std::string p = req.path;
  if (p.empty() || p.front() != '/') p.insert(0, "/");

  // "/docs/index.html" is sent to "/docs/". The index is later opened by name inside serve,
  // without passing this test, so no redirect loop arises.
  if (ends_with(p, "/index.html")) return moved_permanently(res, "./" + query_suffix(req), RedirectBody::none, req.method);

  // name is the slashless form used for tree lookups, while p keeps its trailing slash for the
  // redirect decision below.
  std::string name = is_clean_path(p) ? p : clean_path(p);
  if (name.size() > 1 && name.back() == '/') name.pop_back();

  std::shared_ptr<const FileNode> node;
  switch (tree_->open(name, node)) {
    case FsError::ok: break;
    case FsError::not_found: return plain_error(res, 404, "404 page not found");
    case FsError::permission: return plain_error(res, 403, "403 Forbidden");
    case FsError::unsafe_name:
    case FsError::io: return plain_error(res, 500, "500 Internal Server Error");
  }

  // Both redirects are relative, so they also hold behind a path prefix: directory "/a/docs" gets
  // "docs/", and file "/a/x.txt/" gets "../x.txt".
  const bool slash = p.back() == '/';
  if (node->is_dir() && !slash)
    return moved_permanently(res, relative_ref(last_segment(p)) + "/" + query_suffix(req), RedirectBody::none, req.method);
  if (!node->is_dir() && slash)
    return moved_permanently(res, "../" + relative_ref(last_segment(p)) + query_suffix(req), RedirectBody::none, req.method);

  if (!node->is_dir()) return serve_file(req, res, *node, name);

  // The root already ends in a slash; appending to it as to other names would give "//index.html".
  const std::string index = name == "/" ? "/index.html" : name + "/index.html";
  std::shared_ptr<const FileNode> index_node;
  if (tree_->open(index, index_node) == FsError::ok && !index_node->is_dir()) return serve_file(req, res, *index_node, index);
  serve_listing(res, *node);
}

void FileServer::serve_listing(Response& res, const FileNode& dir) const {
  std::vector<DirEntry> entries;
  std::string error_text;
  // The detailed error goes to the log alone; the client sees a fixed text.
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
  const std::shared_ptr<const ByteSource> src = node.content();
  if (!src) return plain_error(res, 500, "500 Internal Server Error");

  const std::optional<sys_seconds> modified = node.mtime();
  // Set before the preconditions are judged, so 304 and 412 answers carry it too.
  if (modified) res.headers.set("Last-Modified", format_http_date(*modified));
  switch (evaluate_preconditions(req, modified)) {
    case Precondition::none: break;
    case Precondition::not_modified: res.status = 304; return;
    case Precondition::failed: res.status = 412; return;
  }

  // No value means that reading the file's start failed, not that the type is unknown.
  const std::optional<std::string> type = content_type(name, *src);
  if (!type) return plain_error(res, 500, "500 Internal Server Error");

  std::vector<ByteRange> ranges;
  switch (select_ranges(req, src->size(), modified, ranges)) {
    case RangeResult::ok:
    case RangeResult::ignore: break;
    case RangeResult::invalid: return range_not_satisfiable(res, "invalid range", src->size());
    case RangeResult::no_overlap: return range_not_satisfiable(res, "invalid range: failed to overlap", src->size());
  }
  set_file_body(res, src, *type, ranges);
}

// The extension decides when it can, which spares reading the file; only then are up to
// kSniffLength leading bytes examined.
std::optional<std::string> FileServer::content_type(std::string_view name, const ByteSource& src) const {
  const std::string_view ext = file_extension(name);
  if (auto t = builtin_type(ext)) return t;
  if (options_.host_types)
    if (auto h = host_type(ext)) return h;
  const std::uint64_t size = src.size();
  std::string head;
  if (const char* d = src.data()) {
    head.assign(d, static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffLength)));
  } else {
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffLength)));
    std::size_t got = 0;
    // read_at may return fewer bytes than asked, hence the loop. A zero ends it, so a file that
    // shrank after its size was taken is judged by the bytes obtained.
    while (got < head.size()) {
      const long long n = src.read_at(got, head.data() + got, head.size() - got);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
  }
  return sniff_content_type(head);
}

RangeResult FileServer::select_ranges(const Request& req, std::uint64_t size, std::optional<sys_seconds> modified,
                                      std::vector<ByteRange>& ranges) {
  ranges.clear();
  // Ranges belong to GET alone; HEAD describes the whole representation.
  if (req.method != "GET" || !req.headers.has("Range")) return RangeResult::ignore;
  if (req.headers.has("If-Range")) {
    // Only a date equal to Last-Modified keeps the range; an entity tag never matches.
    const auto date = parse_http_date(trim_ows(req.headers.get("If-Range")));
    if (!modified || !date || *date != *modified) return RangeResult::ignore;
  }
  const RangeResult r = parse_range(req.headers.get("Range"), size, ranges);
  if (r != RangeResult::ok) {
    if (r == RangeResult::ignore) ranges.clear();
    return r;
  }
  std::uint64_t total = 0;
  for (const auto& range : ranges) total += range.length;
  // Overlapping ranges can add up to more than the file: "0-999,0-999" of 1000 bytes totals 2000.
  // The emptied list with ok then leads to a plain 200.
  if (total > size) ranges.clear();  // asking for more than the file: send it whole
  return RangeResult::ok;
}

// The number of ranges picks the form: none gives 200, one gives 206 with its own Content-Range,
// several give a multipart body where each part carries its Content-Range.
void FileServer::set_file_body(Response& res, const std::shared_ptr<const ByteSource>& src, const std::string& type,
                               const std::vector<ByteRange>& ranges) {
  const std::uint64_t size = src->size();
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
    const std::string boundary = random_boundary();
    res.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a later boundary belongs to the delimiter, not to the preceding
      // part's data; the first boundary has nothing to end.
      res.body.append((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + type +
                      "\r\nContent-Range: " + content_range(ranges[i].start, ranges[i].length, size) + "\r\n\r\n");
      res.body.append(src, ranges[i].start, ranges[i].length);
    }
    res.body.append("\r\n--" + boundary + "--\r\n");
  }
  // Computed last, so that it also counts the boundaries and part headers.
  res.headers.set("Content-Length", std::to_string(res.body.size()));
}

}  // namespace orvane
