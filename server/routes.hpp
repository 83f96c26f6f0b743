#pragma once
// The one request handler: the header policy wrapped about the router.

#include <memory>
#include <string>

#include "http_types.hpp"

namespace orvane {

class FileTree;
class ReleaseChecker;
class Logger;

struct RouteDeps {
  std::shared_ptr<const FileTree> assets;      // the asset tree, "web/" removed
  std::shared_ptr<const FileTree> downloads;   // the downloads folder
  std::shared_ptr<const ReleaseChecker> release;
  Logger* log = nullptr;
};

// Builds the handler from explicit parts (tests pass their own trees).
Handler make_routes(RouteDeps deps);

// The production handler: the embedded tree, the downloads folder from
// ORVANE_DOWNLOADS_DIR (read once, here), and the shared release checker.
Handler routes(std::shared_ptr<const ReleaseChecker> release, Logger& log);

}  // namespace orvane
