#pragma once
// The encoder behind the two JSON replies: compact, members in ascending byte
// order of their names, HTML-significant characters and the two JavaScript line
// terminators escaped, invalid UTF-8 replaced, one line feed at the end.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

// Appends `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

class JsonObject {
 public:
  JsonObject& add(std::string name, bool value);
  JsonObject& add(std::string name, std::string value);
  JsonObject& add(std::string name, const char* value) { return add(std::move(name), std::string(value)); }

  // The object followed by one line feed.
  std::string str() const;

 private:
  std::vector<std::pair<std::string, std::variant<bool, std::string>>> members_;
};

}  // namespace orvane
