// Range field values against a file size taken from the first eight bytes.
#include <cstring>
#include <vector>

#include "check.hpp"
#include "file_server.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t file_size = 0;
  if (size >= 8) {
    std::memcpy(&file_size, data, 8);
    data += 8;
    size -= 8;
  }
  // Small sizes most of the time, so ranges meet the end of the file.
  if (file_size & 1) file_size = (file_size >> 1) % 4096;
  std::vector<ByteRange> out;
  switch (parse_range(fuzz::text(data, size), file_size, out)) {
    case RangeResult::ok:
      FUZZ_CHECK(!out.empty());
      for (const ByteRange& r : out) FUZZ_CHECK(r.length > 0 && r.start < file_size && r.length <= file_size - r.start);
      break;
    case RangeResult::ignore:
    case RangeResult::invalid:
    case RangeResult::no_overlap:
      FUZZ_CHECK(out.empty());
      break;
  }
  return 0;
}
