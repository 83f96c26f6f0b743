#pragma once
// The read-only file-system interface that one file server uses over both the
// embedded asset tree and the downloads folder on disk.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_types.hpp"

namespace orvane {

enum class FsError {
  ok,
  not_found,      // -> 404
  permission,     // -> 403
  unsafe_name,    // a name the host could misread (drive, backslash, device) -> 500
  io,             // anything else -> 500
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

class FileNode {
 public:
  virtual ~FileNode() = default;
  virtual bool is_dir() const = 0;
  virtual std::uint64_t size() const = 0;
  // Modification time in whole seconds (all HTTP can say); absent for the
  // asset tree. Seconds reach far beyond the years the system clock spans.
  virtual std::optional<std::chrono::sys_seconds> mtime() const = 0;
  // A file's bytes; null for a directory.
  virtual std::shared_ptr<const ByteSource> content() const = 0;
  // A directory's entries sorted by name in byte order.
  virtual FsError list(std::vector<DirEntry>& out, std::string& error_text) const = 0;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // `name` is a cleaned slash path beginning with "/" ("/", "/assets/app.js").
  virtual FsError open(std::string_view name, std::shared_ptr<const FileNode>& out) const = 0;
};

}  // namespace orvane
