// Replays stored inputs through the fuzz targets without libFuzzer, so every
// corpus and every regression input runs as an ordinary test.
// Usage: fuzz-replay TARGET DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
// The target sources all define LLVMFuzzerTestOneInput, which would clash in one program, so this
// one links against a separate C name for each target.
int fuzz_flags(const std::uint8_t*, std::size_t);
int fuzz_request_head(const std::uint8_t*, std::size_t);
int fuzz_target_path(const std::uint8_t*, std::size_t);
int fuzz_ranges(const std::uint8_t*, std::size_t);
int fuzz_conditional(const std::uint8_t*, std::size_t);
int fuzz_sniff(const std::uint8_t*, std::size_t);
int fuzz_manifest(const std::uint8_t*, std::size_t);
int fuzz_request(const std::uint8_t*, std::size_t);
}

namespace {

struct Target {
  std::string_view name;
  int (*run)(const std::uint8_t*, std::size_t);
};

// A new target needs a declaration above and a row here; the first argument must equal `name`
// exactly.
constexpr Target kTargets[] = {
    {"flags", fuzz_flags},         {"request_head", fuzz_request_head}, {"target_path", fuzz_target_path},
    {"ranges", fuzz_ranges},       {"conditional", fuzz_conditional},   {"sniff", fuzz_sniff},
    {"manifest", fuzz_manifest},   {"request", fuzz_request},
};

}  // namespace

// Returns 2 for a usage error or an unknown target and 1 for a folder without inputs. A broken
// property never comes back as a return code, because FUZZ_CHECK aborts the whole process.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET DIR...\n", argv[0]);
    return 2;
  }
  const Target* target = nullptr;
  for (const Target& t : kTargets)
    if (t.name == argv[1]) target = &t;
  if (!target) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  std::size_t inputs = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // An empty corpus is a failure, or a wrong path would pass without checking anything. Only
    // regular files directly in the folder count; subfolders are not entered.
    if (files.empty()) {
      std::fprintf(stderr, "%s holds no inputs\n", argv[i]);
      return 1;
    }
    // The directory iterator gives no fixed order; sorting makes each run replay the inputs in the
    // same sequence.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Named first, so a failing input is known even when the target aborts.
      std::fprintf(stderr, "%s\n", f.string().c_str());
      target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], inputs);
  return 0;
}
