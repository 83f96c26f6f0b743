#pragma once
// The HTTPS client for the release manifest, behind one small asynchronous
// interface so the connection threads never wait on the network.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

enum class ManifestOutcome {
  invalid_request,  // the request could not be built from the address
  no_response,      // DNS, connect, TLS, the time limit before the header, or cancelled
  response,         // a status and header arrived
};

struct ManifestResponse {
  ManifestOutcome outcome = ManifestOutcome::no_response;
  long status = 0;
  std::string body;            // at most max_body bytes, as delivered (after any decompression)
  bool body_complete = false;  // nothing more was needed: the body ended, filled max_body, or `enough` said so
};

struct ManifestRequest {
  std::string url;  // used exactly as given
  std::size_t max_body = 32768;
  CancelFlag cancel;  // may be null; when it becomes true the exchange is abandoned
  // Asked after each piece of body with the status and everything kept so far;
  // true means the rest is not needed and reading stops. May be empty.
  std::function<bool(long status, std::string_view body)> enough;
};

class ManifestClient {
 public:
  using Done = std::function<void(ManifestResponse)>;
  virtual ~ManifestClient() = default;
  // One GET, total limit 5 s, no redirects, no cookies. `done` is called exactly
  // once, on any thread, possibly before fetch returns.
  virtual void fetch(ManifestRequest request, Done done) const = 0;
};

// The platform's HTTPS client, created once at start-up: libcurl on Linux and
// macOS, WinHTTP with the system certificate store on Windows.
std::shared_ptr<const ManifestClient> make_platform_manifest_client();

}  // namespace orvane
