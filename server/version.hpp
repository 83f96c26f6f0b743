#pragma once

namespace orvane {

// The release version; the update client, the service worker's cache name and
// the shipped release feed carry the same text and change with it.
inline constexpr const char* kInstalledVersion = "2.5.0";
inline constexpr const char* kProductName = "Orvane Notepad";

}  // namespace orvane
