#include "manifest_client_curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform.hpp"

#include <dlfcn.h>

namespace orvane {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
};

namespace {

template <typename F>
bool resolve_symbol(void* library, const char* name, F& out) {
  void* address = dlsym(library, name);
  if (!address) return false;
  out = reinterpret_cast<F>(address);
  return true;
}

bool resolve_curl(CurlApi& api) {
#if defined(__APPLE__)
  constexpr const char* kLibrary = "libcurl.4.dylib";
#else
  constexpr const char* kLibrary = "libcurl.so.4";
#endif
  // Never closed: the process keeps using it once an exchange has begun.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  return resolve_symbol(lib, "curl_global_init", api.global_init) &&
         resolve_symbol(lib, "curl_easy_init", api.easy_init) &&
         resolve_symbol(lib, "curl_easy_cleanup", api.easy_cleanup) &&
         resolve_symbol(lib, "curl_easy_setopt", api.easy_setopt) &&
         resolve_symbol(lib, "curl_easy_getinfo", api.easy_getinfo) &&
         resolve_symbol(lib, "curl_multi_init", api.multi_init) &&
         resolve_symbol(lib, "curl_multi_cleanup", api.multi_cleanup) &&
         resolve_symbol(lib, "curl_multi_add_handle", api.multi_add_handle) &&
         resolve_symbol(lib, "curl_multi_remove_handle", api.multi_remove_handle) &&
         resolve_symbol(lib, "curl_multi_perform", api.multi_perform) &&
         resolve_symbol(lib, "curl_multi_info_read", api.multi_info_read) &&
         resolve_symbol(lib, "curl_multi_poll", api.multi_poll) &&
         resolve_symbol(lib, "curl_multi_wakeup", api.multi_wakeup) &&
         resolve_symbol(lib, "curl_share_init", api.share_init) &&
         resolve_symbol(lib, "curl_share_setopt", api.share_setopt) &&
         resolve_symbol(lib, "curl_share_cleanup", api.share_cleanup) &&
         resolve_symbol(lib, "curl_url", api.url) && resolve_symbol(lib, "curl_url_set", api.url_set) &&
         resolve_symbol(lib, "curl_url_cleanup", api.url_cleanup);
}

}  // namespace

const CurlApi* load_system_curl() {
  static std::once_flag once;
  static CurlApi api;
  static const CurlApi* loaded = nullptr;
  std::call_once(once, [] {
    // Global initialisation comes before any handle exists, exactly once.
    if (resolve_curl(api) && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) loaded = &api;
  });
  return loaded;
}

namespace {

// How often a pending exchange looks at its cancel flag.
constexpr int kCancelPollMs = 100;
constexpr int kIdlePollMs = 60000;

struct Transfer {
  explicit Transfer(const CurlApi& a) : api(a) {}
  const CurlApi& api;
  CURL* easy = nullptr;
  ManifestRequest request;
  ManifestClient::Done done;
  ManifestResponse response;
  bool headers_done = false;  // the final (non-1xx) header block ended
  bool stopped = false;       // we ended the body on purpose: it is complete for our needs

  ~Transfer() {
    if (easy) api.easy_cleanup(easy);
  }

  long status() const {
    long code = 0;
    api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  const bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
  if (blank) {
    const long code = t->status();
    if (code >= 200) {
      t->headers_done = true;
      if (t->request.enough && t->request.enough(code, {})) {
        t->stopped = true;
        return 0;  // aborts the transfer; the body is not wanted
      }
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string& body = t->response.body;
  const size_t room = t->request.max_body - std::min(body.size(), t->request.max_body);
  body.append(data, std::min(room, len));
  if (body.size() >= t->request.max_body || (t->request.enough && t->request.enough(t->status(), body))) {
    t->stopped = true;
    return 0;  // aborts the transfer: nothing beyond this is read
  }
  return len;
}

class CurlManifestClient final : public ManifestClient {
 public:
  explicit CurlManifestClient(CurlClientOptions options)
      : load_(std::move(options.load)), time_limit_ms_(static_cast<long>(options.time_limit.count())) {}

  ~CurlManifestClient() override {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stopping_ = true;
    }
    api_->multi_wakeup(multi_);
    worker_.join();
    api_->multi_cleanup(multi_);
    api_->share_cleanup(share_);
  }

  void fetch(ManifestRequest request, Done done) const override {
    std::call_once(started_, [this] { start(); });
    if (!api_) {
      // Without libcurl nothing can be sent: the same answer as an unreachable source.
      ManifestResponse r;
      r.outcome = ManifestOutcome::no_response;
      try {
        done(std::move(r));
      } catch (...) {
        // The reply could not be delivered (the browser left); nothing to do.
      }
      return;
    }
    auto t = std::make_unique<Transfer>(*api_);
    t->request = std::move(request);
    t->done = std::move(done);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.push_back(std::move(t));
    }
    api_->multi_wakeup(multi_);
  }

 private:
  CurlLoader load_;
  long time_limit_ms_;
  mutable std::once_flag started_;
  // Set once by start(); read after the once-flag, so without further locking.
  mutable const CurlApi* api_ = nullptr;
  mutable CURLM* multi_ = nullptr;
  mutable CURLSH* share_ = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  mutable std::mutex queue_mutex_;
  mutable std::deque<std::unique_ptr<Transfer>> queue_;
  mutable bool stopping_ = false;
  mutable std::thread worker_;

  // The first exchange loads libcurl and starts the transfer thread.
  void start() const {
    const CurlApi* api = load_ ? load_() : nullptr;
    if (!api) return;
    multi_ = api->multi_init();
    share_ = api->share_init();
    if (!multi_ || !share_) {
      if (multi_) api->multi_cleanup(multi_);
      if (share_) api->share_cleanup(share_);
      multi_ = nullptr;
      share_ = nullptr;
      return;
    }
    api->share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlManifestClient::lock);
    api->share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlManifestClient::unlock);
    api->share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
    api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    api_ = api;
    worker_ = std::thread([this] { const_cast<CurlManifestClient*>(this)->run(); });
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user))[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user))[data].unlock();
  }

  static void finish(std::unique_ptr<Transfer> t) {
    auto done = std::move(t->done);
    auto response = std::move(t->response);
    t.reset();
    try {
      done(std::move(response));
    } catch (...) {
      // The reply could not be delivered (the browser left); nothing to do.
    }
  }

  static void fail(std::unique_ptr<Transfer> t, ManifestOutcome outcome) {
    t->response = ManifestResponse{};
    t->response.outcome = outcome;
    finish(std::move(t));
  }

  // Returns false when the request cannot be built from its address.
  bool prepare(Transfer& t) {
    CURLU* parsed = api_->url();
    const bool valid = parsed && api_->url_set(parsed, CURLUPART_URL, t.request.url.c_str(), 0) == CURLUE_OK;
    api_->url_cleanup(parsed);
    if (!valid) return false;
    t.easy = api_->easy_init();
    if (!t.easy) return false;
    CURL* h = t.easy;
    bool ok = api_->easy_setopt(h, CURLOPT_URL, t.request.url.c_str()) == CURLE_OK;
    ok = ok && api_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    api_->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // HTTP/1.1 only: an exchange that is given up (the browser left, or the
    // time limit) then ends with its own connection, so the manifest host sees
    // it end at once. libcurl leaves an abandoned HTTP/2 stream open at the
    // host for as long as the process lives.
    api_->easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api_->easy_setopt(h, CURLOPT_TIMEOUT_MS, time_limit_ms_);
    api_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api_->easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api_->easy_setopt(h, CURLOPT_SHARE, share_);
    // The system bundle alone: with a CA directory set as well, libcurl parses
    // the whole bundle again for every new connection (about 1 MB and tens of
    // milliseconds each) instead of keeping one parsed store for the process.
    api_->easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    api_->easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    api_->easy_setopt(h, CURLOPT_HEADERDATA, &t);
    api_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    api_->easy_setopt(h, CURLOPT_WRITEDATA, &t);
    api_->easy_setopt(h, CURLOPT_PRIVATE, &t);
    return ok;
  }

  void complete(std::vector<std::unique_ptr<Transfer>>& active, CURL* easy, CURLcode rc) {
    auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t->easy == easy; });
    if (it == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(*it);
    active.erase(it);
    api_->multi_remove_handle(multi_, easy);
    ManifestResponse& r = t->response;
    if (rc == CURLE_URL_MALFORMAT) return fail(std::move(t), ManifestOutcome::invalid_request);
    if (rc != CURLE_OK && !t->headers_done) return fail(std::move(t), ManifestOutcome::no_response);
    r.outcome = ManifestOutcome::response;
    r.status = t->status();
    r.body_complete = rc == CURLE_OK || t->stopped;
    finish(std::move(t));
  }

  void run() {
    std::vector<std::unique_ptr<Transfer>> active;
    bool busy = false;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> arrived;
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        arrived.swap(queue_);
        stopping = stopping_;
      }
      if (stopping) {
        for (auto& t : arrived) fail(std::move(t), ManifestOutcome::no_response);
        break;
      }
      for (auto& t : arrived) {
        if (!prepare(*t) || api_->multi_add_handle(multi_, t->easy) != CURLM_OK) {
          fail(std::move(t), ManifestOutcome::invalid_request);
          continue;
        }
        active.push_back(std::move(t));
      }
      // A closed browser connection abandons its exchange; curl closes the socket.
      for (auto it = active.begin(); it != active.end();) {
        if ((*it)->request.cancel && (*it)->request.cancel->load()) {
          std::unique_ptr<Transfer> t = std::move(*it);
          it = active.erase(it);
          api_->multi_remove_handle(multi_, t->easy);
          fail(std::move(t), ManifestOutcome::no_response);
        } else {
          ++it;
        }
      }
      int running = 0;
      api_->multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = api_->multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) complete(active, msg->easy_handle, msg->data.result);
      if (busy && active.empty()) release_free_memory();
      busy = !active.empty();
      api_->multi_poll(multi_, nullptr, 0, active.empty() ? kIdlePollMs : kCancelPollMs, nullptr);
    }
    for (auto& t : active) {
      api_->multi_remove_handle(multi_, t->easy);
      fail(std::move(t), ManifestOutcome::no_response);
    }
  }
};

}  // namespace

std::shared_ptr<const ManifestClient> make_curl_manifest_client(CurlClientOptions options) {
  return std::make_shared<CurlManifestClient>(std::move(options));
}

std::shared_ptr<const ManifestClient> make_platform_manifest_client() { return make_curl_manifest_client(); }

}  // namespace orvane
