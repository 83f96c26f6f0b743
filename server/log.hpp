#pragma once
// Whole-line log writer to standard error; each line starts with the local date and time.

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

class Logger {
 public:
  virtual ~Logger() = default;
  // Writes "YYYY/MM/DD HH:MM:SS " + text + "\n" in one piece, so lines from
  // concurrent tasks never interleave.
  virtual void line(std::string_view text);

 private:
  std::mutex mutex_;
};

// The line as written: local date and time of `when`, a blank, the text, a line feed.
std::string log_line(std::time_t when, std::string_view text);

}  // namespace orvane
