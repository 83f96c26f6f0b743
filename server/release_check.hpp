#pragma once
// Release-manifest check: address acceptance, version comparison, and the reply.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

class ManifestClient;

struct UpdateCheckReply {
  bool available = false;
  bool configured = false;
  std::optional<std::string> download_url;
  std::optional<std::string> error;
  std::string installed;
  std::optional<std::string> latest;
};

// True when the text is three runs of ASCII digits separated by single full stops.
bool matches_version_pattern(std::string_view text);
// True when both match the pattern and the candidate is strictly newer (32-bit parts).
bool newer_version(std::string_view candidate, std::string_view installed);

class ReleaseChecker {
 public:
  explicit ReleaseChecker(std::shared_ptr<const ManifestClient> client);
  // Reads ORVANE_RELEASE_MANIFEST_URL now; never fails; may block up to the client's limit.
  UpdateCheckReply check(const Request& incoming) const;

 private:
  std::shared_ptr<const ManifestClient> client_;
};

}  // namespace orvane
