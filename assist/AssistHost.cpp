/*
 * Builds a search Input from the host's current settings, turning its intensity and target choice
 * indices into decibel and LUFS values.
 */
#include "assist/AssistHost.h"

namespace mg::quellor::assist
{

Input inputFrom (const AssistHost& host, double sampleRate)
{
    Input input;
    input.sampleRate = sampleRate;
    input.intensityDb = intensityDbAt (host.assistIntensityChoice());
    input.targetLufs = targetLufsAt (host.assistTargetChoice());
    input.params = host.assistSettings();
    return input;
}

} // namespace mg::quellor::assist
