#include "routes.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "file_server.hpp"
#include "url.hpp"

namespace orvane {
namespace {

constexpr std::string_view kDownloadsPrefix = "/downloads/";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A path as its segments, each percent-decoded by itself: "/a/b/" is {"a","b",""}.
std::vector<std::string> decoded_segments(std::string_view escaped) {
  std::vector<std::string> out;
  if (!escaped.empty() && escaped.front() == '/') escaped.remove_prefix(1);
  std::size_t i = 0;
  for (;;) {
    std::size_t j = escaped.find('/', i);
    std::string_view seg = escaped.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    out.push_back(percent_decode(seg).value_or(std::string(seg)));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

enum class Target { status, update_check, api_fallback, downloads, assets };

struct Pattern {
  std::string method;  // empty: every method
  std::vector<std::string> segments;
  bool prefix;  // the path ended with "/": matches it and everything below
  Target target;

  Pattern(std::string m, std::string_view path, Target t)
      : method(std::move(m)), segments(decoded_segments(path)), prefix(path.back() == '/'), target(t) {
    if (prefix) segments.pop_back();  // drop the empty segment after the final slash
  }

  bool matches_exactly(const std::vector<std::string>& segs) const {
    if (!prefix) return segs == segments;
    // A prefix pattern "exactly" matches its own path, the one ending in "/".
    return segs.size() == segments.size() + 1 && segs.back().empty() &&
           std::equal(segments.begin(), segments.end(), segs.begin());
  }
  bool matches(const std::vector<std::string>& segs) const {
    if (!prefix) return segs == segments;
    return segs.size() > segments.size() && std::equal(segments.begin(), segments.end(), segs.begin());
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
    const std::string received = req.escaped_path();
    const std::string cleaned = clean_path(received);
    const std::string query = req.raw_query.empty() ? std::string() : "?" + std::string(req.raw_query);
    const auto segs = decoded_segments(cleaned);
    const auto groups = method_groups(req.method);

    const Pattern* match = nullptr;
    bool exact = false;
    for (const auto& group : groups) {
      match = best_match(group, segs, exact);
      if (match) break;
    }

    if (cleaned.back() != '/' && !exact) {
      auto with_slash = segs;
      with_slash.emplace_back();
      for (const auto& group : groups)
        for (const auto& p : patterns_)
          if (p.method == group && p.prefix && p.matches_exactly(with_slash))
            return moved(req, std::move(res), cleaned + "/" + query, reply);
    }
    if (cleaned != received) return moved(req, std::move(res), cleaned + query, reply);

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
  static std::vector<std::string> method_groups(std::string_view method) {
    std::vector<std::string> g{std::string(method)};
    if (method == "HEAD") g.push_back("GET");
    g.push_back("");
    return g;
  }

  // The most specific pattern of one method group: an exact path first, then
  // the longest prefix.
  const Pattern* best_match(const std::string& method, const std::vector<std::string>& segs, bool& exact) const {
    const Pattern* best = nullptr;
    for (const auto& p : patterns_) {
      if (p.method != method || !p.matches(segs)) continue;
      if (!p.prefix) {
        exact = true;
        return &p;
      }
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
      plain_error(res, 404, "404 page not found");
      return reply(std::move(res));
    }
    Request inner = req;
    inner.path = req.path.substr(kDownloadsPrefix.size());
    if (!req.raw_path.empty()) inner.raw_path = req.raw_path.substr(kDownloadsPrefix.size());
    downloads_.serve(inner, res);
    reply(std::move(res));
  }

  RouteDeps deps_;
  FileServer assets_;
  FileServer downloads_;
  std::vector<Pattern> patterns_;
};

}  // namespace

const std::string& general_policy() {
  static const std::string policy = [] {
    std::string p;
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
  if (starts_with(path, "/widget/")) {
    h.erase("X-Frame-Options");
    h.set("Content-Security-Policy", std::string(kWidgetPolicy));
    return;
  }
  h.set("X-Frame-Options", "SAMEORIGIN");
  if (path == "/app" || starts_with(path, "/app/")) {
    h.set("Content-Security-Policy", std::string(kEditorPolicy));
  } else {
    h.set("Content-Security-Policy", general_policy());
  }
}

Handler make_routes(RouteDeps deps) {
  auto router = std::make_shared<const Router>(std::move(deps));
  return [router](const Request& req, Response res, Reply reply) {
    apply_header_policy(req.path, res.headers);
    router->handle(req, std::move(res), reply);
  };
}

}  // namespace orvane
