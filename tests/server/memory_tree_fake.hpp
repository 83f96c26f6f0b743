/*
 * Stands in for a disk tree by keeping nodes in a map keyed by full path. A test fills the tree
 * through chained calls, then code under test calls open(), which yields a view of the node with
 * its list of children. Injected failures take effect in open() or in the view's list().
 * body_text() turns a finished response back into text for comparison.
 */
#pragma once
// An in-memory FileTree for tests and fuzzers: files with optional times,
// directories, and injected open or listing failures.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <optional>
#include <vector>

#include "file_tree.hpp"
#include "http_types.hpp"

namespace orvane::testing {

class StringBytes final : public ByteSource {
 public:
  explicit StringBytes(std::string s, bool in_memory) : s_(std::move(s)), in_memory_(in_memory) {}
  std::uint64_t size() const override { return s_.size(); }
  // Null tells the caller that the bytes have to be fetched through read_at.
  const char* data() const override { return in_memory_ ? s_.data() : nullptr; }
  // Returns the number of bytes copied, clipped at the end: with 10 bytes stored, asking for 4 at
  // offset 8 gives 2. The check for an offset past the end has to come first, or the subtraction
  // would wrap.
  long long read_at(std::uint64_t offset, char* buf, std::size_t n) const override {
    if (offset >= s_.size()) return 0;
    std::size_t count = std::min<std::size_t>(n, s_.size() - offset);
    std::memcpy(buf, s_.data() + offset, count);
    return static_cast<long long>(count);
  }

 private:
  std::string s_;
  bool in_memory_;
};

class MemoryTree final : public FileTree {
 public:
  using Time = std::optional<std::chrono::sys_seconds>;

  // Parent directories are created as needed. `in_memory` false makes the
  // bytes reachable only through read_at, like a file on disk.
  MemoryTree& file(const std::string& path, std::string content, Time mtime = std::nullopt, bool in_memory = true) {
    dirs_for(path);
    auto n = std::make_shared<Node>();
    n->bytes = std::make_shared<StringBytes>(std::move(content), in_memory);
    n->mtime = mtime;
    // Replaces an earlier node at this path. Views already opened keep the old one alive through
    // their shared pointer.
    nodes_[path] = n;
    return *this;
  }
  MemoryTree& dir(const std::string& path) {
    dirs_for(path);
    if (!nodes_.count(path)) nodes_[path] = std::make_shared<Node>();
    nodes_[path]->is_dir = true;
    return *this;
  }
  // open() looks here before it looks for the node, so the path need not exist.
  MemoryTree& fail_open(const std::string& path, FsError e) {
    failures_[path] = e;
    return *this;
  }
  // The directory still opens; only listing it fails. The text must not be empty, because an empty
  // list_error means no failure.
  MemoryTree& fail_list(const std::string& path, std::string text) {
    dir(path);
    nodes_[path]->list_error = std::move(text);
    return *this;
  }

  FsError open(std::string_view name, std::shared_ptr<const FileNode>& out) const override {
    // Recorded before any lookup, so failed attempts are counted too.
    opened.emplace_back(name);
    if (auto f = failures_.find(std::string(name)); f != failures_.end()) return f->second;
    auto it = nodes_.find(std::string(name));
    if (it == nodes_.end()) return FsError::not_found;
    // The children are collected now, so entries added later don't appear in this view.
    auto view = std::make_shared<NodeView>(it->second, children(std::string(name)));
    out = view;
    return FsError::ok;
  }

  // Every name passed to open(), in order, for tests that check what was asked for. It is mutable
  // because open() is const.
  mutable std::vector<std::string> opened;

 private:
  // A directory made by dir() or dirs_for() has no bytes, so its size is 0 and its content is
  // null.
  struct Node {
    bool is_dir = false;
    std::shared_ptr<const ByteSource> bytes;
    Time mtime;
    std::string list_error;
  };
  struct NodeView final : FileNode {
    NodeView(std::shared_ptr<Node> n, std::vector<DirEntry> kids) : n(std::move(n)), kids(std::move(kids)) {}
    bool is_dir() const override { return n->is_dir; }
    std::uint64_t size() const override { return n->bytes ? n->bytes->size() : 0; }
    Time mtime() const override { return n->mtime; }
    std::shared_ptr<const ByteSource> content() const override { return n->bytes; }
    FsError list(std::vector<DirEntry>& out, std::string& error_text) const override {
      if (!n->list_error.empty()) {
        error_text = n->list_error;
        return FsError::io;
      }
      out = kids;
      return FsError::ok;
    }
    std::shared_ptr<Node> n;
    std::vector<DirEntry> kids;
  };

  // Creates the parents but not the last component: "/a/b/c.txt" adds "/a", "/a/b" and the root.
  // The search starts at 1 to skip the leading slash.
  void dirs_for(const std::string& path) {
    for (std::size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
      auto& d = nodes_[path.substr(0, i)];
      if (!d) d = std::make_shared<Node>();
      d->is_dir = true;
    }
    auto& root = nodes_["/"];
    if (!root) root = std::make_shared<Node>();
    root->is_dir = true;
  }

  std::vector<DirEntry> children(const std::string& dir) const {
    std::vector<DirEntry> out;
    // The trailing slash keeps "/ab" from passing as a child of "/a".
    std::string prefix = dir == "/" ? "/" : dir + "/";
    for (const auto& [p, n] : nodes_) {
      if (p == dir || p.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = p.substr(prefix.size());
      // A further slash means a deeper entry: below "/a", the path "/a/b" gives "b" and is kept,
      // while "/a/b/c.txt" gives "b/c.txt" and is skipped.
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      out.push_back(DirEntry{rest, n->is_dir});
    }
    // Deliberately in reverse, so the server's own sorting is exercised.
    std::reverse(out.begin(), out.end());
    return out;
  }

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<std::string, FsError> failures_;
};

// The whole body of a response as text, reading slices of byte sources.
inline std::string body_text(const Response& res) {
  std::string out;
  for (const auto& p : res.body.parts) {
    // A part without a source carries its text in bytes; otherwise offset and length select a
    // slice of the source.
    if (!p.source) {
      out += p.bytes;
      continue;
    }
    std::string chunk(p.length, '\0');
    // A short read shows up as a marker the expected text never holds.
    if (p.source->read_at(p.offset, chunk.data(), chunk.size()) != static_cast<long long>(p.length)) chunk = "<short read>";
    out += chunk;
  }
  return out;
}

}  // namespace orvane::testing
