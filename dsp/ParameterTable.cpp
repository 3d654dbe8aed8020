/*
 * Finds a parameter table entry by host identifier or page bind with a linear scan, returning the
 * first match or nullptr.
 */
#include "dsp/ParameterTable.h"

namespace mg
{

const ParameterInfo* findParameter (std::string_view id) noexcept
{
    for (const auto& p : parameterTable)
        if (p.id == id)
            return &p;
    return nullptr;
}

const ParameterInfo* findParameterByBind (std::string_view bind) noexcept
{
    for (const auto& p : parameterTable)
        if (p.bind == bind)
            return &p;
    return nullptr;
}

} // namespace mg
