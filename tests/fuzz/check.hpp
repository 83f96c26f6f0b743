#pragma once
// What every fuzz target uses: a check that stops the run with the broken
// property named, and a view of the input as text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace orvane::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when every byte of `s` lies inside `outer`.
inline bool inside(std::string_view s, std::string_view outer) {
  return s.empty() || (s.data() >= outer.data() && s.data() + s.size() <= outer.data() + outer.size());
}

}  // namespace orvane::fuzz
