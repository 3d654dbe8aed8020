#pragma once

#include "plugin/QuellorProcessor.h"

/** Reading and setting a processor's parameters in their own units, for tests. */
namespace testparams
{

/** Sets a parameter the way a host's automation does (snapped and clamped). */
inline void set (mg::QuellorProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** The parameter's raw value: its unit value, a bool as 0/1, a choice as its index. */
inline float raw (mg::QuellorProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

} // namespace testparams
