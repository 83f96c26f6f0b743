#pragma once
// The release-manifest client over libcurl, created once at start-up. libcurl
// itself is loaded only when the first exchange needs it: most runs never
// check for an update, and its TLS stack costs start-up time and memory.

#include <chrono>
#include <functional>
#include <memory>

#include "manifest_client.hpp"

namespace orvane {

// The libcurl entry points the client calls (defined with the client).
struct CurlApi;

// Loads libcurl, resolves its entry points and initialises it globally;
// nullptr when any of that fails. A client calls its loader at most once.
using CurlLoader = std::function<const CurlApi*()>;

// The process-wide loader: the shared library, once, on first use.
const CurlApi* load_system_curl();

struct CurlClientOptions {
  CurlLoader load = load_system_curl;
  // Total time of one exchange: connection, TLS, request, header and body.
  std::chrono::milliseconds time_limit{5000};
};

// One transfer thread drives every exchange through a single multi handle, so
// DNS answers and TLS sessions are reused across requests. Safe to call from
// any thread. When loading fails every exchange ends with no response.
std::shared_ptr<const ManifestClient> make_curl_manifest_client(CurlClientOptions options = {});

}  // namespace orvane
