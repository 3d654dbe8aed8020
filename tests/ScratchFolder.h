#pragma once

// A folder of a test's own under the system's temporary folder, removed with
// everything in it when the test ends, and a file's bytes.
#include <juce_core/juce_core.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mg::test
{

struct ScratchFolder
{
    juce::TemporaryFile temp;
    std::filesystem::path root { temp.getFile().getFullPathName().toStdString() };
    ScratchFolder() { std::filesystem::create_directories (root); }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }
    std::filesystem::path operator/ (const std::string& name) const { return root / name; }
};

inline std::string bytesOf (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

} // namespace mg::test
