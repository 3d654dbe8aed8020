#pragma once

#include "tools/NativePath.h"
#include "tools/RenderError.h"

#include <filesystem>

namespace mg::render
{

/** An album's output folder that a run makes before anything is written, so
    that its outputs can be checked there, and takes away again while it is
    still empty unless the run keeps it: a failed run leaves no new folder. */
class AlbumFolder
{
public:
    /** Makes the folder when it is not there (`parents`: its missing parents
        too, which stay); nothing when it is. */
    Failure make (const Path& where, bool parents = false)
    {
        std::error_code error;
        if (std::filesystem::exists (where, error))
            return {};
        if (! (parents ? std::filesystem::create_directories (where, error) : std::filesystem::create_directory (where, error)))
            return RenderError { RenderError::Code::output, "cannot create the album folder '" + shown (where) + "': " + juce::String (error.message()) };
        folder = where;
        return {};
    }

    /** The run has put something in it: it stays. */
    void keep() noexcept { folder.clear(); }

    ~AlbumFolder()
    {
        std::error_code ignored;
        if (! folder.empty())
            std::filesystem::remove (folder, ignored); // only while empty
    }

private:
    Path folder; // made by this run and not kept yet
};

} // namespace mg::render
