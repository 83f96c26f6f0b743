// Content types: sniffing a file's first bytes, extensions, and the host's
// type table format.
#include <string>

#include "check.hpp"
#include "mime.hpp"
#include "syntax.hpp"

using namespace orvane;

// The same bytes serve in turn as file content, as a file name and as a type table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const std::string type = sniff_content_type(in);
  FUZZ_CHECK(type.find('/') != std::string::npos);
  // Only the first 512 bytes count.
  FUZZ_CHECK(sniff_content_type(in.substr(0, kSniffLength)) == type);

  const std::string_view ext = file_extension(in);
  FUZZ_CHECK(ext.empty() || (ext.front() == '.' && ext.find('/') == std::string_view::npos));
  // Lookup must ignore case: if ".HTML" has a type, ".html" has the same one.
  if (auto t = builtin_type(ext)) FUZZ_CHECK(builtin_type(to_lower(ext)) == t);

  for (const auto& [key, value] : parse_mime_types(in)) {
    // Keys are stored in lower case with their dot; a dot alone is refused.
    FUZZ_CHECK(key.size() > 1 && key.front() == '.' && to_lower(key) == key);
    FUZZ_CHECK(value.find('/') != std::string::npos);
    // White space is accepted only in a value that carries the charset parameter.
    FUZZ_CHECK(value.find_first_of(" \t\r\n#") == std::string::npos || value.find("; charset=utf-8") != std::string::npos);
  }
  return 0;
}
