/*
 * Prints log lines, prompts and a block of progress rows that stays at the bottom of a terminal.
 * UpdateRow and CompleteRow find or add a row by its label and redraw just that one, while Log
 * moves the whole block down under the new line. All of this relies on the cursor resting at the
 * first column of the last row between calls. Where output is not a terminal, rows are not
 * animated and each is written once, when complete. The mutex guards the rows and the cursor flag.
 */
#include "app/AuthApp_CliDisplay.h"

#include "foundation/ZovStringUtils.h"
#include "platform/ZovTerminal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLabelWidth = 25;
// One less than the label width, leaving a column for the ellipsis.
constexpr size_t kLabelCut = 24;
constexpr const char* kFilled = "\u2588";
constexpr const char* kEmpty = "\u2591";
constexpr const char* kEllipsis = "\u2026";
constexpr const char* kSpinner[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                    "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

using ZovStringUtils::Format;

} // namespace

AuthApp_CliDisplay::AuthApp_CliDisplay(std::FILE* out, std::FILE* err,
                                       std::shared_ptr<ZovTerminal> terminal)
    : mOut(out), mErr(err), mTerminalLayer(std::move(terminal))
{
    mTerminal = mTerminalLayer && mTerminalLayer->IsTerminal(::fileno(mOut));
    // An empty NO_COLOR counts as unset. It removes colours only; cursor movement depends on
    // mTerminal.
    const char* noColor = std::getenv("NO_COLOR");
    mStyled = mTerminal && !(noColor && *noColor);
}

const char* AuthApp_CliDisplay::Seq(Style style) const
{
    // Empty strings let callers use one format for styled and plain output.
    if (!mStyled)
        return "";
    switch (style) {
    case Style::eBold:
        return "\x1b[1m";
    case Style::eDim:
        return "\x1b[2m";
    case Style::eRed:
        return "\x1b[31m";
    case Style::eGreen:
        return "\x1b[32m";
    case Style::eYellow:
        return "\x1b[33m";
    case Style::eCyan:
        return "\x1b[36m";
    case Style::eReset:
        return "\x1b[0m";
    }
    return "";
}

void AuthApp_CliDisplay::Write(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), mOut);
}

void AuthApp_CliDisplay::Flush()
{
    std::fflush(mOut);
}

void AuthApp_CliDisplay::Log(const std::string& line)
{
    std::lock_guard lock(mMutex);
    if (mRows.empty() || !mTerminal) {
        Write(line + "\n");
        Flush();
        return;
    }
    // Up to the first row, clear to the end of the screen, the line, then
    // the whole block again below it.
    if (mRows.size() > 1)
        Write(Format("\x1b[%zuA", mRows.size() - 1));
    Write("\r\x1b[J" + line + "\n");
    for (size_t i = 0; i < mRows.size(); ++i) {
        // The first row reuses the line the cursor is on; each later one first moves down a line.
        Write(i == 0 ? "\r\x1b[K" : "\n\r\x1b[K");
        // A row completed without any progress report still holds -1, hence the lower bound.
        RenderProgressRow(mRows[i], std::max(mRows[i].percent, 0));
    }
    Write("\r");
    Flush();
}

void AuthApp_CliDisplay::Warn(const std::string& line)
{
    std::fputs((line + "\n").c_str(), mErr);
    std::fflush(mErr);
}

// Adds no newline and flushes, so the question is visible before the read blocks.
void AuthApp_CliDisplay::Prompt(const std::string& text)
{
    std::fputs(text.c_str(), mErr);
    std::fflush(mErr);
}

void AuthApp_CliDisplay::Banner(const std::string& text)
{
    Write(text);
    Flush();
}

// Returns true only if the cursor was hidden and has now been shown.
bool AuthApp_CliDisplay::ShowCursor()
{
    std::lock_guard lock(mMutex);
    if (!mCursorHidden)
        return false;
    Write("\x1b[?25h");
    Flush();
    mCursorHidden = false;
    return true;
}

std::vector<AuthApp_CliDisplay::ProgressRow> AuthApp_CliDisplay::Rows() const
{
    std::lock_guard lock(mMutex);
    return mRows;
}

void AuthApp_CliDisplay::UpdateRow(const std::string& label, double percent)
{
    std::lock_guard lock(mMutex);
    const size_t index = FindOrAddProgressRow(label);
    ProgressRow& row = mRows[index];
    // A late report cannot reopen a finished row.
    if (row.done)
        return;
    // NaN becomes 0, and the wide clamp keeps the conversion to an integer defined. Fractions are
    // cut: 42.9 gives 42. Formatting later limits the value to 0 to 100.
    row.percent = std::isnan(percent) ? 0 : static_cast<int32_t>(std::clamp(percent, -1e9, 1e9));
    // Elsewhere than on a terminal a row is written once, when it is done.
    if (mTerminal)
        RedrawProgressRow(index, row.percent);
}

void AuthApp_CliDisplay::CompleteRow(const std::string& label)
{
    std::lock_guard lock(mMutex);
    const size_t index = FindOrAddProgressRow(label);
    ProgressRow& row = mRows[index];
    if (row.done)
        return;
    // Set before drawing, because the formatting picks the finished look from it.
    row.done = true;
    if (mTerminal) {
        RedrawProgressRow(index, 100);
        return;
    }
    RenderProgressRow(row, 100);
    Write("\n");
    Flush();
}

// The caller must hold the mutex. Equal labels share one row. On a terminal the first row hides
// the cursor, and later ones open a new line below the block.
size_t AuthApp_CliDisplay::FindOrAddProgressRow(const std::string& label)
{
    for (size_t i = 0; i < mRows.size(); ++i)
        if (mRows[i].label == label)
            return i;
    if (mTerminal) {
        if (!mCursorHidden) {
            Write("\x1b[?25l");
            Flush();
            mCursorHidden = true;
        }
        if (!mRows.empty())
            Write("\n");
    }
    mRows.push_back({label, false, -1});
    return mRows.size() - 1;
}

void AuthApp_CliDisplay::RedrawProgressRow(size_t index, int32_t percent)
{
    ProgressRow& row = mRows[index];
    std::string text = FormatProgressRow(row, percent);
    // Skips identical text to avoid flicker; the spinner frame is part of the text, so it still
    // advances.
    if (text == row.shown)
        return;
    // For the first of three rows this is 2: up two lines, rewrite, and down two again.
    const size_t below = mRows.size() - 1 - index;
    if (below > 0) {
        Write(Format("\x1b[%zuA\r\x1b[K", below));
        Write(text);
        Write(Format("\x1b[%zuB", below));
    } else {
        Write("\r\x1b[K");
        Write(text);
    }
    row.shown = std::move(text);
    Write("\r");
    Flush();
}

// The 35 columns are the rest of the row: indent 2, symbol 1, label 25, percentage 4 and three
// blanks. At 80 columns the bar gets 45; at 155 or more it stays at 120.
int AuthApp_CliDisplay::BarWidth(int columns)
{
    if (columns <= 0)
        return 45;
    return std::min(std::max(columns, 45), 155) - 35;
}

std::string AuthApp_CliDisplay::RowLabel(const std::string& label)
{
    if (label.size() <= static_cast<size_t>(kLabelWidth))
        return label;
    // Lengths are bytes. If a two-byte character starts at byte 23, the cut moves from 24 to 23.
    size_t cut = kLabelCut;
    // Back to the start of the character that the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
        --cut;
    return label.substr(0, cut) + kEllipsis;
}

void AuthApp_CliDisplay::RenderProgressRow(ProgressRow& row, int32_t percent)
{
    row.shown = FormatProgressRow(row, percent);
    Write(row.shown);
}

std::string AuthApp_CliDisplay::FormatProgressRow(const ProgressRow& row, int32_t percent)
{
    // The width is asked for each time, so a resized terminal takes effect at the next drawing.
    const int width = BarWidth(mTerminal ? mTerminalLayer->GetColumns(::fileno(mOut)) : 0);
    percent = std::clamp(percent, 0, 100);
    // Integer division rounds down: at width 45, 99 percent fills 44 cells, so an unfinished row
    // looks full only at 100.
    const int filled = row.done ? width : width * percent / 100;
    std::string bar;
    for (int i = 0; i < width; ++i)
        bar += i < filled ? kFilled : kEmpty;
    const std::string label = RowLabel(row.label);
    if (row.done)
        return Format("  %s\u2714%s %s%-*s%s %s%s%s %s100%%%s", Seq(Style::eGreen),
                      Seq(Style::eReset), Seq(Style::eBold), kLabelWidth, label.c_str(),
                      Seq(Style::eReset), Seq(Style::eGreen), bar.c_str(), Seq(Style::eReset),
                      Seq(Style::eDim), Seq(Style::eReset));
    const ZovClock::TimePoint now = ZovClock::Now();
    // One start time serves all rows, which keeps their spinners in step.
    if (!mSpinnerStart)
        mSpinnerStart = now;
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *mSpinnerStart).count() / 100;
    // After 1230 ms there are 12 tenths, so frame 2 is shown; a full turn takes one second.
    const char* frame = kSpinner[static_cast<size_t>(tenths % 10)];
    return Format("  %s%s%s %s%-*s%s %s%s%s %s%3d%%%s", Seq(Style::eCyan), frame,
                  Seq(Style::eReset), Seq(Style::eBold), kLabelWidth, label.c_str(),
                  Seq(Style::eReset), Seq(percent < 100 ? Style::eYellow : Style::eGreen),
                  bar.c_str(), Seq(Style::eReset), Seq(Style::eDim), percent, Seq(Style::eReset));
}
