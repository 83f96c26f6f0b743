#pragma once
// Whole-line log writer to standard error; each line starts with the local date and time.

#include <mutex>
#include <string_view>

namespace orvane {

class Logger {
 public:
  virtual ~Logger() = default;
  // Writes "YYYY/MM/DD HH:MM:SS " + text + "\n" in one piece.
  virtual void line(std::string_view text);

 private:
  std::mutex mutex_;
};

}  // namespace orvane
