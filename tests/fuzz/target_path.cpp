// Request targets and paths: decoding, escaping and cleaning, and the names
// the downloads folder refuses.
#include <string>

#include "check.hpp"
#include "disk_tree.hpp"
#include "url.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);
  const std::string target(in);
  Request req;
  req.method = "GET";
  req.target = target;
  if (parse_target(req)) {
    const std::string escaped = req.escaped_path();
    FUZZ_CHECK(percent_decode(escaped) == req.path);
    FUZZ_CHECK(percent_decode(escape_path(req.path)) == req.path);
    FUZZ_CHECK(req.raw_path.empty() || req.raw_path != escape_path(req.path));
    const std::string cleaned = clean_path(escaped);
    FUZZ_CHECK(clean_path(cleaned) == cleaned);
    FUZZ_CHECK(!cleaned.empty() && cleaned.front() == '/');
    FUZZ_CHECK(cleaned.find("//") == std::string::npos);
    // No "." or ".." segment survives, so nothing above the root is named.
    for (std::size_t i = 1; i <= cleaned.size();) {
      const std::size_t j = std::min(cleaned.find('/', i), cleaned.size());
      const std::string_view seg = std::string_view(cleaned).substr(i, j - i);
      FUZZ_CHECK(seg != "." && seg != "..");
      i = j + 1;
    }
  }
  // Every path cleans to one that stays below the root; the quick test for a
  // clean path agrees with cleaning.
  const std::string c = clean_path(in);
  FUZZ_CHECK(c.front() == '/' && clean_path(c) == c);
  FUZZ_CHECK(is_clean_path(in) == (c == in));
  FUZZ_CHECK(is_clean_path(c));
  // A name the disk tree calls safe has no component a host could misread.
  if (!is_unsafe_name(in)) {
    FUZZ_CHECK(in.find('\\') == std::string_view::npos && in.find(':') == std::string_view::npos);
    FUZZ_CHECK(in.find('\0') == std::string_view::npos);
  }
  const std::string html = html_escape(in);
  FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos);
  return 0;
}
