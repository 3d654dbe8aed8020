#pragma once

#include "base/UntrustedText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <optional>

/** The saved state's text, apart from the parameters it is applied to: the
    binary wrapper (magic 0x21324356, length, XML text, a zero byte) and the
    checks a blob from a host or a file passes before it is applied. */
namespace mg
{

struct StateText
{
    /** What a state may hold: a root with a few dozen flat entries. */
    static constexpr untrusted::XmlLimits limits { 64u << 10, 4, 1024, 8 };

    /** The XML of a blob, or nullptr (with the reason, when asked) when the blob
    is not a state or its text is over the limits above or is not XML. */
    static std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes, juce::String* whyNot = nullptr);

    /** The parameter's current value, or nothing when the id names no parameter. */
    using CurrentValue = std::function<std::optional<double> (const juce::String& id)>;

    /** The number a value text begins with, as a decimal number (leading white
    space and a sign allowed; text that does not begin with a number reads as
    0), or nothing when that number is not finite (nan, inf, infinity,
    1e999, in any case) or its
    exponent has more than 6 digits. Independent of the C locale. */
    static std::optional<double> readValue (const juce::String& text);

    /** Gives every entry that names a parameter its value as a number: the
    value read by readValue, or the parameter's current value when there is
    none, so such an entry leaves the parameter as it is. */
    static void settleValues (juce::ValueTree& tree, const CurrentValue& current);
};

} // namespace mg
