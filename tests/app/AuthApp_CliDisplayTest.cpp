// The command line's output on a terminal the test decides: progress rows
// (their bar width from the terminal's columns, the label, the percentage,
// the spinner in virtual time), lines logged above the rows, and the plain
// form where standard output is no terminal.

#include "app/AuthApp_CliDisplay.h"
#include "platform/testing/ZovTerminalFake.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string kFull = "\u2588";
const std::string kLight = "\u2591";

std::string Repeat(const std::string& cell, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += cell;
    return out;
}

std::string Bar(int filled, int width)
{
    return Repeat(kFull, filled) + Repeat(kLight, width - filled);
}

std::string Padded(const std::string& label)
{
    return label + std::string(label.size() < 25 ? 25 - label.size() : 0, ' ');
}

// A row in progress as a terminal receives it, the spinner at its first frame.
std::string Running(const std::string& label, int percent, int filled, int width)
{
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    return "  \x1b[36m\u280b\x1b[0m \x1b[1m" + Padded(label) + "\x1b[0m " +
           (percent < 100 ? "\x1b[33m" : "\x1b[32m") + Bar(filled, width) + "\x1b[0m \x1b[2m" +
           number + "\x1b[0m";
}

class CliDisplay : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        mOut = std::tmpfile();
        mErr = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(mOut);
        std::fclose(mErr);
        VirtualTimeFixture::TearDown();
    }
    AuthApp_CliDisplay Make(bool terminal, int columns)
    {
        mTerminal->SetTerminal(::fileno(mOut), terminal, columns);
        return AuthApp_CliDisplay(mOut, mErr, mTerminal);
    }
    std::string Out()
    {
        std::fflush(mOut);
        std::rewind(mOut);
        std::string text;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, mOut)) > 0;)
            text.append(buffer, got);
        return text;
    }

    std::shared_ptr<ZovTerminalFake> mTerminal = std::make_shared<ZovTerminalFake>();
    std::FILE* mOut = nullptr;
    std::FILE* mErr = nullptr;
};

// The first row hides the cursor and is drawn in place: bar cells from the
// columns (45 to 155, less 35), the percentage clamped for the drawing.
TEST_F(CliDisplay, ARowsBarFollowsTheTerminalsWidth)
{
    const struct {
        int columns;
        double percent;
        int shown;
        int filled;
        int width;
    } cases[] = {
        {100, 37, 37, 24, 65},   {100, 37.9, 37, 24, 65}, {30, 50, 50, 5, 10},
        {45, 99, 99, 9, 10},     {200, 1, 1, 1, 120},     {0, 10, 10, 4, 45},
        {100, 130, 100, 65, 65}, {100, -5, 0, 0, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.percent));
        ASSERT_EQ(::ftruncate(::fileno(mOut), 0), 0);
        std::rewind(mOut);
        AuthApp_CliDisplay display = Make(true, c.columns);
        display.UpdateRow("Alpha Synth", c.percent);
        EXPECT_EQ(Out(),
                  "\x1b[?25l\r\x1b[K" + Running("Alpha Synth", c.shown, c.filled, c.width) + "\r");
        // 130 draws as 100 but leaves the row in progress.
        ASSERT_EQ(display.Rows().size(), 1u);
        EXPECT_FALSE(display.Rows()[0].done);
        EXPECT_TRUE(display.ShowCursor());
        EXPECT_FALSE(display.ShowCursor());
    }
}

TEST_F(CliDisplay, LongLabelsAreCutAtAWholeCharacter)
{
    const struct {
        std::string label;
        std::string shown;
    } cases[] = {
        {std::string(25, 'a'), std::string(25, 'a')},
        {std::string(30, 'b'), std::string(24, 'b') + "\u2026"},
        // A two-byte character ending exactly at byte 24.
        {Repeat("\u00e9", 13), Repeat("\u00e9", 12) + "\u2026"},
        // A three-byte character across the cut: left out whole.
        {"a" + Repeat("\u20ac", 9), "a" + Repeat("\u20ac", 7) + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AuthApp_CliDisplay::RowLabel(c.label), c.shown);
    }
}

// A line logged while two rows are on screen lands above them, and both
// are drawn again below it; a later value changes its own row only.
TEST_F(CliDisplay, ALineLoggedWithRowsLandsAboveThemAndTheRowsAreRedrawn)
{
    AuthApp_CliDisplay display = Make(true, 100);
    display.UpdateRow("alpha", 10);
    display.UpdateRow("beta", 20);
    ASSERT_EQ(::ftruncate(::fileno(mOut), 0), 0);
    std::rewind(mOut);
    display.Log("Error: gamma failed");
    EXPECT_EQ(Out(), "\x1b[1A\r\x1b[JError: gamma failed\n\r\x1b[K" + Running("alpha", 10, 6, 65) +
                         "\n\r\x1b[K" + Running("beta", 20, 13, 65) + "\r");

    ASSERT_EQ(::ftruncate(::fileno(mOut), 0), 0);
    std::rewind(mOut);
    display.UpdateRow("alpha", 50);
    EXPECT_EQ(Out(), "\x1b[1A\r\x1b[K" + Running("alpha", 50, 32, 65) + "\x1b[1B\r");

    // Done: the check mark and a full bar; later values change nothing.
    ASSERT_EQ(::ftruncate(::fileno(mOut), 0), 0);
    std::rewind(mOut);
    display.CompleteRow("beta");
    display.UpdateRow("beta", 40);
    display.CompleteRow("beta");
    EXPECT_EQ(Out(), "\r\x1b[K  \x1b[32m\u2714\x1b[0m \x1b[1m" + Padded("beta") +
                         "\x1b[0m \x1b[32m" + Bar(65, 65) + "\x1b[0m \x1b[2m100%\x1b[0m\r");
    EXPECT_TRUE(display.Rows()[1].done);
    EXPECT_EQ(display.Rows()[1].percent, 20);
}

TEST_F(CliDisplay, TheSpinnerTurnsEveryTenthOfASecond)
{
    AuthApp_CliDisplay display = Make(true, 100);
    const char* frames[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                            "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};
    const struct {
        std::chrono::milliseconds advance; // before the value arrives
        int frame;
    } steps[] = {{0ms, 0},  {99ms, 0}, {1ms, 1},   {250ms, 3},
                 {49ms, 3}, {1ms, 4},  {500ms, 9}, {100ms, 0}};
    int percent = 0;
    for (const auto& step : steps) {
        AdvanceBy(step.advance);
        SCOPED_TRACE(step.frame);
        ASSERT_EQ(::ftruncate(::fileno(mOut), 0), 0);
        std::rewind(mOut);
        display.UpdateRow("alpha", ++percent);
        EXPECT_NE(Out().find(std::string("  \x1b[36m") + frames[step.frame] + "\x1b[0m "),
                  std::string::npos);
    }
}

// A redraw that would put the same text on screen is left out: the same
// percentage within one spinner frame, or right after the block was redrawn
// below a logged line; the final screen is the same.
TEST_F(CliDisplay, ARedrawOfTheSameTextIsLeftOut)
{
    AuthApp_CliDisplay display = Make(true, 100);
    const auto written = [&](const std::function<void()>& step) {
        EXPECT_EQ(::ftruncate(::fileno(mOut), 0), 0);
        std::rewind(mOut);
        step();
        return Out();
    };
    display.UpdateRow("alpha", 10);
    display.UpdateRow("beta", 20);
    const struct {
        const char* name;
        std::function<void()> step;
        bool writes;
    } steps[] = {
        {"the same value", [&] { display.UpdateRow("alpha", 10.7); }, false},
        {"a new value", [&] { display.UpdateRow("alpha", 11); }, true},
        {"the next spinner frame",
         [&] {
             AdvanceBy(100ms);
             display.UpdateRow("alpha", 11);
         },
         true},
        {"a line above the rows", [&] { display.Log("note"); }, true},
        {"the values the block shows", [&] { display.UpdateRow("beta", 20); }, false},
        {"done", [&] { display.CompleteRow("beta"); }, true},
        {"done again", [&] { display.CompleteRow("beta"); }, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(!written(s.step).empty(), s.writes);
    }
    EXPECT_EQ(display.Rows()[0].percent, 11);
    EXPECT_TRUE(display.Rows()[1].done);
}

// Standard output no terminal: no escape byte and no carriage return; a
// row is written once, when done, as plain text and a line feed.
TEST_F(CliDisplay, ElsewhereThanOnATerminalRowsArePlainLinesWhenDone)
{
    AuthApp_CliDisplay display = Make(false, 0);
    display.UpdateRow("alpha", 10);
    display.UpdateRow("beta", 20);
    display.Log("Error: gamma failed");
    display.CompleteRow("alpha");
    display.CompleteRow("alpha");
    display.UpdateRow("alpha", 30);
    EXPECT_FALSE(display.ShowCursor());
    EXPECT_EQ(Out(),
              "Error: gamma failed\n  \u2714 " + Padded("alpha") + " " + Bar(45, 45) + " 100%\n");
}

} // namespace
