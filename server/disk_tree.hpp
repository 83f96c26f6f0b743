#pragma once
// A FileTree over a folder on disk. Every open goes to the disk afresh, so files
// may change while the server runs; nothing outside the folder is ever opened.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "file_tree.hpp"

namespace orvane {

// True for a reserved Windows device name, also with an extension or trailing
// blanks ("NUL", "com1.txt", "CON ", "LPT\u00B9"), compared without regard to case.
bool is_reserved_device_name(std::string_view component);

// True when one "/"-separated component of a name could be read by some host as
// something other than a plain relative name: it holds a backslash, a drive or
// stream separator ":", a NUL byte, ends in a dot or a blank (which Windows
// drops), or is a reserved device name.
bool is_unsafe_component(std::string_view component);
bool is_unsafe_name(std::string_view slash_path);

FsError fs_error_from(std::error_code ec);

// `root` is the folder; a relative root is resolved against the working
// directory at each open. A symbolic link is followed only when its target
// stays inside the folder; one that leads out counts as absent and is not listed.
std::shared_ptr<const FileTree> make_disk_tree(std::string root);

}  // namespace orvane
