#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace mg::render
{

/** Why a run of the renderer stopped: a code a script can act on and the
    one-line message for a person. */
struct RenderError
{
    enum class Code
    {
        input,     // an input file or preset that cannot be read or processed
        output,    // an output that cannot be written where it was asked (checked before any reading)
        assist,    // ASSIST found nothing to propose (too little programme)
        cancelled, // a signal (Ctrl+C, a closed terminal or pipe, a job ending) stopped the run
        write      // writing failed part-way (a full disk, a file-size limit)
    };

    Code code;
    juce::String message;

    /** The code as --json writes it. */
    const char* word() const noexcept
    {
        switch (code)
        {
            case Code::input: return "input";
            case Code::output: return "output";
            case Code::assist: return "assist";
            case Code::cancelled: return "cancelled";
            case Code::write: return "write";
        }
        return "input";
    }

    static RenderError cancel() { return { Code::cancelled, "cancelled" }; }
};

/** A step's outcome: nothing when it succeeded. */
using Failure = std::optional<RenderError>;

} // namespace mg::render
