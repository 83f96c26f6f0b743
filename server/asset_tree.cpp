#include "asset_tree.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"

namespace orvane {
namespace {

// Below one page a file goes out in one gathered write with its head; from a
// page up, the kernel sending from an in-memory file saves copying it each
// time. (At 16 KiB the 12 KiB pages were still copied, and under 64 busy
// connections their slowest answers took about twice as long as sent ones.)
constexpr std::size_t kKernelSendMin = 4 * 1024;

class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  ~MemoryBytes() override {
    if (fd_ >= 0) close_memory_file(fd_);
  }
  std::uint64_t size() const override { return size_; }
  const char* data() const override { return reinterpret_cast<const char*>(data_); }
  // Made on first use, so start-up and assets nobody asks for cost nothing.
  int native_handle() const override {
    if (size_ < kKernelSendMin) return -1;
    std::call_once(made_, [this] { fd_ = memory_file(data(), size_); });
    return fd_;
  }
  long long read_at(std::uint64_t offset, char* buf, std::size_t n) const override {
    if (offset >= size_) return 0;
    std::size_t count = std::min<std::uint64_t>(n, size_ - offset);
    if (count != 0) std::memcpy(buf, data_ + offset, count);
    return static_cast<long long>(count);
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  mutable std::once_flag made_;
  mutable int fd_ = -1;
};

class AssetNode final : public FileNode {
 public:
  explicit AssetNode(const AssetEntry& e)
      : is_dir_(e.is_dir),
        size_(e.is_dir ? 0 : e.size),
        content_(e.is_dir ? nullptr : std::make_shared<const MemoryBytes>(e.data, e.size)) {}

  bool is_dir() const override { return is_dir_; }
  std::uint64_t size() const override { return size_; }
  std::optional<std::chrono::sys_seconds> mtime() const override { return std::nullopt; }
  std::shared_ptr<const ByteSource> content() const override { return content_; }
  FsError list(std::vector<DirEntry>& out, std::string& error_text) const override {
    if (!is_dir_) {
      error_text = "not a directory";
      return FsError::io;
    }
    out = children_;
    return FsError::ok;
  }

  void add_child(std::string name, bool is_dir) { children_.push_back(DirEntry{std::move(name), is_dir}); }

 private:
  bool is_dir_;
  std::uint64_t size_;
  std::shared_ptr<const ByteSource> content_;
  std::vector<DirEntry> children_;
};

class AssetTree final : public FileTree {
 public:
  AssetTree(const AssetEntry* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) nodes_.emplace(entries[i].path, std::make_shared<AssetNode>(entries[i]));
    // The map iterates in byte order of whole paths (std::string compares as
    // unsigned bytes); siblings share their parent's prefix, so each directory
    // receives its children already in byte order of their names.
    for (const auto& [path, node] : nodes_) {
      if (path.empty()) continue;
      std::size_t slash = path.rfind('/');
      std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
      auto it = nodes_.find(parent);
      if (it == nodes_.end()) continue;
      it->second->add_child(slash == std::string::npos ? path : path.substr(slash + 1), node->is_dir());
    }
  }

  FsError open(std::string_view name, std::shared_ptr<const FileNode>& out) const override {
    out.reset();
    if (name.empty() || name.front() != '/') return FsError::not_found;
    // The table has no entry with an empty component, so "//", "a//b" and a
    // trailing "/" (other than the top directory) all end up not found.
    auto it = nodes_.find(name.substr(1));
    if (it == nodes_.end()) return FsError::not_found;
    out = it->second;
    return FsError::ok;
  }

 private:
  std::map<std::string, std::shared_ptr<AssetNode>, std::less<>> nodes_;
};

}  // namespace

std::shared_ptr<const FileTree> make_asset_tree(const AssetEntry* entries, std::size_t count) {
  return std::make_shared<const AssetTree>(entries, count);
}

std::shared_ptr<const FileTree> embedded_assets() {
  static const std::shared_ptr<const FileTree> tree = make_asset_tree(kAssetEntries, kAssetEntryCount);
  return tree;
}

}  // namespace orvane
