#pragma once
// The asset tree compiled into the executable, as a read-only FileTree.

#include <cstddef>
#include <memory>

#include "asset_table.hpp"
#include "file_tree.hpp"

namespace orvane {

// A tree over a table of entries laid out like the generated one (paths relative
// to the top directory, "/"-separated, "" for the top directory itself). The
// table's bytes must outlive the tree and every node and byte source it hands out.
std::shared_ptr<const FileTree> make_asset_tree(const AssetEntry* entries, std::size_t count);

// The tree built from web/, rooted at web/ itself: "/" is web/, "/assets/app.js"
// is web/assets/app.js. Built once; shared by every caller.
std::shared_ptr<const FileTree> embedded_assets();

}  // namespace orvane
