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

namespace orvane {
namespace {

constexpr long kTimeLimitMs = 5000;
// How often a pending exchange looks at its cancel flag.
constexpr int kCancelPollMs = 100;
constexpr int kIdlePollMs = 60000;

struct Transfer {
  CURL* easy = nullptr;
  ManifestRequest request;
  ManifestClient::Done done;
  ManifestResponse response;
  bool headers_done = false;  // the final (non-1xx) header block ended
  bool stopped = false;       // we ended the body on purpose: it is complete for our needs

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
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
  CurlManifestClient() {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlManifestClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlManifestClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    worker_ = std::thread([this] { run(); });
  }

  ~CurlManifestClient() override {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    worker_.join();
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
  }

  void fetch(ManifestRequest request, Done done) const override {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  mutable std::mutex queue_mutex_;
  mutable std::deque<std::unique_ptr<Transfer>> queue_;
  mutable bool stopping_ = false;
  std::thread worker_;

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
    CURLU* parsed = curl_url();
    const bool valid = parsed && curl_url_set(parsed, CURLUPART_URL, t.request.url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!valid) return false;
    t.easy = curl_easy_init();
    if (!t.easy) return false;
    CURL* h = t.easy;
    bool ok = curl_easy_setopt(h, CURLOPT_URL, t.request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeLimitMs);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    // The system bundle alone: with a CA directory set as well, libcurl parses
    // the whole bundle again for every new connection (about 1 MB and tens of
    // milliseconds each) instead of keeping one parsed store for the process.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
    return ok;
  }

  void complete(std::vector<std::unique_ptr<Transfer>>& active, CURL* easy, CURLcode rc) {
    auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t->easy == easy; });
    if (it == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(*it);
    active.erase(it);
    curl_multi_remove_handle(multi_, easy);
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
        if (!prepare(*t) || curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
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
          curl_multi_remove_handle(multi_, t->easy);
          fail(std::move(t), ManifestOutcome::no_response);
        } else {
          ++it;
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) complete(active, msg->easy_handle, msg->data.result);
      curl_multi_poll(multi_, nullptr, 0, active.empty() ? kIdlePollMs : kCancelPollMs, nullptr);
    }
    for (auto& t : active) {
      curl_multi_remove_handle(multi_, t->easy);
      fail(std::move(t), ManifestOutcome::no_response);
    }
  }
};

}  // namespace

std::shared_ptr<const ManifestClient> make_curl_manifest_client() { return std::make_shared<CurlManifestClient>(); }

}  // namespace orvane
