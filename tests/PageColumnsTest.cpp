// The parameter table's columns for the page, checked against its ranges.
#include "dsp/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST (PageColumns, AgreeWithTheRanges)
{
    for (const auto& p : mg::parameterTable)
    {
        SCOPED_TRACE (std::string (p.id));

        // Binds name one parameter each, so the page's events find their parameter.
        EXPECT_EQ (mg::findParameterByBind (p.bind), &p);
        EXPECT_EQ (mg::findParameter (p.id), &p);

        switch (p.kind)
        {
            case mg::PK::floating:
            {
                // The page's decimals show one step exactly, and no more digits than that.
                const auto scale = std::pow (10.0, p.decimals);
                EXPECT_NEAR (p.step * scale, std::round (p.step * scale), 1e-4);
                if (p.decimals > 0)
                {
                    EXPECT_GT (std::abs (p.step * scale / 10.0 - std::round (p.step * scale / 10.0)), 1e-4);
                }
                EXPECT_EQ (p.choiceCount(), 0);
                break;
            }
            case mg::PK::boolean:
                EXPECT_EQ (p.choiceCount(), 0);
                break;
            case mg::PK::choice:
                // Choice ranges run over the labels, index 0 first.
                EXPECT_EQ (p.start, 0.0f);
                EXPECT_EQ (p.end, (float) (p.choiceCount() - 1));
                EXPECT_GE (p.choiceCount(), 2);
                break;
        }
    }
}
