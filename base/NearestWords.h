#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace mg
{

/** The number of single-letter insertions, deletions, substitutions and
    swaps of neighbours that turn `a` into `b`, ignoring case. */
inline int typingDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    const auto n = x.length(), m = y.length();
    std::vector<std::vector<int>> d ((size_t) n + 1, std::vector<int> ((size_t) m + 1, 0));
    for (int i = 0; i <= n; ++i)
        d[(size_t) i][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][(size_t) j] = j;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j)
        {
            const auto same = x[i - 1] == y[j - 1] ? 0 : 1;
            auto best = std::min ({ d[(size_t) i - 1][(size_t) j] + 1, d[(size_t) i][(size_t) j - 1] + 1, d[(size_t) i - 1][(size_t) j - 1] + same });
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                best = std::min (best, d[(size_t) i - 2][(size_t) j - 2] + 1);
            d[(size_t) i][(size_t) j] = best;
        }
    return d[(size_t) n][(size_t) m];
}

/** The words of `known` a user most likely meant by `typed`: those closest
    to it, if they are close enough to be a slip (a third of the word's
    letters, at least two), or that start with it or contain it; empty when
    none is near. */
inline juce::StringArray nearestWords (const juce::String& typed, const juce::StringArray& known)
{
    const auto t = typed.trim();
    juce::StringArray found;
    if (t.isEmpty())
        return found;
    const auto allowed = std::max (2, t.length() / 3);
    auto best = allowed + 1;
    for (const auto& k : known)
    {
        auto distance = typingDistance (t, k);
        if (t.length() >= 3 && k.containsIgnoreCase (t))
            distance = std::min (distance, 1);
        if (distance < best)
        {
            best = distance;
            found.clearQuick();
        }
        if (distance == best)
            found.add (k);
    }
    return found;
}

} // namespace mg
