#pragma once
// What the command line writes: result lines on standard output (CliLog),
// prompts and sign-in warnings on standard error (CliWarn), and a block of
// progress rows at the bottom of a terminal, one per item (a spinner, the
// label, a bar and a percentage, or a check mark once done), with logged
// lines written above the block, which is then redrawn below them.
//
// Colours, styles, cursor movement and carriage returns are written only
// when standard output is a terminal; colours, styles and the banner's
// symbols never while NO_COLOR is set to a non-empty text (no-color.org). Elsewhere (a pipe, a
// file) progress values draw nothing and a completed row is written once, as plain text and a line
// feed, so logs hold no escape bytes.
//
// Rows are found by their exact label and are never removed; a row whose
// text would not change (the same percentage within one spinner frame) is
// not redrawn. Every line and
// every row change is serialised by one mutex; the callers are on the main
// context. The spinner's frame follows ZovClock.

#include "runtime/dispatch/ZovClock.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZovTerminal;

class AuthApp_CliDisplay {
public:
    enum class Style { eBold, eDim, eRed, eGreen, eYellow, eCyan, eReset };

    struct ProgressRow {
        std::string label;
        bool done = false;
        int32_t percent = -1;
        // The row's text as it was last drawn on the terminal; a redraw of
        // the same text is left out.
        std::string shown;
    };

    // The terminal flag is the terminal's answer for out, asked once here.
    AuthApp_CliDisplay(std::FILE* out, std::FILE* err, std::shared_ptr<ZovTerminal> terminal);

    [[nodiscard]] bool IsTerminal() const { return mTerminal; }
    // Whether colours, styles and symbols are written: on a terminal, and
    // NO_COLOR unset or empty.
    [[nodiscard]] bool IsStyled() const { return mStyled; }
    // The style's sequence, empty when output is not styled.
    [[nodiscard]] const char* Seq(Style style) const;

    // One line (the text and a line feed) on standard output, above the rows.
    void Log(const std::string& line);
    // One line on standard error; no lock.
    void Warn(const std::string& line);
    // Standard error without a line end (prompts), flushed.
    void Prompt(const std::string& text);

    // Stores the percentage of the label's row (made when new) and redraws
    // it; a done row does not change.
    void UpdateRow(const std::string& label, double percent);
    // Marks the label's row done and draws it at 100 percent.
    void CompleteRow(const std::string& label);
    std::vector<ProgressRow> Rows() const;

    // Shows the cursor when the rows hid it; true when it was hidden.
    bool ShowCursor();
    // Standard output as Exit writes its banner: no lock, flushed.
    void Banner(const std::string& text);

    // The label as a row shows it: longer than 25 bytes, the whole UTF-8
    // characters within its first 24 bytes and "…".
    static std::string RowLabel(const std::string& label);
    // Bar cells for a terminal of that many columns (0: the size is unknown).
    static int BarWidth(int columns);

private:
    size_t FindOrAddProgressRow(const std::string& label);
    void RedrawProgressRow(size_t index, int32_t percent);
    void RenderProgressRow(ProgressRow& row, int32_t percent);
    std::string FormatProgressRow(const ProgressRow& row, int32_t percent);
    void Write(const std::string& text);
    void Flush();

    std::FILE* mOut;
    std::FILE* mErr;
    std::shared_ptr<ZovTerminal> mTerminalLayer;
    bool mTerminal = false;
    bool mStyled = false;
    mutable std::mutex mMutex;
    std::vector<ProgressRow> mRows;
    bool mCursorHidden = false;
    std::optional<ZovClock::TimePoint> mSpinnerStart;
};
