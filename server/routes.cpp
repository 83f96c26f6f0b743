/*
 * Builds the server's single request handler. For each request it first sets the security headers
 * by path, then the router cleans the path, splits it into still-escaped segments and looks for
 * the best pattern. The result is a redirect to the canonical path, an API handler's answer, a
 * 404, or a file served from the asset or downloads tree. One immutable router, shared by copies
 * of the handler, holds the patterns and both file servers.
 */
#include "routes.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "file_server.hpp"
#include "url.hpp"

namespace orvane {
namespace {

constexpr std::string_view kDownloadsPrefix = "/downloads/";

// substr clamps its length, so an `s` shorter than `p` simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A cleaned path's segments, still escaped: "/a/b/" is {"a", "b", ""}.
using Segments = boost::container::small_vector<std::string_view, 8>;

// The result holds views into `path`, whose text must outlive it. It is never empty: "/" gives
// {""}, so callers may use back().
Segments split_segments(std::string_view path) {
  Segments out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// Path segments compare after percent-decoding each by itself; a segment
// with an invalid escape stays as it is.
bool segment_equals(std::string_view escaped, std::string_view decoded) {
  if (escaped.find('%') == std::string_view::npos) return escaped == decoded;
  // Decoding comes after splitting, so an escaped slash never separates segments: "/api%2Fstatus"
  // is the one segment "api/status" and does not match the two-segment pattern.
  const auto d = percent_decode(escaped);
  return d ? *d == decoded : escaped == decoded;
}

enum class Target { status, update_check, api_fallback, downloads, assets };

// `path` must not be empty, since its last character decides `prefix`. "/api/" is stored as
// {"api"} with `prefix` set; "/" is stored with no segments and so matches every path.
struct Pattern {
  std::string method;  // empty: every method
  std::vector<std::string> segments;  // decoded
  bool prefix;  // the path ended with "/": matches it and everything below
  Target target;

  Pattern(std::string m, std::string_view path, Target t) : method(std::move(m)), prefix(path.back() == '/'), target(t) {
    for (std::string_view seg : split_segments(path)) segments.push_back(percent_decode(seg).value_or(std::string(seg)));
    if (prefix) segments.pop_back();  // the empty segment after the final slash
  }

  // Reads segs[i] for each pattern segment, so callers must compare the sizes before calling it.
  bool leads(const Segments& segs) const {
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (!segment_equals(segs[i], segments[i])) return false;
    return true;
  }
  // A prefix pattern "exactly" matches its own path, the one ending in "/";
  // `slash_added` asks about the path with a "/" appended.
  bool matches_exactly(const Segments& segs, bool slash_added = false) const {
    // For "/api/", the request "/api" has one segment; with `slash_added` it counts as two, which
    // equals segments.size() + 1, and matches.
    const std::size_t n = segs.size() + (slash_added ? 1 : 0);
    if (!prefix) return !slash_added && n == segments.size() && leads(segs);
    const bool ends_empty = slash_added || segs.back().empty();
    return n == segments.size() + 1 && ends_empty && leads(segs);
  }
  bool matches(const Segments& segs) const {
    if (!prefix) return segs.size() == segments.size() && leads(segs);
    // At least one further segment is required, even an empty one: "/api/" is {"api", ""} and
    // matches, "/api" does not.
    return segs.size() > segments.size() && leads(segs);
  }
};

class Router {
 public:
  explicit Router(RouteDeps deps)
      : deps_(std::move(deps)),
        assets_(deps_.assets, FileServerOptions{false, deps_.log}),
        downloads_(deps_.downloads, FileServerOptions{true, deps_.log}) {
    patterns_.emplace_back("GET", "/api/status", Target::status);
    patterns_.emplace_back("GET", "/api/update-check", Target::update_check);
    patterns_.emplace_back("", "/api/", Target::api_fallback);
    patterns_.emplace_back("", std::string(kDownloadsPrefix), Target::downloads);
    patterns_.emplace_back("", "/", Target::assets);
  }

  void handle(const Request& req, Response res, const Reply& reply) const {
    if (req.path == "*") {
      // "OPTIONS *" asks about the server as a whole; there is nothing to add.
      res.status = 200;
      return reply(std::move(res));
    }
    // `received` and `cleaned` are only views; the two storage strings own the text when it has to
    // be built, and must live as long as `segs`.
    std::string storage;
    std::string_view received = req.escaped;
    if (received.empty()) received = storage = req.escaped_path();
    // Most paths are clean already; only the others are rebuilt.
    std::string cleaned_storage;
    std::string_view cleaned = received;
    if (!is_clean_path(received)) cleaned = cleaned_storage = clean_path(received);
    const Segments segs = split_segments(cleaned);
    // Groups are tried in order: the request's own method, GET for a HEAD request, then the
    // patterns for every method. HEAD /api/status thus finds the GET pattern, while POST
    // /api/status falls through to "/api/" and its 404. For other methods the middle entry just
    // repeats the last.
    const std::string_view groups[] = {req.method, req.method == "HEAD" ? "GET" : "", ""};

    const Pattern* match = nullptr;
    bool exact = false;
    for (std::string_view group : groups) {
      match = best_match(group, segs, exact);
      if (match) break;
    }

    // A bare "?" with nothing after it is dropped from the redirect.
    const auto query = [&] { return req.raw_query.empty() ? std::string() : "?" + std::string(req.raw_query); };
    // "/downloads" by itself would match only "/", so it is sent to "/downloads/". This test
    // precedes the one for cleaned paths so that "/x/../downloads" needs one redirect, not two.
    if (cleaned.back() != '/' && !exact) {
      for (std::string_view group : groups)
        for (const auto& p : patterns_)
          if (p.method == group && p.prefix && p.matches_exactly(segs, true))
            return moved(req, std::move(res), std::string(cleaned) + "/" + query(), reply);
    }
    if (cleaned != received) return moved(req, std::move(res), std::string(cleaned) + query(), reply);

    // `match` cannot be null here: the "/" pattern belongs to the last group and accepts any
    // segment list.
    switch (match->target) {
      case Target::status: return deps_.status(req, std::move(res), reply);
      case Target::update_check: return deps_.update_check(req, std::move(res), reply);
      case Target::api_fallback:
        res.headers.set("Cache-Control", "no-store");
        plain_error(res, 404, "Endpoint not available");
        return reply(std::move(res));
      case Target::downloads: return serve_downloads(req, std::move(res), reply);
      case Target::assets:
        assets_.serve(req, res);
        return reply(std::move(res));
    }
  }

 private:
  // The most specific pattern of one method group: an exact path first, then
  // the longest prefix.
  const Pattern* best_match(std::string_view method, const Segments& segs, bool& exact) const {
    // `exact` is only ever set to true, so the caller must start it as false.
    const Pattern* best = nullptr;
    for (const auto& p : patterns_) {
      if (p.method != method || !p.matches(segs)) continue;
      if (!p.prefix) {
        exact = true;
        return &p;
      }
      // For "/downloads/x" both "/" (0 segments) and "/downloads/" (1 segment) match, and the
      // longer one wins. On a tie the earlier pattern stays.
      if (!best || p.segments.size() > best->segments.size()) best = &p;
    }
    return best;
  }

  static void moved(const Request& req, Response res, std::string location, const Reply& reply) {
    moved_permanently(res, std::move(location), RedirectBody::link_page, req.method);
    reply(std::move(res));
  }

  void serve_downloads(const Request& req, Response res, const Reply& reply) const {
    // The escaped form must carry the prefix too: "/download%73/x" is not below it.
    if (!starts_with(req.path, kDownloadsPrefix) ||
        (!req.raw_path.empty() && !starts_with(req.raw_path, kDownloadsPrefix))) {
      // Segments compare decoded, so "/download%73/x" does reach this method. parse_target keeps
      // its raw_path because "s" needs no escape, and that is what the test above sees.
      plain_error(res, 404, "404 page not found");
      return reply(std::move(res));
    }
    // The file server gets a copy whose path forms are all relative to the downloads folder:
    // "/downloads/a.zip" becomes "a.zip". They must be shortened together, or they would name
    // different files.
    Request inner = req;
    inner.path = req.path.substr(kDownloadsPrefix.size());
    if (!req.raw_path.empty()) inner.raw_path = req.raw_path.substr(kDownloadsPrefix.size());
    inner.escaped = starts_with(req.escaped, kDownloadsPrefix) ? req.escaped.substr(kDownloadsPrefix.size()) : std::string_view();
    downloads_.serve(inner, res);
    reply(std::move(res));
  }

  // Must stay declared before the file servers: members are initialised in declaration order, and
  // both servers read from it.
  RouteDeps deps_;
  FileServer assets_;
  FileServer downloads_;
  std::vector<Pattern> patterns_;
};

}  // namespace

// The text is put together once, on the first call; initialisation of a local static is
// thread-safe.
const std::string& general_policy() {
  static const std::string policy = [] {
    std::string p;
    // Directives are joined by "; " and each source follows a space, as in "default-src 'self';
    // script-src 'self' ...".
    auto directive = [&p](std::string_view name, std::initializer_list<std::string_view> sources) {
      if (!p.empty()) p += "; ";
      p += name;
      for (auto s : sources) {
        p += ' ';
        p += s;
      }
    };
    directive("default-src", {"'self'"});
    directive("script-src", {"'self'", kAdScriptOrigin, kAdServingOrigin, kAdTagServicesOrigin});
    directive("style-src", {"'self'", "'unsafe-inline'"});
    directive("img-src", {"'self'", "data:", "https:"});
    directive("connect-src", {"'self'", kAdScriptOrigin, kAdServingOrigin});
    directive("frame-src", {kAdServingOrigin, kAdFrameContentOrigin});
    directive("object-src", {"'none'"});
    directive("base-uri", {"'self'"});
    directive("form-action", {"'self'"});
    directive("frame-ancestors", {"'self'"});
    return p;
  }();
  return policy;
}

void apply_header_policy(std::string_view path, Headers& h) {
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Referrer-Policy", "strict-origin-when-cross-origin");
  h.set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
  // kWidgetPolicy lets any origin frame these pages, which an X-Frame-Options header would
  // contradict. "/widget" without the slash gets the general policy.
  if (starts_with(path, "/widget/")) {
    h.erase("X-Frame-Options");
    h.set("Content-Security-Policy", std::string(kWidgetPolicy));
    return;
  }
  h.set("X-Frame-Options", "SAMEORIGIN");
  // The slash in the second test keeps paths such as "/apple" out of the editor policy.
  if (path == "/app" || starts_with(path, "/app/")) {
    h.set("Content-Security-Policy", std::string(kEditorPolicy));
  } else {
    h.set("Content-Security-Policy", general_policy());
  }
}

Handler make_routes(RouteDeps deps) {
  auto router = std::make_shared<const Router>(std::move(deps));
  return [router](const Request& req, Response res, Reply reply) {
    // Set before routing, so redirects and error answers start with these headers too.
    apply_header_policy(req.path, res.headers);
    router->handle(req, std::move(res), reply);
  };
}

}  // namespace orvane
