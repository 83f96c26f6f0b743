#pragma once
// The one request handler: the header policy wrapped about the router.

#include <memory>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

class FileTree;
class ReleaseChecker;
class Logger;

// Deployment settings: the origins of the advertising network that the public
// pages may load (the ad loader script of the public pages uses the first).
inline constexpr std::string_view kAdScriptOrigin = "https://pagead2.googlesyndication.com";
inline constexpr std::string_view kAdServingOrigin = "https://googleads.g.doubleclick.net";
inline constexpr std::string_view kAdTagServicesOrigin = "https://www.googletagservices.com";
inline constexpr std::string_view kAdFrameContentOrigin = "https://tpc.googlesyndication.com";

inline constexpr std::string_view kWidgetPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'self'; frame-ancestors *";
inline constexpr std::string_view kEditorPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'self'";
// The policy of every other path; admits the four ad origins above.
const std::string& general_policy();

// Sets the fixed headers and the path's policy; `decoded_path` is the path as received.
void apply_header_policy(std::string_view decoded_path, Headers& headers);

struct RouteDeps {
  std::shared_ptr<const FileTree> assets;     // the asset tree, "web/" removed
  std::shared_ptr<const FileTree> downloads;  // the downloads folder
  Handler status;                             // GET /api/status
  Handler update_check;                       // GET /api/update-check
  Logger* log = nullptr;
};

// Builds the handler from explicit parts (tests pass their own trees).
Handler make_routes(RouteDeps deps);

// The downloads folder: ORVANE_DOWNLOADS_DIR when set and not empty, else the
// relative "web" + separator + "downloads".
std::string downloads_dir_from_env();

// The production handler: the embedded tree, the downloads folder from
// ORVANE_DOWNLOADS_DIR (read once, here), and the shared release checker.
Handler routes(std::shared_ptr<const ReleaseChecker> release, Logger& log);

}  // namespace orvane
