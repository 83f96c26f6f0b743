// HTTP dates and the conditional header fields. The input is up to six
// lines: a date, then If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since and If-Range (an empty line leaves a field out).
#include <array>
#include <chrono>
#include <string>

#include "check.hpp"
#include "file_server.hpp"
#include "syntax.hpp"

using namespace orvane;
using namespace std::chrono;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);
  std::array<std::string_view, 6> lines{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size() && start <= in.size(); ++i) {
    const std::size_t lf = std::min(in.find('\n', start), in.size());
    lines[i] = in.substr(start, lf - start);
    start = lf + 1;
  }
  const auto now = sys_days{2026y / 11 / 5};
  // A date that parses formats back to a text that parses to the same time.
  if (const auto t = parse_http_date(lines[0], now)) {
    const std::string again = format_http_date(*t);
    FUZZ_CHECK(parse_http_date(again, now) == t);
  }

  static constexpr std::array<std::string_view, 5> kFields = {"If-Match", "If-None-Match", "If-Modified-Since",
                                                              "If-Unmodified-Since", "If-Range"};
  for (const char* method : {"GET", "HEAD", "POST"}) {
    Request req;
    req.method = method;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!lines[i + 1].empty()) req.headers.add(kFields[i], lines[i + 1]);
    const auto modified = floor<seconds>(sys_days{2024y / 3 / 1} + 12h);
    for (auto m : {std::optional<sys_seconds>{}, std::optional<sys_seconds>{modified}}) {
      const Precondition p = evaluate_preconditions(req, m);
      // Only GET and HEAD are ever told "not modified".
      if (p == Precondition::not_modified) FUZZ_CHECK(req.method != "POST");
      // Without a time and without If-Match or If-None-Match nothing applies.
      if (!m && !req.headers.has("If-Match") && !req.headers.has("If-None-Match")) FUZZ_CHECK(p == Precondition::none);
    }
  }
  return 0;
}
