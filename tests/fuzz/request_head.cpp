// Request heads as they arrive: the head scan at the size limit, found the
// same whether the bytes come at once or one by one, and the head parser.
#include <string>

#include "check.hpp"
#include "request_parser.hpp"
#include "syntax.hpp"
#include "url.hpp"

using namespace orvane;

namespace {
// Small, so the limit is met often; the server's own is 1 MiB + 4096.
constexpr std::size_t kLimit = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);

  std::size_t scanned = 0;
  const HeadScan whole = scan_request_head(in, kLimit, scanned);
  // Fed byte by byte, dropping skipped lines as the connection does.
  std::size_t s2 = 0, dropped = 0;
  HeadScan piece;
  for (std::size_t n = 1; n <= in.size(); ++n) {
    piece = scan_request_head(in.substr(dropped, n - dropped), kLimit, s2);
    dropped += piece.skipped;
    if (piece.status != HeadScan::incomplete) break;
  }
  if (in.empty()) piece = whole;
  FUZZ_CHECK(piece.status == whole.status);
  if (whole.status == HeadScan::complete) {
    FUZZ_CHECK(dropped == whole.skipped && piece.length == whole.length);
    FUZZ_CHECK(whole.length <= kLimit);
  }
  if (whole.status == HeadScan::too_large) FUZZ_CHECK(in.size() - whole.skipped >= kLimit);
  if (whole.status != HeadScan::complete) return 0;

  const std::string_view block = in.substr(whole.skipped, whole.length);
  FUZZ_CHECK(block.back() == '\n');
  Request req;
  RequestHead head;
  if (parse_request_head(block, req, head) != HeadParse::ok) return 0;
  FUZZ_CHECK(is_token(req.method) && fuzz::inside(req.method, block) && fuzz::inside(req.target, block));
  FUZZ_CHECK(head.keep_alive || head.minor_version == 0 || req.headers.has("Connection"));
  const std::size_t hosts = req.headers.count("Host");
  FUZZ_CHECK(hosts == 1 || (hosts == 0 && head.minor_version == 0));
  for (const auto& [name, value] : req.headers.fields()) {
    FUZZ_CHECK(is_token(name) && fuzz::inside(name, block) && fuzz::inside(value, block));
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(value.empty() || (!is_ows(value.front()) && !is_ows(value.back())));
  }
  if (parse_target(req)) {
    // The escaped form decodes back to the path.
    if (req.path != "*") FUZZ_CHECK(percent_decode(req.escaped_path()) == req.path);
    FUZZ_CHECK(fuzz::inside(req.raw_query, block));
  }
  return 0;
}
