#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace mg::test
{

/** Changes one environment variable of this process (and of the programs it
    starts) for as long as it lives, and puts back what was there before, set
    or not, when it goes: also when a failed ASSERT leaves the test early,
    which a restore at the end of the test would miss, leaving the next tests
    with a home or settings folder that is gone. */
class ScopedEnv
{
public:
    /** Sets the variable to value; with no value, removes it. */
    ScopedEnv (std::string variableName, const std::optional<std::string>& value)
        : name (std::move (variableName))
    {
        if (const auto* old = std::getenv (name.c_str()))
            previous = std::string (old);
        set (value);
    }

    ~ScopedEnv() { set (previous); }

    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

    /** Changes the variable again; the value from before this object is still the one put back. */
    void set (const std::optional<std::string>& value) const
    {
        if (value.has_value())
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

private:
    const std::string name;
    std::optional<std::string> previous;
};

} // namespace mg::test
