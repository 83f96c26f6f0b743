#pragma once
// The release-manifest client over libcurl, created once at start-up.

#include <memory>

#include "manifest_client.hpp"

namespace orvane {

// One transfer thread drives every exchange through a single multi handle, so
// connections, DNS answers and TLS sessions are reused across requests without
// sharing a connection cache between threads. Safe to call from any thread.
std::shared_ptr<const ManifestClient> make_curl_manifest_client();

}  // namespace orvane
