/*
 * Checks the progress line as plain text, then the bar that draws it on a stream. The bar is told
 * the amount done on each step and must redraw only on a new percentage, or stay silent when
 * disabled.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vektool {

namespace {

TEST(FormatProgressLineTest, ShowsBarPercentAndAmounts) {
    EXPECT_EQ(FormatProgressLine(0, 2048), "Exporting [------------------------------]   0%  0 bytes of 2.0 KiB");
    EXPECT_EQ(FormatProgressLine(1024, 2048), "Exporting [###############---------------]  50%  1.0 KiB of 2.0 KiB");
    EXPECT_EQ(FormatProgressLine(2048, 2048), "Exporting [##############################] 100%  2.0 KiB of 2.0 KiB");
}

TEST(ProgressBarTest, RedrawsOnlyWhenThePercentageChangesAndEndsTheLine) {
    std::ostringstream out;
    {
        // Finish is not called here, so the closing newline must come from the last update or the
        // bar's destruction.
        ProgressBar bar(out, true);
        for (uint64_t done = 0; done <= 1000; ++done)
            bar.Update(done, 1000);
    }
    const std::string text = out.str();
    size_t redraws = 0;
    for (char c : text)
        redraws += c == '\r';
    // 1001 updates cover 0 to 100 percent, which is 101 different values.
    EXPECT_EQ(redraws, 101u);
    EXPECT_EQ(text.back(), '\n');
}

TEST(ProgressBarTest, DisabledBarPrintsNothing) {
    std::ostringstream out;
    {
        ProgressBar bar(out, false);
        bar.Update(5, 10);
        bar.Finish();
    }
    EXPECT_EQ(out.str(), "");
}

}  // namespace

}  // namespace vektool
