#pragma once
// The table that the build generates from web/ (tools/embed_assets.cpp).

#include <cstddef>

namespace orvane {

struct AssetEntry {
  const char* path;           // relative to web/, "/"-separated; "" is web/ itself; no trailing slash
  bool is_dir;
  const unsigned char* data;  // file bytes (nullptr for directories)
  std::size_t size;
};

// Sorted by path in byte order; directories included.
extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetEntryCount;

}  // namespace orvane
