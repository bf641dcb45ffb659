#pragma once
// The user's base folders of the XDG layout, where the Mac world's preferences, caches and
// application support live on Linux. Every answer is an absolute path without a trailing slash.
// A variable that is unset, empty or relative is ignored, as the XDG rules ask.

#include <string>

namespace xdg
{

// $HOME; else the home folder of the password entry of the real user; else "/".
std::string homeFolder();
// $XDG_CONFIG_HOME, else <home>/.config.
std::string configHome();
// $XDG_CACHE_HOME, else <home>/.cache.
std::string cacheHome();
// $XDG_DATA_HOME, else <home>/.local/share.
std::string dataHome();

// "~" and "~/…" with the home folder in place of the tilde; any other path as it is.
std::string expandTilde(const std::string& path);

} // namespace xdg
