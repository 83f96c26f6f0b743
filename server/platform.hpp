#pragma once
// The few operating-system services the server needs beyond sockets.

#include <ctime>
#include <string>
#include <string_view>

namespace orvane {

// Hands `url` to the user's default browser through the system's launcher and
// returns at once without waiting for it. False, with the reason in `error`,
// when the launcher process cannot be started.
bool open_browser(const std::string& url, std::string& error);

// Writes all bytes to standard error with as few system calls as possible.
void write_stderr(std::string_view bytes);

// Broken-down local time.
std::tm local_time(std::time_t t);

// Raises the process's soft limit of open descriptors to its hard limit, so
// the server meets the limit as late as the system allows. Nothing where the
// limit does not bound sockets.
void raise_open_file_limit();

}  // namespace orvane
