/*
 * Builds each timestamped log line in full, then writes it to standard error under the logger's
 * mutex.
 */
#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform.hpp"

namespace orvane {

std::string log_line(std::time_t when, std::string_view text) {
  std::tm tm = local_time(when);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line;
  // 20 is the stamp with its trailing blank (10 + 1 + 8 + 1); the last 1 is the line feed.
  line.reserve(20 + text.size() + 1);
  line += stamp;
  line += text;
  line += '\n';
  return line;
}

void Logger::line(std::string_view text) {
  // Stamped before the lock is taken, so concurrent lines may come out slightly out of time order.
  std::string whole = log_line(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), text);
  std::lock_guard<std::mutex> lock(mutex_);
  write_stderr(whole);
}

}  // namespace orvane
