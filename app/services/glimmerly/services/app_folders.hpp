#pragma once
// Where the application finds its files: the per-user data folder and the executable's folder.
#include <filesystem>
#include <string>

namespace glimmerly {

// The per-user folder for application data: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Never the filesystem root: when neither variable helps, writes
// "Failed to retrieve Local AppData directory path." to standard error and returns an empty path.
std::filesystem::path getLocalAppDataFolder();

// The folder of the running executable (from /proc/self/exe); empty when it cannot be read.
std::string getExecutableDirectory();

// The text before the last '/' or '\' of a path; the whole path when it has neither.
std::string directoryOf(const std::string& path);

} // namespace glimmerly
