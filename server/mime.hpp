#pragma once
// Content types: the server's own extension table, the host's registered types
// (for the downloads folder) and content sniffing of a file's first bytes.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The extension of the last path element, with its dot (".js"), or empty.
std::string_view file_extension(std::string_view name);

// The server's own table (.html, .css, .js, .json, .webmanifest, .png, .svg,
// .ico, .icns); the extension is matched without regard to case.
std::optional<std::string> builtin_type(std::string_view extension);

// Types the host system registers for an extension (lower-case keys, with the
// dot). Loaded once, on first use, from the host's table.
std::optional<std::string> host_type(std::string_view extension);

// Parses a table in the "type ext ext ..." format of mime.types; text/* types
// get "; charset=utf-8" when they name no charset.
std::map<std::string, std::string> parse_mime_types(std::string_view text);

// Bytes considered for sniffing.
inline constexpr std::size_t kSniffLength = 512;

// The type recognised from the first bytes of a file (at most kSniffLength are
// looked at), following the WHATWG MIME Sniffing rules for an unknown type.
std::string sniff_content_type(std::string_view head);

}  // namespace orvane
