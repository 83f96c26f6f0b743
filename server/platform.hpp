#pragma once
// The few operating-system services the server needs beyond sockets.

#include <cstddef>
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
