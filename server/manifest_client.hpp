#pragma once
// The platform's HTTPS client for the release manifest, behind one small interface.

#include <string>

#include "http_types.hpp"

namespace orvane {

struct ManifestResponse {
  bool received = false;       // false: no response (DNS, connect, TLS, time limit, cancelled)
  long status = 0;
  std::string body;            // at most max_body bytes, as delivered
  bool body_complete = false;  // the body ended (or reached max_body) before the time limit
};

class ManifestClient {
 public:
  virtual ~ManifestClient() = default;
  // GET `url` exactly as given; total limit 5 s; no redirects, no cookies.
  // Blocks the calling thread; returns early when `cancel` becomes true.
  virtual ManifestResponse get(const std::string& url, std::size_t max_body, const CancelFlag& cancel) const = 0;
};

}  // namespace orvane
