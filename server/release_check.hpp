#pragma once
// Release-manifest check: address acceptance, manifest decoding, version
// comparison, and the reply.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

class ManifestClient;

inline constexpr std::size_t kMaxManifestBytes = 32768;
inline constexpr const char* kReleaseManifestEnv = "ORVANE_RELEASE_MANIFEST_URL";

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

// The authority ("host" or "host:port", as written) of an acceptable manifest
// address: scheme "https" in any case, a host, no user information, no fragment
// text. Nothing for any other text.
std::optional<std::string> manifest_authority(std::string_view url);

// The `version` of the first JSON value in `body`: nothing when decoding fails,
// empty when the value is null or has no such member.
std::optional<std::string> decode_manifest_version(std::string_view body);

// Follows the bytes of a body as they arrive and says when the first JSON value
// is complete (or can no longer become valid), so the rest need not be read.
class FirstValueEnd {
 public:
  // Feeds the next bytes; true once the first value has ended.
  bool feed(std::string_view more);

 private:
  enum class State { before, container, string, literal, number, done };
  State state_ = State::before;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::string_view literal_;
  std::size_t literal_pos_ = 0;
};

class ReleaseChecker {
 public:
  using Done = std::function<void(UpdateCheckReply)>;
  explicit ReleaseChecker(std::shared_ptr<const ManifestClient> client);

  // Reads ORVANE_RELEASE_MANIFEST_URL now and answers through `done` (exactly
  // once, on any thread) without waiting for the network. Never fails. A closed
  // client connection (incoming.cancelled) abandons the outgoing request.
  void check_async(const Request& incoming, Done done) const;
  // The same, waiting for the answer (up to the client's time limit).
  UpdateCheckReply check(const Request& incoming) const;

 private:
  std::shared_ptr<const ManifestClient> client_;
};

}  // namespace orvane
