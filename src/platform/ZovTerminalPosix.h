/*
 * Declares the ZovTerminal that works on real descriptors; it has no fields, so one object can
 * serve whatever descriptor a call names.
 */
#pragma once
// The system's terminal: the POSIX calls themselves.

#include "platform/ZovTerminal.h"

class ZovTerminalPosix : public ZovTerminal {
public:
    [[nodiscard]] bool IsTerminal(int fd) override;
    [[nodiscard]] bool GetAttributes(int fd, termios& attributes) override;
    [[nodiscard]] bool SetAttributes(int fd, const termios& attributes) override;
    [[nodiscard]] int GetColumns(int fd) override;
    [[nodiscard]] ReadResult ReadLine(int fd, std::string& line) override;
};
