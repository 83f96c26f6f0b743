// The release manifest: its decoder, the scanner that ends reading after
// the first JSON value, the address check, the version rules, and the JSON
// encoder the replies use.
#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "json.hpp"
#include "release_check.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);

  // The scanner says the same, fed at once or byte by byte.
  FirstValueEnd whole;
  const bool ended = whole.feed(in);
  FirstValueEnd bytes;
  bool ended_bytes = false;
  for (std::size_t i = 0; i < in.size() && !ended_bytes; ++i) ended_bytes = bytes.feed(in.substr(i, 1));
  FUZZ_CHECK(ended == ended_bytes);

  if (const auto v = decode_manifest_version(in)) {
    if (matches_version_pattern(*v)) {
      FUZZ_CHECK(!newer_version(*v, *v));
      FUZZ_CHECK(!(newer_version(*v, "2.5.0") && newer_version("2.5.0", *v)));
    } else {
      FUZZ_CHECK(!newer_version(*v, "2.5.0"));
    }
  }

  if (const auto authority = manifest_authority(in)) {
    FUZZ_CHECK(!authority->empty() && in.find(*authority) != std::string_view::npos);
    FUZZ_CHECK(authority->find('@') == std::string::npos);
  }

  // Every text encodes to a JSON string that decodes, without the characters
  // that could end a script element or a line.
  std::string encoded;
  append_json_string(encoded, in);
  FUZZ_CHECK(encoded.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(encoded.find("\xE2\x80\xA8") == std::string::npos && encoded.find("\xE2\x80\xA9") == std::string::npos);
  FUZZ_CHECK(nlohmann::json::accept(encoded));
  return 0;
}
