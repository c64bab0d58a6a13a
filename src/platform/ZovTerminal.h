#pragma once
// The terminal the command line runs on: whether a descriptor is one, its
// attributes (read, and set again with local echo switched off around a
// password prompt), its width, and one line read from it. Shaped after the
// POSIX calls isatty, tcgetattr/tcsetattr and the TIOCGWINSZ size query.
//
// Shared gives the process's terminal: what a test installed (SetShared,
// ZovTerminalFake), else the system's (ZovTerminalPosix). Every operation
// runs on the caller's thread; none keeps state between calls.

#include <memory>
#include <string>

#include <termios.h>

class ZovTerminal {
public:
    enum class ReadResult {
        eLine,        // a line (its line feed dropped), or the last bytes before the end
        eEnd,         // the end of the input before any byte
        eInterrupted, // a signal arrived before the line was complete: what was read is dropped
        eError,       // the read failed otherwise
    };

    virtual ~ZovTerminal() = default;

    static std::shared_ptr<ZovTerminal> Shared();
    // Installs the terminal every caller gets; null restores the system's.
    static void SetShared(std::shared_ptr<ZovTerminal> terminal);

    [[nodiscard]] virtual bool IsTerminal(int fd) = 0;
    // False when the descriptor has no terminal attributes.
    [[nodiscard]] virtual bool GetAttributes(int fd, termios& attributes) = 0;
    // Applied at once (TCSANOW); false when refused.
    [[nodiscard]] virtual bool SetAttributes(int fd, const termios& attributes) = 0;
    // The column count of the terminal on the descriptor; 0 when the size
    // query fails or reports none.
    [[nodiscard]] virtual int GetColumns(int fd) = 0;
    // Reads one byte at a time up to the next line feed, so nothing past the
    // line is taken from the input.
    [[nodiscard]] virtual ReadResult ReadLine(int fd, std::string& line) = 0;
};
