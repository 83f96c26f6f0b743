// The production wiring of the handler; kept apart so tests can build routes
// from their own parts without the embedded tree or the API.
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "api.hpp"
#include "asset_tree.hpp"
#include "disk_tree.hpp"
#include "platform.hpp"
#include "routes.hpp"

namespace orvane {

std::string downloads_dir_from_env() {
  if (auto v = environment("ORVANE_DOWNLOADS_DIR"); v && !v->empty()) return *v;
  return std::string("web") + static_cast<char>(std::filesystem::path::preferred_separator) + "downloads";
}

Handler routes(std::shared_ptr<const ReleaseChecker> release, Logger& log) {
  RouteDeps deps;
  deps.assets = embedded_assets();
  deps.downloads = make_disk_tree(downloads_dir_from_env());
  deps.status = handle_status;
  deps.update_check = make_update_check_handler(std::move(release));
  deps.log = &log;
  return make_routes(std::move(deps));
}

}  // namespace orvane
