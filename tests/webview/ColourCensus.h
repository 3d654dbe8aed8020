#pragma once

#include "../ProcessRunner.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

namespace mg::test
{

/** What a screenshot holds, by the colours the page is made of. */
struct ColourCensus
{
    double dark = 0;  // the page's surfaces: near-black greys
    double pink = 0;  // the accents around #D4537E
    double light = 0; // text and scale marks

    explicit ColourCensus (const juce::Image& image)
    {
        const auto w = image.getWidth(), h = image.getHeight();
        if (w == 0 || h == 0)
            return;
        double nDark = 0, nPink = 0, nLight = 0;
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
                if (std::max ({ r, g, b }) < 0x48 && std::abs (r - g) < 16 && std::abs (g - b) < 16)
                    ++nDark;
                if (r > 0xa0 && r - g > 70 && b - g > 15 && r - b > 40)
                    ++nPink;
                if (std::min ({ r, g, b }) > 0xb0)
                    ++nLight;
            }
        }
        const auto n = (double) w * h;
        dark = nDark / n;
        pink = nPink / n;
        light = nLight / n;
    }
};

/** The census of what an X window shows on screen now, children included;
    an empty census when no screenshot could be taken. */
inline ColourCensus censusOfWindow (const juce::String& windowId)
{
    const juce::TemporaryFile shot (".png");
    if (! run (juce::StringArray { "import", "-window", windowId, "png:" + shot.getFile().getFullPathName() }, 15000).succeeded())
        return ColourCensus { juce::Image() };
    return ColourCensus { juce::ImageFileFormat::loadFrom (shot.getFile()) };
}

} // namespace mg::test
