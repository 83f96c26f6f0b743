#pragma once
// One file server over any FileTree: index pages, relative slash redirects,
// directory listings, content types, conditional and byte-range requests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_tree.hpp"
#include "http_types.hpp"

namespace orvane {

class Logger;

struct FileServerOptions {
  // Consult the host's registered types for extensions the server's own table lacks.
  bool host_types = false;
  Logger* log = nullptr;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeResult {
  ok,          // `out` holds the satisfiable ranges (none: serve the whole file)
  ignore,      // no range applies (another unit, not GET, If-Range differs): serve the whole file
  invalid,     // not a byte-range set
  no_overlap,  // well formed, but no range lies within the file
};

// Parses a Range field value against a representation of `size` bytes.
RangeResult parse_range(std::string_view value, std::uint64_t size, std::vector<ByteRange>& out);

// The outcome of the conditional header fields for a file.
enum class Precondition { none, not_modified, failed };
// `modified` is the file's time in whole seconds, absent for the asset tree.
Precondition evaluate_preconditions(const Request& req, std::optional<std::chrono::sys_seconds> modified);

class FileServer {
 public:
  FileServer(std::shared_ptr<const FileTree> tree, FileServerOptions options);
  // Answers for the decoded path req.path; the method is not examined, but only
  // GET takes part in range requests, and only GET and HEAD in 304 answers.
  void serve(const Request& req, Response& res) const;

 private:
  // A file, in four steps: preconditions, type, ranges, body.
  void serve_file(const Request& req, Response& res, const FileNode& node, std::string_view name) const;
  std::optional<std::string> content_type(std::string_view name, const ByteSource& src) const;
  static RangeResult select_ranges(const Request& req, std::uint64_t size, std::optional<std::chrono::sys_seconds> modified,
                                   std::vector<ByteRange>& ranges);
  static void set_file_body(Response& res, const std::shared_ptr<const ByteSource>& src, const std::string& type,
                            const std::vector<ByteRange>& ranges);
  void serve_listing(Response& res, const FileNode& dir) const;

  std::shared_ptr<const FileTree> tree_;
  FileServerOptions options_;
};

// The listing page for a directory's entries (sorted here by name, byte order).
std::string directory_listing(std::vector<DirEntry> entries);

}  // namespace orvane
