#pragma once
// Request-target parsing and path cleaning; pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "http_types.hpp"

namespace orvane {

// Fills method-independent parts of `req` (path, raw_path, raw_query, has_query)
// from req.target. Accepts origin-form ("/p?q"), absolute-form
// ("http://host/p?q") and "*" for OPTIONS only. Returns false for a target the
// server must answer with 400: a space or control byte anywhere, or an invalid
// percent-escape in the path.
bool parse_target(Request& req);

// Adds a missing leading slash, merges repeated slashes, removes "." segments,
// lets ".." remove the segment before it (never climbing above "/"); keeps a
// trailing slash.
std::string clean_path(std::string_view path);
// True when clean_path would give `path` back unchanged.
bool is_clean_path(std::string_view path);

// Decodes %XX escapes; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view s);
// Standard escaping of a decoded path: everything but the unreserved
// characters, the sub-delims, ":", "@" and "/" becomes %XX (upper-case hex).
std::string escape_path(std::string_view decoded);

// Escapes & < > " ' for HTML text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace orvane
