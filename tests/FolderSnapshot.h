#pragma once

// What a folder holds, to show that a run changed nothing there or exactly
// what it should.
#include <juce_core/juce_core.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace mg::test
{

/** Every entry below the folder (names as the file system holds them) with
    its kind, size and a hash of its bytes; a symlink by where it points. */
inline std::map<std::string, std::string> snapshotOf (const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator (folder, error); it != fs::recursive_directory_iterator(); it.increment (error))
    {
        const auto& p = it->path();
        const auto name = p.lexically_relative (folder).native();
        if (it->is_symlink (error))
            entries[name] = "link to " + fs::read_symlink (p, error).native();
        else if (it->is_directory (error))
            entries[name] = "folder";
        else if (! it->is_regular_file (error))
            entries[name] = "special file"; // a FIFO or a device: never opened, a FIFO would block
        else
        {
            std::ifstream in (p, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            entries[name] = std::to_string (bytes.str().size()) + " bytes, " + std::to_string (std::hash<std::string> {}(bytes.str()));
        }
    }
    return entries;
}

/** A render's temporary below the folder holds audio: it is writing. */
inline bool temporaryWritten (const std::filesystem::path& folder)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator (folder, error); it != std::filesystem::recursive_directory_iterator(); it.increment (error))
        if (it->path().filename().native().rfind (".quellor-", 0) == 0 && it->is_regular_file (error) && it->file_size (error) > 0)
            return true;
    return false;
}

} // namespace mg::test
