#pragma once
// A terminal for tests: which descriptors are terminals, their width and
// attributes are the test's; ReadLine answers the lines the test queued for
// a descriptor, in order (an empty queue reads as the end of the input);
// every attribute change is recorded with its echo flag.
//
//     auto terminal = std::make_shared<ZovTerminalFake>();
//     terminal->SetTerminal(STDIN_FILENO, true);
//     terminal->QueueLine(STDIN_FILENO, "secret");
//     ZovTerminal::SetShared(terminal); // ... SetShared(nullptr) afterwards

#include "platform/ZovTerminal.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class ZovTerminalFake : public ZovTerminal {
public:
    struct Change {
        int fd = -1;
        bool echo = false; // ECHO in the attributes set
    };

    // A terminal starts with echo on; 0 columns: the size query fails.
    void SetTerminal(int fd, bool terminal, int columns = 0);
    void QueueLine(int fd, std::string line);
    // The next read of the descriptor reports an interrupting signal.
    void QueueInterrupt(int fd);
    // The next attribute read of the descriptor fails.
    void FailNextGet(int fd);
    std::vector<Change> Changes() const;
    // Whether echo is on for the descriptor now (true when never set).
    bool EchoOn(int fd) const;

    [[nodiscard]] bool IsTerminal(int fd) override;
    [[nodiscard]] bool GetAttributes(int fd, termios& attributes) override;
    [[nodiscard]] bool SetAttributes(int fd, const termios& attributes) override;
    [[nodiscard]] int GetColumns(int fd) override;
    [[nodiscard]] ReadResult ReadLine(int fd, std::string& line) override;

private:
    struct Descriptor {
        bool terminal = false;
        int columns = 0;
        termios attributes{};
        bool failGet = false;
        std::deque<std::pair<ReadResult, std::string>> input;
    };
    Descriptor& At(int fd);

    mutable std::mutex mMutex;
    std::map<int, Descriptor> mDescriptors;
    std::vector<Change> mChanges;
};
