#pragma once
// A program run on a pseudo-terminal of its own (forkpty), as a user's
// terminal runs it: its standard input, output and error are the terminal,
// of the window size given. The test answers prompts with Send, waits for
// text with WaitFor, and keeps every raw byte the program wrote (escape
// sequences and carriage returns included). Real time: the waits poll the
// terminal until the text arrives or the patience runs out.
//
//     zovtest::PseudoTerminal tty({program, "--list-plugins"}, 100, 30);
//     ASSERT_TRUE(tty.WaitFor("password: "));
//     tty.Send("secret\n");
//     EXPECT_EQ(tty.Wait(), 0);

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zovtest {

class PseudoTerminal {
public:
    PseudoTerminal(std::vector<std::string> args, unsigned short columns, unsigned short rows);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] bool Started() const { return mPid > 0; }
    pid_t Pid() const { return mPid; }
    // Reads until the bytes hold text; false when the program ended or the
    // patience ran out first.
    [[nodiscard]] bool WaitFor(const std::string& text,
                               std::chrono::milliseconds patience = std::chrono::seconds(60));
    // Writes to the terminal as typed keys (a line feed is the Return key,
    // "\x03" Ctrl-C).
    void Send(const std::string& keys);
    // Reads until the program closed the terminal, then its exit code;
    // 128 + the signal when one ended it, -1 when it did not end in time.
    int Wait(std::chrono::milliseconds patience = std::chrono::seconds(60));
    const std::string& Bytes() const { return mBytes; }
    // Whether the terminal echoes typed keys now.
    [[nodiscard]] bool EchoOn() const;
    // Reads on until the echo is as wanted (the program changed it); false
    // when the patience ran out first.
    [[nodiscard]] bool WaitForEcho(bool on,
                                   std::chrono::milliseconds patience = std::chrono::seconds(60));

private:
    // One read of what is there within the wait; false once closed.
    bool ReadSome(std::chrono::milliseconds wait);

    int mMaster = -1;
    pid_t mPid = -1;
    bool mClosed = false;
    bool mReaped = false;
    std::string mBytes;
};

} // namespace zovtest
