#include "json.hpp"

#include <algorithm>
#include <cstdint>

namespace orvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one;
// `consumed` gets the length of the maximal subpart to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& consumed, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const unsigned char c = b(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  consumed = k;
  return k == len ? len : 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': append_u_escape(out, c); break;
        default:
          if (c < 0x20)
            append_u_escape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    std::uint32_t cp = 0;
    if (const std::size_t len = utf8_sequence(text, i, consumed, cp)) {
      // U+2028 and U+2029 end a line in older JavaScript string literals.
      if (cp == 0x2028 || cp == 0x2029)
        append_u_escape(out, cp);
      else
        out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += consumed;
    }
  }
  out += '"';
}

JsonObject& JsonObject::add(std::string name, bool value) {
  members_.emplace_back(std::move(name), value);
  return *this;
}

JsonObject& JsonObject::add(std::string name, std::string value) {
  members_.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string JsonObject::str() const {
  std::vector<const std::pair<std::string, std::variant<bool, std::string>>*> order;
  order.reserve(members_.size());
  for (const auto& m : members_) order.push_back(&m);
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* m : order) {
    if (out.size() > 1) out += ',';
    append_json_string(out, m->first);
    out += ':';
    if (const bool* b = std::get_if<bool>(&m->second))
      out += *b ? "true" : "false";
    else
      append_json_string(out, std::get<std::string>(m->second));
  }
  out += "}\n";
  return out;
}

}  // namespace orvane
