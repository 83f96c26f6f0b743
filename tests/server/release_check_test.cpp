#include "release_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api.hpp"
#include "manifest_client.hpp"
#include "manifest_client_curl.hpp"

namespace orvane {
namespace {

// ---------------------------------------------------------------------------
// Version pattern and comparison

TEST(VersionPattern, WholeTextOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"2.5.0", true},       {"0.0.0", true},      {"02.5.1", true},   {"4294967296.0.0", true},
      {"10.20.30", true},    {"v2.6.0", false},    {"2.6", false},     {"2.6.0-beta", false},
      {"2.6.0\n", false},    {"\n2.6.0", false},   {" 2.6.0", false},  {"2.6.0 ", false},
      {"+2.6.0", false},     {"-2.6.0", false},    {"2..6", false},    {"2.6.0.", false},
      {".2.6.0", false},     {"2.6.0.1", false},   {"", false},        {"a.b.c", false},
      {"２.6.0", false},  // full-width digit
  };
  for (const auto& [text, match] : cases) EXPECT_EQ(matches_version_pattern(text), match) << text;
}

TEST(NewerVersion, ComparesThirtyTwoBitParts) {
  struct Case {
    const char* candidate;
    const char* installed;
    bool newer;
  };
  const Case cases[] = {
      {"2.6.0", "2.5.0", true},
      {"2.5.0", "2.5.0", false},
      {"2.4.9", "2.5.0", false},
      {"3.0.0", "2.99.99", true},
      {"2.5.1", "2.5.0", true},
      {"2.10.0", "2.9.0", true},  // numeric, not text order
      {"02.5.1", "2.5.0", true},  // leading zeros allowed
      {"002.005.000", "2.5.0", false},
      {"4294967295.0.0", "2.5.0", true},  // the largest 32-bit part
      {"4294967296.0.0", "2.5.0", false},  // one past: not comparable
      {"2.5.4294967296", "2.5.0", false},
      {"2.5.0", "4294967296.0.0", false},
      {"v2.6.0", "2.5.0", false},
      {"2.6.0", "2.5", false},
      {"00000000004294967295.0.0", "2.5.0", true},  // zeros do not count against 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(newer_version(c.candidate, c.installed), c.newer) << c.candidate << " vs " << c.installed;
}

// ---------------------------------------------------------------------------
// Manifest address acceptance

TEST(ManifestAuthority, AcceptsOnlyHttpsWithHostWithoutUserOrFragment) {
  struct Case {
    const char* url;
    std::optional<std::string> authority;
  };
  const Case cases[] = {
      {"https://127.0.0.1/release.json", "127.0.0.1"},
      {"HTTPS://127.0.0.1/release.json", "127.0.0.1"},
      {"hTtPs://Example.COM/r.json", "Example.COM"},  // host kept as written
      {"https://127.0.0.1:8443/feed/release.json?x=1", "127.0.0.1:8443"},
      {"https://[::1]:8443/release.json", "[::1]:8443"},
      {"https://[::1]/release.json", "[::1]"},
      {"https://example.com", "example.com"},
      {"https://example.com?x", "example.com"},
      {"https://example.com/r.json#", "example.com"},  // an empty fragment is no fragment
      {"https://example.com:/r.json", "example.com:"},
      {"https://127.0.0.1:99999/r.json", "127.0.0.1:99999"},  // syntax only; the client judges the range
      {"", std::nullopt},
      {"http://127.0.0.1/release.json", std::nullopt},
      {"ftp://127.0.0.1/release.json", std::nullopt},
      {"https:///release.json", std::nullopt},
      {"https:127.0.0.1/release.json", std::nullopt},
      {"https://user@127.0.0.1/release.json", std::nullopt},
      {"https://user:pw@127.0.0.1/release.json", std::nullopt},
      {"https://@127.0.0.1/release.json", std::nullopt},
      {"https://:pw@127.0.0.1/release.json", std::nullopt},
      {"https://127.0.0.1/release.json#top", std::nullopt},
      {"https://:8443/release.json", std::nullopt},
      {"https://127.0.0.1:84x3/release.json", std::nullopt},
      {"https://[::1/release.json", std::nullopt},
      {"https://[::1]x/release.json", std::nullopt},
      {"https://exa mple.com/release.json", std::nullopt},
      {"https://example.com/r.json\n", std::nullopt},
      {"//example.com/release.json", std::nullopt},
      {"release.json", std::nullopt},
      {"1https://example.com/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_authority(c.url), c.authority) << c.url;
}

// ---------------------------------------------------------------------------
// Manifest decoding

std::string padded_object(std::size_t total, const std::string& version = "2.6.0") {
  // {"version":"2.6.0","pad":"xxx..."} of exactly `total` bytes
  const std::string head = "{\"version\":\"" + version + "\",\"pad\":\"";
  const std::string tail = "\"}";
  return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

TEST(DecodeManifestVersion, FirstValueObjectOrNull) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"plain", R"({"version":"2.6.0","notes":"x"})", "2.6.0"},
      {"white space around", " \r\n\t{ \"version\" : \"2.6.0\" } ", "2.6.0"},
      {"capitalised name", R"({"Version":"2.6.0"})", "2.6.0"},
      {"upper-case name", R"({"VERSION":"2.6.0"})", "2.6.0"},
      {"long s folds to s", "{\"ver\xC5\xBFion\":\"2.6.0\"}", "2.6.0"},
      {"other non-ASCII letters do not", "{\"vers\xC4\xB1on\":\"2.6.0\"}", ""},
      {"last match wins", R"({"version":"1.0.0","version":"2.6.0"})", "2.6.0"},
      {"last match wins across exact and folded", R"({"version":"1.0.0","VERSION":"2.6.0"})", "2.6.0"},
      {"last match wins across folded and exact", R"({"VERSION":"1.0.0","version":"2.6.0"})", "2.6.0"},
      {"missing member", R"({"name":"Orvane"})", ""},
      {"near names ignored", R"({"versions":"9.9.9","versio":"9.9.9"," version":"9.9.9"})", ""},
      {"nested member ignored", R"({"x":{"version":"9.9.9"},"y":[{"version":"9.9.9"}]})", ""},
      {"other members of any type ignored", R"({"a":[1,{"b":null}],"c":1.5e3,"d":true,"version":"2.6.0"})", "2.6.0"},
      {"top-level null", "null", ""},
      {"trailing garbage", "{\"version\":\"2.6.0\"} \x01\xff{ not json", "2.6.0"},
      {"second value ignored", R"({"version":"2.6.0"}{"version":"9.9.9"})", "2.6.0"},
      {"escaped name", R"({"ver\u0073ion":"2.6.0"})", "2.6.0"},
      {"escaped value kept as text", R"({"version":"2.6.0\n"})", "2.6.0\n"},
      {"top-level array", R"([{"version":"2.6.0"}])", std::nullopt},
      {"top-level number", "2.6", std::nullopt},
      {"top-level string", R"("2.6.0")", std::nullopt},
      {"top-level true", "true", std::nullopt},
      {"version is a number", R"({"version":2.6})", std::nullopt},
      {"version is null", R"({"version":null})", std::nullopt},
      {"version is an object", R"({"version":{"v":"2.6.0"}})", std::nullopt},
      {"a non-string match fails even before a string one", R"({"Version":1,"version":"2.6.0"})", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", "  \n", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
      {"cut object", R"({"version":"2.6.0")", std::nullopt},
      {"cut string", R"({"version":"2.6)", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{\"version\":\"2.6.0\"}", std::nullopt},
      {"invalid UTF-8 inside the value", "{\"version\":\"2.6.0\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_manifest_version(c.body), c.version) << c.name;
}

TEST(FirstValueEnd, StopsAtTheEndOfTheFirstValue) {
  struct Case {
    std::string body;
    std::size_t end;  // bytes needed; npos when more input is still needed
  };
  constexpr auto more = std::string::npos;
  const Case cases[] = {
      {R"({"version":"2.6.0"} tail)", 19},
      {R"(  {"a":"}{]\"}","b":[1,{}]} tail)", 27},
      {R"({"version":"2.6.0")", more},
      {"null xyz", 4},
      {"nul", more},
      {"nux", 3},  // can no longer become JSON
      {R"("a\"b" x)", 6},
      {"123 ", 4},
      {"123", more},
      {"[[1],2] x", 7},
      {"<html>", 1},
      {"", more},
  };
  for (const auto& c : cases) {
    // Fed at once and byte by byte, the answer is the same.
    FirstValueEnd whole;
    EXPECT_EQ(whole.feed(c.body), c.end != more) << c.body;
    FirstValueEnd bytes;
    std::size_t needed = more;
    for (std::size_t i = 0; i < c.body.size(); ++i)
      if (bytes.feed(c.body.substr(i, 1))) {
        needed = i + 1;
        break;
      }
    EXPECT_EQ(needed, c.end) << c.body;
  }
}

// ---------------------------------------------------------------------------
// checkRelease over a scripted client

// Plays one response the way the real client delivers it: the header, then the
// body in pieces, keeping at most max_body bytes and stopping when told.
class ScriptedClient : public ManifestClient {
 public:
  struct Script {
    ManifestOutcome outcome = ManifestOutcome::response;
    long status = 200;
    std::string body;
    bool body_arrives = true;  // false: the time limit ends the body after what was sent
    std::size_t piece = 7;
  };
  Script script;
  mutable std::vector<std::string> urls;
  mutable CancelFlag last_cancel;
  mutable std::size_t delivered = 0;

  void fetch(ManifestRequest request, Done done) const override {
    urls.push_back(request.url);
    last_cancel = request.cancel;
    ManifestResponse r;
    r.outcome = script.outcome;
    if (r.outcome != ManifestOutcome::response) return done(std::move(r));
    r.status = script.status;
    bool stopped = request.enough && request.enough(r.status, {});
    delivered = 0;
    while (!stopped && delivered < script.body.size()) {
      const std::string piece = script.body.substr(delivered, script.piece);
      delivered += piece.size();
      r.body += piece.substr(0, request.max_body - std::min(r.body.size(), request.max_body));
      stopped = r.body.size() >= request.max_body || (request.enough && request.enough(r.status, r.body));
    }
    r.body_complete = stopped || script.body_arrives;
    done(std::move(r));
  }
};

class EnvGuard {
 public:
  explicit EnvGuard(const char* value) {
    if (value)
      setenv(kReleaseManifestEnv, value, 1);
    else
      unsetenv(kReleaseManifestEnv);
  }
  ~EnvGuard() { unsetenv(kReleaseManifestEnv); }
};

struct Expect {
  bool available;
  bool configured;
  std::optional<std::string> download_url;
  std::optional<std::string> error;
  std::optional<std::string> latest;
};

void expect_reply(const UpdateCheckReply& r, const Expect& e, const std::string& label) {
  EXPECT_EQ(r.installed, "2.5.0") << label;
  EXPECT_EQ(r.available, e.available) << label;
  EXPECT_EQ(r.configured, e.configured) << label;
  EXPECT_EQ(r.download_url, e.download_url) << label;
  EXPECT_EQ(r.error, e.error) << label;
  EXPECT_EQ(r.latest, e.latest) << label;
}

constexpr const char* kUrl = "https://127.0.0.1/release.json";
const std::string kDownloads = "https://127.0.0.1/downloads.html";

UpdateCheckReply check_with(const char* env, const ScriptedClient::Script& script, std::shared_ptr<ScriptedClient>* out = nullptr) {
  EnvGuard guard(env);
  auto client = std::make_shared<ScriptedClient>();
  client->script = script;
  ReleaseChecker checker(client);
  Request req;
  req.method = "GET";
  auto reply = checker.check(req);
  if (out) *out = client;
  return reply;
}

ScriptedClient::Script manifest(std::string body) {
  ScriptedClient::Script s;
  s.body = std::move(body);
  return s;
}

TEST(CheckRelease, NotConfiguredMakesNoRequest) {
  const char* addresses[] = {nullptr, "", "http://127.0.0.1/release.json", "https://user@127.0.0.1/release.json",
                             "https://127.0.0.1/release.json#top", "https:///release.json"};
  for (const char* env : addresses) {
    std::shared_ptr<ScriptedClient> client;
    const auto r = check_with(env, manifest(R"({"version":"2.6.0"})"), &client);
    expect_reply(r, {false, false, std::nullopt, std::nullopt, std::nullopt}, env ? env : "(unset)");
    EXPECT_TRUE(client->urls.empty()) << (env ? env : "(unset)");
  }
}

TEST(CheckRelease, RequestsTheAddressExactlyAsRead) {
  std::shared_ptr<ScriptedClient> client;
  const char* url = "HTTPS://127.0.0.1:8443/feed/release.json?x=1#";
  const auto r = check_with(url, manifest(R"({"version":"2.6.0"})"), &client);
  ASSERT_EQ(client->urls.size(), 1u);
  EXPECT_EQ(client->urls[0], url);
  EXPECT_EQ(r.download_url, "https://127.0.0.1:8443/downloads.html");
}

TEST(CheckRelease, ManifestVersions) {
  struct Case {
    std::string body;
    Expect expect;
  };
  const std::string invalid = "Invalid update metadata";
  const Case cases[] = {
      {R"({"version":"2.6.0"})", {true, true, kDownloads, std::nullopt, "2.6.0"}},
      {R"({"version":"2.5.0"})", {false, true, kDownloads, std::nullopt, "2.5.0"}},
      {R"({"version":"2.4.9"})", {false, true, kDownloads, std::nullopt, "2.4.9"}},
      {R"({"version":"02.5.1"})", {true, true, kDownloads, std::nullopt, "02.5.1"}},
      {R"({"version":"4294967296.0.0"})", {false, true, kDownloads, std::nullopt, "4294967296.0.0"}},
      {R"({"Version":"2.6.0"})", {true, true, kDownloads, std::nullopt, "2.6.0"}},
      {"{\"version\":\"2.6.0\"}\xff\xfe garbage", {true, true, kDownloads, std::nullopt, "2.6.0"}},
      {R"({"version":"v2.6.0"})", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"({"version":"2.6"})", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"({"version":"2.6.0-beta"})", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"({"version":2.6})", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"({"version":"2.6.0\n"})", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"({"version":null})", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"({"name":"x"})", {false, true, std::nullopt, invalid, std::nullopt}},
      {"null", {false, true, std::nullopt, invalid, std::nullopt}},
      {R"([{"version":"2.6.0"}])", {false, true, std::nullopt, invalid, std::nullopt}},
      {"not json", {false, true, std::nullopt, invalid, std::nullopt}},
      {"", {false, true, std::nullopt, invalid, std::nullopt}},
  };
  for (const auto& c : cases) expect_reply(check_with(kUrl, manifest(c.body)), c.expect, c.body);
}

TEST(CheckRelease, TransportOutcomes) {
  struct Case {
    const char* name;
    ScriptedClient::Script script;
    std::string error;
  };
  ScriptedClient::Script invalid_request{ManifestOutcome::invalid_request, 0, "", true, 7};
  ScriptedClient::Script no_response{ManifestOutcome::no_response, 0, "", true, 7};
  const std::string good = R"({"version":"2.6.0"})";
  const Case cases[] = {
      {"request cannot be built", invalid_request, "Invalid update source"},
      {"no response", no_response, "Unable to reach update source"},
      {"redirect, even to a good manifest", {ManifestOutcome::response, 301, good, true, 7}, "Update source did not respond successfully"},
      {"204", {ManifestOutcome::response, 204, "", true, 7}, "Update source did not respond successfully"},
      {"404", {ManifestOutcome::response, 404, good, true, 7}, "Update source did not respond successfully"},
      {"500", {ManifestOutcome::response, 500, good, true, 7}, "Update source did not respond successfully"},
      {"201 is not 200", {ManifestOutcome::response, 201, good, true, 7}, "Update source did not respond successfully"},
      {"body stalls after the header", {ManifestOutcome::response, 200, "", false, 7}, "Invalid update metadata"},
      {"body cut by the time limit", {ManifestOutcome::response, 200, R"({"version":"2.6.0")", false, 7}, "Invalid update metadata"},
  };
  for (const auto& c : cases)
    expect_reply(check_with(kUrl, c.script), {false, true, std::nullopt, c.error, std::nullopt}, c.name);
}

TEST(CheckRelease, CompleteFirstValueNeedsNoMoreBody) {
  // The server sends a whole object and then stalls: the object is enough.
  ScriptedClient::Script s = manifest(R"({"version":"2.6.0"})" + std::string(1000, ' '));
  s.body_arrives = false;
  std::shared_ptr<ScriptedClient> client;
  const auto r = check_with(kUrl, s, &client);
  expect_reply(r, {true, true, kDownloads, std::nullopt, "2.6.0"}, "stalled after the object");
  EXPECT_LT(client->delivered, 30u);  // reading stopped right after the value
}

TEST(CheckRelease, ThirtyTwoKilobyteLimit) {
  struct Case {
    const char* name;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"value ends at byte 32768", padded_object(32768), true},
      {"value ends at byte 32769", padded_object(32769), false},
      {"value ends at 32768, more bytes follow", padded_object(32768) + std::string(40000 - 32768, 'z'), true},
      {"40000-byte value", padded_object(40000), false},
      {"small object then 40000 bytes", R"({"version":"2.6.0"})" + std::string(40000, '#'), true},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{7}, std::size_t{16384}, c.body.size()}) {
      ScriptedClient::Script s = manifest(c.body);
      s.piece = piece;
      std::shared_ptr<ScriptedClient> client;
      const auto r = check_with(kUrl, s, &client);
      const std::string label = std::string(c.name) + " / pieces of " + std::to_string(piece);
      if (c.accepted)
        expect_reply(r, {true, true, kDownloads, std::nullopt, "2.6.0"}, label);
      else
        expect_reply(r, {false, true, std::nullopt, "Invalid update metadata", std::nullopt}, label);
    }
  }
}

TEST(CheckRelease, EnvironmentIsReadAtEveryCheck) {
  auto client = std::make_shared<ScriptedClient>();
  client->script = manifest(R"({"version":"2.6.0"})");
  ReleaseChecker checker(client);
  Request req;
  {
    EnvGuard guard(nullptr);
    EXPECT_FALSE(checker.check(req).configured);
  }
  {
    EnvGuard guard("https://a.example/r.json");
    EXPECT_EQ(checker.check(req).download_url, "https://a.example/downloads.html");
  }
  {
    EnvGuard guard("https://b.example:444/r.json");
    EXPECT_EQ(checker.check(req).download_url, "https://b.example:444/downloads.html");
  }
  EXPECT_EQ(client->urls, (std::vector<std::string>{"https://a.example/r.json", "https://b.example:444/r.json"}));
}

TEST(UpdateCheckHandler, RepliesJsonAndPassesTheCancelFlag) {
  EnvGuard guard(kUrl);
  auto client = std::make_shared<ScriptedClient>();
  client->script = manifest(R"({"version":"2.6.0"})");
  Handler handler = make_update_check_handler(std::make_shared<ReleaseChecker>(client));
  for (const char* method : {"GET", "HEAD"}) {
    Request req;
    req.method = method;
    Response res;
    res.headers.set("X-Content-Type-Options", "nosniff");
    std::promise<Response> sent;
    handler(req, res, [&](Response r) { sent.set_value(std::move(r)); });
    Response r = sent.get_future().get();
    EXPECT_EQ(client->last_cancel, req.cancelled) << method;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    ASSERT_EQ(r.body.parts.size(), 1u);
    EXPECT_EQ(r.body.parts[0].bytes,
              "{\"available\":true,\"configured\":true,\"download_url\":\"https://127.0.0.1/downloads.html\","
              "\"installed\":\"2.5.0\",\"latest\":\"2.6.0\"}\n");
  }
  EXPECT_EQ(client->urls.size(), 2u);  // HEAD checks too
}

// ---------------------------------------------------------------------------
// The libcurl client against local sockets (no TLS needed for these paths)

class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Accepts one connection, never answers, and reports when the client closes it.
class SilentHost {
 public:
  SilentHost() {
    reader_ = std::thread([this] {
      int conn = ::accept(listener_fd(), nullptr, nullptr);
      conn_ = conn;
      accepted_.set_value();
      if (conn < 0) return closed_.set_value();
      char buf[4096];
      while (::recv(conn, buf, sizeof buf, 0) > 0) {
      }
      ::close(conn);
      closed_.set_value();
    });
  }
  ~SilentHost() {
    // Ends a wait in accept() or recv() when a test failed early.
    ::shutdown(listener_fd(), SHUT_RDWR);
    if (int conn = conn_.load(); conn >= 0) ::shutdown(conn, SHUT_RDWR);
    reader_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(listener_.port()) + "/r.json"; }
  std::future<void> accepted() { return accepted_.get_future(); }
  std::future<void> closed() { return closed_.get_future(); }

 private:
  int listener_fd() const { return listener_.fd(); }
  SilentListener listener_;
  std::promise<void> accepted_, closed_;
  std::atomic<int> conn_{-1};
  std::thread reader_;
};

ManifestResponse fetch_now(const ManifestClient& client, const std::string& url, CancelFlag cancel = nullptr) {
  std::promise<ManifestResponse> p;
  ManifestRequest req;
  req.url = url;
  req.cancel = std::move(cancel);
  client.fetch(std::move(req), [&](ManifestResponse r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

TEST(CurlManifestClient, RequestThatCannotBeBuiltOrSent) {
  auto client = make_curl_manifest_client();
  EXPECT_EQ(fetch_now(*client, "https://127.0.0.1:99999/release.json").outcome, ManifestOutcome::invalid_request);
  EXPECT_EQ(fetch_now(*client, "https://127.0.0.1/a b").outcome, ManifestOutcome::invalid_request);
  int closed_port;
  {
    SilentListener l;
    closed_port = l.port();
  }
  EXPECT_EQ(fetch_now(*client, "https://127.0.0.1:" + std::to_string(closed_port) + "/r.json").outcome,
            ManifestOutcome::no_response);
}

TEST(CurlManifestClient, LibraryThatCannotBeLoadedLeavesTheSourceUnreachable) {
  int loads = 0;
  std::shared_ptr<const ManifestClient> client = make_curl_manifest_client({.load = [&loads]() -> const CurlApi* {
    ++loads;
    return nullptr;
  }});
  EXPECT_EQ(loads, 0);  // nothing is loaded before an exchange needs it
  for (const char* url : {kUrl, "https://127.0.0.1/a b"})
    EXPECT_EQ(fetch_now(*client, url).outcome, ManifestOutcome::no_response) << url;
  EXPECT_EQ(loads, 1);

  EnvGuard guard(kUrl);
  ReleaseChecker checker(client);
  Request req;
  req.method = "GET";
  expect_reply(checker.check(req), {false, true, std::nullopt, "Unable to reach update source", std::nullopt},
               "no libcurl");
}

// Generous bounds that only a hang reaches; the tests assert order and cause.
constexpr auto kHang = std::chrono::seconds(60);

TEST(CurlManifestClient, CancellationClosesTheConnectionAtTheHost) {
  // A limit far beyond the test, so only the cancellation can end the exchange.
  auto client = make_curl_manifest_client({.time_limit = std::chrono::minutes(10)});
  SilentHost host;  // accepts, never answers the TLS handshake
  auto accepted = host.accepted();
  auto closed = host.closed();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::promise<ManifestResponse> p;
  auto done = p.get_future();
  ManifestRequest req;
  req.url = host.url();
  req.cancel = cancel;
  client->fetch(std::move(req), [&](ManifestResponse r) { p.set_value(std::move(r)); });
  ASSERT_EQ(accepted.wait_for(kHang), std::future_status::ready);
  EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "ended before it was cancelled";
  cancel->store(true);
  ASSERT_EQ(done.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(done.get().outcome, ManifestOutcome::no_response);
  EXPECT_EQ(closed.wait_for(kHang), std::future_status::ready) << "the host's connection stayed open";
}

TEST(CurlManifestClient, TheTimeLimitClosesTheConnectionAtTheHost) {
  auto client = make_curl_manifest_client({.time_limit = std::chrono::milliseconds(200)});
  SilentHost host;
  auto closed = host.closed();
  std::promise<ManifestResponse> p;
  auto done = p.get_future();
  ManifestRequest req;
  req.url = host.url();
  client->fetch(std::move(req), [&](ManifestResponse r) { p.set_value(std::move(r)); });
  ASSERT_EQ(done.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(done.get().outcome, ManifestOutcome::no_response);
  EXPECT_EQ(closed.wait_for(kHang), std::future_status::ready) << "the host's connection stayed open";
}

}  // namespace
}  // namespace orvane
