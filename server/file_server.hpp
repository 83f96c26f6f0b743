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

class FileServer {
 public:
  FileServer(std::shared_ptr<const FileTree> tree, FileServerOptions options);
  // Answers for the decoded path req.path; the method is not examined, but only
  // GET takes part in range requests, and only GET and HEAD in 304 answers.
  void serve(const Request& req, Response& res) const;

 private:
  void serve_file(const Request& req, Response& res, const FileNode& node, std::string_view name) const;
  void serve_listing(Response& res, const FileNode& dir) const;

  std::shared_ptr<const FileTree> tree_;
  FileServerOptions options_;
};

// The listing page for a directory's entries (sorted here by name, byte order).
std::string directory_listing(std::vector<DirEntry> entries);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::chrono::system_clock::time_point t);
// Accepts IMF-fixdate and the two obsolete forms (RFC 850, asctime).
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view s);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeResult {
  ok,          // `out` holds the satisfiable ranges
  ignore,      // a range unit other than bytes: serve the whole file
  invalid,     // not a byte-range set
  no_overlap,  // well formed, but no range lies within the file
};

// Parses a Range field value against a representation of `size` bytes.
RangeResult parse_range(std::string_view value, std::uint64_t size, std::vector<ByteRange>& out);

}  // namespace orvane
