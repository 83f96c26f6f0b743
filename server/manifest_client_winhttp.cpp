// The release-manifest client on Windows: WinHTTP in asynchronous mode, so a
// pending exchange holds no thread and can be abandoned at any moment. TLS is
// checked against the system certificate store; the proxy comes from
// HTTPS_PROXY / ALL_PROXY and NO_PROXY, chosen as libcurl chooses it on Linux.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "manifest_client.hpp"
#include "platform.hpp"
#include "proxy_env.hpp"
#include "win_text.hpp"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTimeLimit = std::chrono::milliseconds(5000);
// How often a pending exchange looks at its cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 8192;

// One exchange. WinHTTP knows it only by its number (the handle's context
// value), so a late notification for a finished exchange finds nothing to
// touch. The record itself lives until WinHTTP reports the request handle
// closed, because an abandoned read may still fill its buffer until then.
struct Exchange {
  std::uintptr_t id = 0;
  ManifestRequest request;
  ManifestClient::Done done;
  Clock::time_point deadline;

  std::recursive_mutex mutex;  // WinHTTP may call back inside a call made under it
  HINTERNET connect = nullptr;
  HINTERNET handle = nullptr;
  ManifestResponse response;
  bool headers_done = false;
  std::atomic<bool> finished{false};
  std::vector<char> buffer = std::vector<char>(kReadChunk);
};

class WinHttpManifestClient;

// The exchanges WinHTTP may still call back about, by number.
class Registry {
 public:
  std::uintptr_t add(std::shared_ptr<Exchange> x) {
    std::lock_guard<std::mutex> lock(mutex_);
    x->id = ++last_id_;
    exchanges_[x->id] = std::move(x);
    return last_id_;
  }
  std::shared_ptr<Exchange> find(std::uintptr_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = exchanges_.find(id);
    return it == exchanges_.end() ? nullptr : it->second;
  }
  void remove(std::uintptr_t id) {
    std::shared_ptr<Exchange> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = exchanges_.find(id);
    if (it == exchanges_.end()) return;
    gone = std::move(it->second);
    exchanges_.erase(it);
  }
  std::vector<std::shared_ptr<Exchange>> pending() {
    std::vector<std::shared_ptr<Exchange>> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, x] : exchanges_)
      if (!x->finished.load()) out.push_back(x);
    return out;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t last_id_ = 0;
  std::map<std::uintptr_t, std::shared_ptr<Exchange>> exchanges_;
};

// The one client of the process: WinHTTP's notification function has no
// place for a pointer of ours besides the per-handle number.
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: notifications may arrive during exit
  return *r;
}

void deliver(ManifestClient::Done& done, ManifestResponse response) {
  try {
    done(std::move(response));
  } catch (...) {
    // The reply could not be delivered (the browser left); nothing to do.
  }
}

// Ends the exchange once: closes its handles (which abandons whatever WinHTTP
// still does for it) and hands the response over. Called with x.mutex held.
void finish(Exchange& x, ManifestOutcome outcome, bool body_complete) {
  if (x.finished.exchange(true)) return;
  ManifestResponse r = std::move(x.response);
  if (outcome == ManifestOutcome::response) {
    r.outcome = outcome;
    r.body_complete = body_complete;
  } else {
    r = ManifestResponse{};
    r.outcome = outcome;
  }
  HINTERNET handle = std::exchange(x.handle, nullptr);
  HINTERNET connect = std::exchange(x.connect, nullptr);
  ManifestClient::Done done = std::move(x.done);
  if (handle) WinHttpCloseHandle(handle);
  if (connect) WinHttpCloseHandle(connect);
  deliver(done, std::move(r));
}

// A failure after the status line keeps the response (its body is then
// incomplete); before it there is no response at all.
void fail(Exchange& x) {
  if (x.headers_done)
    finish(x, ManifestOutcome::response, false);
  else
    finish(x, ManifestOutcome::no_response, false);
}

// Asks how much has arrived first: a read for more than that would wait for
// the buffer to fill, and a manifest whose first value is complete must not
// wait for bytes the server never sends.
void read_next(Exchange& x) {
  if (!WinHttpQueryDataAvailable(x.handle, nullptr)) fail(x);
}

void on_available(Exchange& x, DWORD count) {
  if (count == 0) return finish(x, ManifestOutcome::response, true);  // the body ended
  DWORD want = std::min<DWORD>(count, static_cast<DWORD>(x.buffer.size()));
  // A read that empties a chunk of a chunked body waits in Wine's WinHTTP for
  // the next chunk's header; leaving one byte lets what has arrived be looked
  // at first (a manifest server may send a whole object and then stay silent).
  if (want == count && want > 1) --want;
  if (!WinHttpReadData(x.handle, x.buffer.data(), want, nullptr)) fail(x);
}

void on_headers(Exchange& x) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(x.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return finish(x, ManifestOutcome::no_response, false);
  x.headers_done = true;
  x.response.status = static_cast<long>(status);
  if (x.request.max_body == 0 || (x.request.enough && x.request.enough(x.response.status, {})))
    return finish(x, ManifestOutcome::response, true);
  read_next(x);
}

void on_read(Exchange& x, DWORD got) {
  if (got == 0) return finish(x, ManifestOutcome::response, true);  // the body ended
  std::string& body = x.response.body;
  const std::size_t room = x.request.max_body - std::min(body.size(), x.request.max_body);
  body.append(x.buffer.data(), std::min<std::size_t>(room, got));
  if (body.size() >= x.request.max_body || (x.request.enough && x.request.enough(x.response.status, body)))
    return finish(x, ManifestOutcome::response, true);  // nothing beyond this is read
  read_next(x);
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  if (context == 0) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The last word about this request: WinHTTP no longer uses its buffer.
    registry().remove(context);
    return;
  }
  std::shared_ptr<Exchange> x = registry().find(context);
  if (!x) return;
  std::lock_guard<std::recursive_mutex> lock(x->mutex);
  if (x->finished.load()) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(x->handle, nullptr)) fail(*x);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      on_headers(*x);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      on_available(*x, info && info_length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      on_read(*x, info_length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      fail(*x);
      break;
    default:
      break;
  }
}

// The port as written after the host, when there is one; WinHTTP would take a
// number above 65535 modulo 65536 instead of refusing it.
bool port_in_range(const URL_COMPONENTS& parts, const std::wstring& url) {
  const std::size_t after_host = static_cast<std::size_t>(parts.lpszHostName - url.c_str()) + parts.dwHostNameLength;
  if (after_host >= url.size() || url[after_host] != L':') return true;
  std::uint32_t port = 0;
  for (std::size_t i = after_host + 1; i < url.size() && url[i] >= L'0' && url[i] <= L'9'; ++i) {
    port = port * 10 + static_cast<std::uint32_t>(url[i] - L'0');
    if (port > 65535) return false;
  }
  return true;
}

class WinHttpManifestClient final : public ManifestClient {
 public:
  ~WinHttpManifestClient() override {
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      stopping_ = true;
    }
    watch_wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (auto& x : registry().pending()) {
      std::lock_guard<std::recursive_mutex> lock(x->mutex);
      finish(*x, ManifestOutcome::no_response, false);
    }
    for (auto& [proxy, session] : sessions_)
      if (session) WinHttpCloseHandle(session);
  }

  void fetch(ManifestRequest request, Done done) const override {
    std::call_once(started_, [this] { start(); });
    auto x = std::make_shared<Exchange>();
    x->request = std::move(request);
    x->done = std::move(done);
    x->deadline = Clock::now() + kTimeLimit;
    const std::uintptr_t id = registry().add(x);
    {
      std::lock_guard<std::recursive_mutex> lock(x->mutex);
      const ManifestOutcome problem = begin(*x, id);
      if (problem != ManifestOutcome::response) {
        // Nothing was read into the buffer, so the record can go at once.
        finish(*x, problem, false);
        registry().remove(id);
        return;
      }
    }
    {
      std::lock_guard<std::mutex> lock(watch_mutex_);
      kicked_ = true;
    }
    watch_wake_.notify_all();
  }

 private:
  mutable std::once_flag started_;
  // One session per proxy setting ("" for none), each keeping its own open
  // connections. The proxy is a session setting: WinHTTP's per-request proxy
  // option is not honoured everywhere (Wine ignores it).
  mutable std::mutex sessions_mutex_;
  mutable std::map<std::wstring, HINTERNET> sessions_;
  mutable std::mutex watch_mutex_;
  mutable std::condition_variable watch_wake_;
  mutable bool stopping_ = false;
  mutable bool kicked_ = false;  // an exchange began since the watcher last looked
  mutable std::thread watcher_;

  // The watcher starts with the first exchange: most runs never check for an update.
  void start() const {
    watcher_ = std::thread([this] { watch(); });
  }

  // The session for `proxy` ("host:port", or empty for a direct connection),
  // opened on first use; null when WinHTTP cannot open one.
  HINTERNET session_for(const std::wstring& proxy) const {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    auto it = sessions_.find(proxy);
    if (it != sessions_.end()) return it->second;
    // No user agent of our own, as with libcurl.
    HINTERNET session = proxy.empty()
                            ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                            : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session) return nullptr;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // HTTP/1.1 only, as with libcurl: an exchange given up (the browser left,
    // or the time limit) then ends with its own connection, so the manifest
    // host sees it end at once instead of keeping an HTTP/2 stream open.
    // Systems that know no other protocol refuse the option, which is fine.
    DWORD http1_only = 0;
    WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http1_only, sizeof http1_only);
    WinHttpSetStatusCallback(session, &on_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                             0);
    sessions_.emplace(proxy, session);
    return session;
  }

  // Opens and sends the request; `response` when it is under way.
  ManifestOutcome begin(Exchange& x, std::uintptr_t id) const {
    const std::optional<std::wstring> url = widen_strict(x.request.url);
    if (!url) return ManifestOutcome::invalid_request;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url->c_str(), static_cast<DWORD>(url->size()), 0, &parts)) return ManifestOutcome::invalid_request;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0 || !port_in_range(parts, *url))
      return ManifestOutcome::invalid_request;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::string proxy_env = environment("HTTPS_PROXY").value_or("");
    if (proxy_env.empty()) proxy_env = environment("ALL_PROXY").value_or("");
    const ProxyChoice proxy = choose_proxy(narrow(host), proxy_env, environment("NO_PROXY").value_or(""));
    // A proxy that is named but cannot be used is never silently bypassed.
    if (proxy.kind == ProxyChoice::Kind::unusable) return ManifestOutcome::no_response;
    const HINTERNET session =
        session_for(proxy.kind == ProxyChoice::Kind::http ? widen(proxy.host + ":" + std::to_string(proxy.port)) : L"");
    if (!session) return ManifestOutcome::no_response;

    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (target.empty()) target = L"/";
    if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    x.connect = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    if (!x.connect) return ManifestOutcome::no_response;
    x.handle = WinHttpOpenRequest(x.connect, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!x.handle) return ManifestOutcome::no_response;
    DWORD_PTR context = id;
    WinHttpSetOption(x.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(x.handle, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    // Each step alone may not outlast the whole limit; the watcher ends the
    // exchange when the sum does.
    const int ms = static_cast<int>(kTimeLimit.count());
    WinHttpSetTimeouts(x.handle, ms, ms, ms, ms);
    if (!proxy.user.empty()) {
      std::wstring user = widen(proxy.user), password = widen(proxy.password);
      WinHttpSetOption(x.handle, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
      WinHttpSetOption(x.handle, WINHTTP_OPTION_PROXY_PASSWORD, password.data(), static_cast<DWORD>(password.size()));
    }
    if (!WinHttpSendRequest(x.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
      return ManifestOutcome::no_response;
    return ManifestOutcome::response;
  }

  // Ends exchanges whose browser left or whose time is up.
  void watch() const {
    std::unique_lock<std::mutex> lock(watch_mutex_);
    while (!stopping_) {
      lock.unlock();
      const std::vector<std::shared_ptr<Exchange>> pending = registry().pending();
      const Clock::time_point now = Clock::now();
      for (const auto& x : pending) {
        const bool cancelled = x->request.cancel && x->request.cancel->load();
        if (!cancelled && now < x->deadline) continue;
        std::lock_guard<std::recursive_mutex> xl(x->mutex);
        if (cancelled)
          finish(*x, ManifestOutcome::no_response, false);
        else
          fail(*x);  // the limit covers the body too: what arrived is incomplete
      }
      lock.lock();
      const auto woken = [this] { return stopping_ || kicked_; };
      if (pending.empty())
        watch_wake_.wait(lock, woken);
      else
        watch_wake_.wait_for(lock, kCancelPoll, woken);
      kicked_ = false;
    }
  }
};

}  // namespace

std::shared_ptr<const ManifestClient> make_platform_manifest_client() { return std::make_shared<WinHttpManifestClient>(); }

}  // namespace orvane
