// The command line: arguments separated by NUL bytes.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "check.hpp"
#include "flags.hpp"
#include "syntax.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= in.size() && args.size() < 64;) {
    const std::size_t nul = std::min(in.find('\0', start), in.size());
    args.emplace_back(in.substr(start, nul - start));
    start = nul + 1;
  }
  const FlagParse r = parse_flags("orvane-notepad", args);
  if (r.run) {
    FUZZ_CHECK(r.output.empty() && r.exit_code == 0);
  } else {
    FUZZ_CHECK(r.exit_code == 0 || r.exit_code == 2);
    const std::string usage = usage_text("orvane-notepad");
    FUZZ_CHECK(r.output.size() >= usage.size() && r.output.compare(r.output.size() - usage.size(), usage.size(), usage) == 0);
    // A message is one of the known lines before the usage text (a name is
    // quoted back as written, so it may hold line feeds of its own).
    if (r.exit_code == 2) {
      static constexpr std::string_view kStarts[] = {"flag provided but not defined: -", "invalid value \"",
                                                     "invalid boolean value \"", "flag needs an argument: -",
                                                     "bad flag syntax: "};
      FUZZ_CHECK(r.output.size() > usage.size() && r.output[r.output.size() - usage.size() - 1] == '\n');
      FUZZ_CHECK(std::any_of(std::begin(kStarts), std::end(kStarts), [&](std::string_view p) { return r.output.starts_with(p); }));
    } else {
      FUZZ_CHECK(r.output == usage);
    }
  }

  // Quoting gives well-formed UTF-8 in double quotes, whatever the bytes.
  const std::string q = quote(in);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  for (std::size_t i = 0; i < q.size();) {
    const Utf8Step step = decode_utf8(std::string_view(q).substr(i));
    FUZZ_CHECK(step.length > 0);
    FUZZ_CHECK(step.code_point >= 0x20 && step.code_point != 0x7F);
    i += step.length;
  }

  // A number that parses prints back to itself.
  long long v = 0;
  if (parse_int64(in, v) == IntParse::ok) {
    long long again = 0;
    FUZZ_CHECK(parse_int64(std::to_string(v), again) == IntParse::ok && again == v);
  }
  bool b = false;
  if (parse_bool(in, b)) FUZZ_CHECK(in.size() <= 5);
  return 0;
}
