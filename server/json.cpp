/*
 * Builds JSON text by appending to one string. An object collects its members in call order and
 * sorts them only when str() writes it out; names and string values both go through
 * append_json_string(), so the same escaping applies to each.
 */
#include "json.hpp"

#include <algorithm>
#include <cstdint>

#include "syntax.hpp"

namespace orvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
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
    const Utf8Step step = decode_utf8(text.substr(i));
    if (step.length) {
      // U+2028 and U+2029 end a line in older JavaScript string literals.
      if (step.code_point == 0x2028 || step.code_point == 0x2029)
        append_u_escape(out, step.code_point);
      else
        out.append(text.substr(i, step.length));
      i += step.length;
    } else {
      // These three bytes are U+FFFD, the replacement character, in UTF-8. The decoder says how
      // many bad bytes it stands for, and the scan resumes after them.
      out += "\xEF\xBF\xBD";
      i += step.invalid;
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
  // Sorting pointers leaves the members unmoved and uncopied, so str() can be const and called
  // again. Because the sort is stable, members with equal names are all written, in the order they
  // were added.
  for (const auto& m : members_) order.push_back(&m);
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* m : order) {
    // Only the opening brace is there before the first member, so a length above 1 means a comma
    // is due.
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
