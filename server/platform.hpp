#pragma once
// The few operating-system services the server needs beyond sockets. Text
// crosses this edge as UTF-8 in both directions.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The program's arguments, argument zero first, as UTF-8. On Windows they are
// read from the UTF-16 command line, so no character is lost to the ANSI code
// page; elsewhere they are `argv` unchanged.
std::vector<std::string> command_line(int argc, char** argv);

// An environment variable's value as UTF-8 (read as UTF-16 on Windows);
// nothing when it is unset.
std::optional<std::string> environment(const char* name);

// Hands `url` to the user's default browser through the system's launcher and
// returns at once without waiting for it. False, with the reason in `error`,
// when the launcher process cannot be started.
bool open_browser(const std::string& url, std::string& error);

// Writes all bytes to standard error with as few system calls as possible. On
// a Windows console the UTF-8 text is shown as such whatever the console's
// code page; redirected output receives the UTF-8 bytes unchanged.
void write_stderr(std::string_view bytes);

// Broken-down local time.
std::tm local_time(std::time_t t);

// Raises the process's soft limit of open descriptors to its hard limit, so
// the server meets the limit as late as the system allows. Nothing where the
// limit does not bound sockets.
void raise_open_file_limit();

// An anonymous file in memory holding a copy of the bytes, from which the
// kernel can send to a socket without copying them from the process first;
// -1 where the system has no such file or it cannot be made.
int memory_file(const char* data, std::size_t size);
void close_memory_file(int fd);

// Gives memory the process has freed back to the system; the C library may
// otherwise keep the peak of a burst of large allocations for the whole run.
void release_free_memory();

// Has large blocks (read buffers grown for big request heads) come straight
// from the system and go straight back when freed, so the memory a crowd of
// large heads takes is given back as each connection ends, not at some later
// moment. Called once at start-up.
void return_large_blocks_at_once();

}  // namespace orvane
