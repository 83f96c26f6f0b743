#pragma once
// Request-target parsing and path cleaning; pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

// Fills method-independent parts of `req` (path, raw_path, raw_query, has_query)
// from req.target. Returns false for a target the server must answer with 400.
bool parse_target(Request& req);

// Adds a missing leading slash, merges repeated slashes, removes "." segments,
// lets ".." remove the segment before it; keeps a trailing slash.
std::string clean_path(std::string_view path);

std::optional<std::string> percent_decode(std::string_view s);
// Standard escaping of a decoded path (what a URL library writes by default).
std::string escape_path(std::string_view decoded);

}  // namespace orvane
