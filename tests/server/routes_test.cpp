/*
 * Drives the complete handler from make_routes over two in-memory file trees and two marker
 * endpoints. Fixture::run parses the target first, because routing works on the parsed Request,
 * and then collects the single reply. The HeaderPolicy tests look at the fixed headers, through
 * the handler or by calling apply_header_policy directly. The Router tests compare status, body
 * and Location, and use the trees' record of opened paths to see which files a request reached.
 */
#include "routes.hpp"

#include <gtest/gtest.h>

#include "memory_tree_fake.hpp"
#include "url.hpp"

namespace orvane {
namespace {

using testing::MemoryTree;
using testing::body_text;

struct Fixture {
  // The fixture shares both trees with the handler, so a test can read their opened lists after a
  // request.
  std::shared_ptr<MemoryTree> assets = std::make_shared<MemoryTree>();
  std::shared_ptr<MemoryTree> downloads = std::make_shared<MemoryTree>();
  Handler handler;

  Fixture() {
    assets->file("/index.html", "landing").file("/app/index.html", "editor").file("/assets/app.js", "js");
    // Has the same path as the status endpoint, so the body tells which of the two answered.
    assets->file("/api/status", "asset named like the endpoint");
    downloads->file("/setup.exe", "MZ").file("/secret", "inside downloads");
    RouteDeps deps;
    deps.assets = assets;
    deps.downloads = downloads;
    auto marker = [](std::string name) {
      // The name is captured by value because the handler lives on after the Fixture constructor
      // has returned.
      return [name](const Request&, Response res, Reply reply) {
        res.headers.set("Cache-Control", "no-store");
        res.body.append(name);
        reply(std::move(res));
      };
    };
    deps.status = marker("status");
    deps.update_check = marker("update-check");
    handler = make_routes(std::move(deps));
  }

  Response run(std::string method, std::string target) const {
    Request req;
    req.method = method;  // views: the arguments outlive the call
    req.target = target;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void.
    EXPECT_TRUE(parse_target(req)) << req.target;
    std::optional<Response> got;
    int calls = 0;
    // The callback refers to locals of run, so the reply has to come before handler returns.
    // Counting the calls also catches a second reply, which would otherwise just overwrite the
    // first.
    handler(req, Response{}, [&](Response r) {
      ++calls;
      got = std::move(r);
    });
    EXPECT_EQ(calls, 1);
    return got.value_or(Response{});
  }
};

TEST(HeaderPolicy, GeneralPolicyListsTheAdOriginsInOrder) {
  // Compared as one string, so the order of directives and origins and the blanks between them are
  // fixed as well.
  EXPECT_EQ(general_policy(),
            "default-src 'self'; "
            "script-src 'self' https://pagead2.googlesyndication.com https://googleads.g.doubleclick.net "
            "https://www.googletagservices.com; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
            "connect-src 'self' https://pagead2.googlesyndication.com https://googleads.g.doubleclick.net; "
            "frame-src https://googleads.g.doubleclick.net https://tpc.googlesyndication.com; "
            "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'");
}

TEST(HeaderPolicy, ClassByDecodedPathAsReceived) {
  Fixture f;
  const std::string widget(kWidgetPolicy), editor(kEditorPolicy), general = general_policy();
  // The class follows the path after percent-decoding but before cleaning: "/%77idget/" counts as
  // widget, while "/app/../widget/" stays editor and "//widget/" is general. The widget class
  // needs the slash after its name, the editor class takes "/app" itself too, and "/application"
  // belongs to neither.
  const std::pair<std::string, std::string> cases[] = {
      {"/widget/", widget},         {"/widget/x.js", widget},     {"/%77idget/", widget},
      {"/widget", general},         {"/widgets/", general},       {"/app", editor},
      {"/app/", editor},            {"/app/index.html", editor},  {"/%61pp/", editor},
      {"/app.css", general},        {"/application", general},    {"/", general},
      {"/api/nothing", general},    {"/downloads/x", general},    {"/app/../widget/", editor},
      {"//widget/", general},
  };
  for (const auto& [target, policy] : cases) {
    auto res = f.run("GET", target);
    EXPECT_EQ(res.headers.get("Content-Security-Policy"), policy) << target;
    // Widget pages go without X-Frame-Options, and all other paths in the table carry SAMEORIGIN.
    EXPECT_EQ(res.headers.has("X-Frame-Options"), policy != widget) << target;
    if (policy != widget) {
      EXPECT_EQ(res.headers.get("X-Frame-Options"), "SAMEORIGIN");
    }
    EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.headers.get("Referrer-Policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(res.headers.get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
  }
}

TEST(HeaderPolicy, FixedHeadersComeFirstInOrder) {
  Headers h;
  apply_header_policy("/app/", h);
  using Field = std::pair<std::string, std::string>;
  // fields() is compared as a sequence, so a changed order fails even if all values are right.
  EXPECT_EQ(h.fields(), (std::vector<Field>{
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "strict-origin-when-cross-origin"},
                            {"Permissions-Policy", "camera=(), microphone=(), geolocation=()"},
                            {"X-Frame-Options", "SAMEORIGIN"},
                            {"Content-Security-Policy", std::string(kEditorPolicy)},
                        }));
}

TEST(HeaderPolicy, ReplacesEarlierValues) {
  Headers h;
  h.set("X-Frame-Options", "DENY");
  h.set("Content-Security-Policy", "old");
  apply_header_policy("/widget/", h);
  // The policy has to remove the DENY set above, not merely refrain from adding a value of its
  // own.
  EXPECT_FALSE(h.has("X-Frame-Options"));
  EXPECT_EQ(h.get("Content-Security-Policy"), kWidgetPolicy);
  apply_header_policy("/", h);
  EXPECT_EQ(h.get("X-Frame-Options"), "SAMEORIGIN");
  int csp = 0;
  // Counts by hand, because get returns one value and would not reveal a duplicate left by the
  // three writes.
  for (const auto& [k, v] : h.fields()) csp += k == "Content-Security-Policy";
  EXPECT_EQ(csp, 1);
}

struct DispatchCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
  std::string location;  // for 301
};

TEST(Router, Dispatch) {
  Fixture f;
  const std::string fallback = "Endpoint not available\n";
  // Endpoints answer GET and HEAD, and other methods under /api/ get the fallback 404. An escaped
  // slash does not separate segments, so "/api%2Fstatus" misses the endpoint and reaches the
  // asset. Escaped dots cause no redirect and cannot climb out of the downloads tree:
  // "/downloads/%2e%2e/secret" ends at its own /secret. "/download%73/setup.exe" is 404, although
  // its decoded path begins with /downloads/. Cleaning a path and adding its final slash take one
  // redirect, as "//api" to "/api/" shows. The query goes along, with & escaped in the HTML but
  // not in Location.
  const DispatchCase cases[] = {
      {"GET", "/api/status", 200, "status", ""},
      {"HEAD", "/api/status", 200, "status", ""},
      {"GET", "/api/update-check", 200, "update-check", ""},
      {"HEAD", "/api/update-check?x", 200, "update-check", ""},
      {"GET", "/api/%73tatus", 200, "status", ""},
      {"POST", "/api/status", 404, fallback, ""},
      {"OPTIONS", "/api/update-check", 404, fallback, ""},
      {"GET", "/api/status/", 404, fallback, ""},
      {"GET", "/api/", 404, fallback, ""},
      {"DELETE", "/api/nothing/deeper", 404, fallback, ""},
      {"GET", "/api%2Fstatus", 200, "asset named like the endpoint", ""},
      {"GET", "/", 200, "landing", ""},
      {"PUT", "/assets/app.js", 200, "js", ""},
      {"GET", "/downloads/setup.exe", 200, "MZ", ""},
      {"GET", "/downloads/%2e%2e/secret", 200, "inside downloads", ""},
      {"GET", "/downloads/a%2f..%2f..%2fsecret", 200, "inside downloads", ""},
      {"GET", "/download%73/setup.exe", 404, "404 page not found\n", ""},
      {"GET", "/downloads/nothing", 404, "404 page not found\n", ""},
      {"GET", "/api", 301, "<a href=\"/api/\">Moved Permanently</a>.\n", "/api/"},
      {"POST", "/api", 301, "", "/api/"},
      {"GET", "/downloads", 301, "<a href=\"/downloads/\">Moved Permanently</a>.\n", "/downloads/"},
      {"GET", "/download%73", 301, "<a href=\"/download%73/\">Moved Permanently</a>.\n", "/download%73/"},
      {"GET", "/api?a=1&b=2", 301, "<a href=\"/api/?a=1&amp;b=2\">Moved Permanently</a>.\n", "/api/?a=1&b=2"},
      {"GET", "/downloads/../app/", 301, "<a href=\"/app/\">Moved Permanently</a>.\n", "/app/"},
      {"GET", "//assets//app.js?v=1", 301, "<a href=\"/assets/app.js?v=1\">Moved Permanently</a>.\n", "/assets/app.js?v=1"},
      {"GET", "/./", 301, "<a href=\"/\">Moved Permanently</a>.\n", "/"},
      {"GET", "//api", 301, "<a href=\"/api/\">Moved Permanently</a>.\n", "/api/"},
      {"GET", "/api/status/..", 301, "<a href=\"/api/\">Moved Permanently</a>.\n", "/api/"},
      {"OPTIONS", "*", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = f.run(c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(body_text(res), c.body);
    // get yields an empty string for a missing header, so rows without a redirect also check that
    // no Location was sent.
    EXPECT_EQ(res.headers.get("Location"), c.location);
    if (c.body == fallback) {
      EXPECT_EQ(res.headers.get("Cache-Control"), "no-store");
      EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == 301) {
      // The redirect for POST has no HTML body and therefore no type.
      EXPECT_EQ(res.headers.get("Content-Type"), c.method == "POST" ? "" : "text/html; charset=utf-8");
    }
  }
}

TEST(Router, RedirectsTouchNoFile) {
  Fixture f;
  f.run("GET", "/downloads/../app/");
  // Not a redirect but a 404, like "/download%73/setup.exe" in the table above, and it too is
  // decided before a tree is opened.
  f.run("GET", "/download%73/x");
  EXPECT_TRUE(f.assets->opened.empty());
  EXPECT_TRUE(f.downloads->opened.empty());
}

TEST(Router, HeadRedirectHasTypeButNoBody) {
  Fixture f;
  auto res = f.run("HEAD", "/downloads");
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.headers.get("Content-Type"), "text/html; charset=utf-8");
  // Unlike the marker endpoints, whose body stays in the response to HEAD, the redirect leaves its
  // text out by itself.
  EXPECT_TRUE(res.body.empty());
}

TEST(Router, DownloadsSeesTheShortenedPath) {
  Fixture f;
  f.run("GET", "/downloads/setup.exe");
  f.run("GET", "/downloads/");
  // The list grows over both requests: the file is opened as "/setup.exe", without the /downloads
  // prefix, and the directory first as "/" and then through its index.
  EXPECT_EQ(f.downloads->opened, (std::vector<std::string>{"/setup.exe", "/", "/index.html"}));
  auto res = f.run("GET", "/downloads/index.html?x=1");
  EXPECT_EQ(res.status, 301);
  // A relative target still fits after the prefix was taken off: from /downloads/index.html,
  // "./?x=1" leads to /downloads/?x=1.
  EXPECT_EQ(res.headers.get("Location"), "./?x=1");
}

}  // namespace
}  // namespace orvane
