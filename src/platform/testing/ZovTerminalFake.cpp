/*
 * Answers terminal calls from a table of simulated descriptors that the test fills in, with one
 * mutex over the table and the list of changes. A descriptor gets its entry on first use through
 * At, so setup and queries may come in either order. Reads take queued entries from the front and
 * do not wait for more.
 */
#include "platform/testing/ZovTerminalFake.h"

// Expects the caller to hold mMutex, as it may insert. A new entry is not yet a terminal, but its
// echo flag is already on.
ZovTerminalFake::Descriptor& ZovTerminalFake::At(int fd)
{
    auto [at, added] = mDescriptors.try_emplace(fd);
    if (added)
        at->second.attributes.c_lflag = ECHO | ICANON | ISIG;
    return at->second;
}

void ZovTerminalFake::SetTerminal(int fd, bool terminal, int columns)
{
    std::lock_guard lock(mMutex);
    Descriptor& d = At(fd);
    d.terminal = terminal;
    d.columns = columns;
}

void ZovTerminalFake::QueueLine(int fd, std::string line)
{
    std::lock_guard lock(mMutex);
    At(fd).input.emplace_back(ReadResult::eLine, std::move(line));
}

void ZovTerminalFake::QueueInterrupt(int fd)
{
    std::lock_guard lock(mMutex);
    At(fd).input.emplace_back(ReadResult::eInterrupted, std::string());
}

void ZovTerminalFake::FailNextGet(int fd)
{
    std::lock_guard lock(mMutex);
    At(fd).failGet = true;
}

std::vector<ZovTerminalFake::Change> ZovTerminalFake::Changes() const
{
    std::lock_guard lock(mMutex);
    return mChanges;
}

bool ZovTerminalFake::EchoOn(int fd) const
{
    std::lock_guard lock(mMutex);
    const auto at = mDescriptors.find(fd);
    // Looks up without At, which would insert; true for an unknown descriptor matches what At
    // would set.
    return at == mDescriptors.end() || (at->second.attributes.c_lflag & ECHO) != 0;
}

bool ZovTerminalFake::IsTerminal(int fd)
{
    std::lock_guard lock(mMutex);
    return At(fd).terminal;
}

bool ZovTerminalFake::GetAttributes(int fd, termios& attributes)
{
    std::lock_guard lock(mMutex);
    Descriptor& d = At(fd);
    // The order matters: a descriptor that is no terminal fails without using up the pending
    // failure from FailNextGet.
    if (!d.terminal || std::exchange(d.failGet, false))
        return false;
    attributes = d.attributes;
    return true;
}

bool ZovTerminalFake::SetAttributes(int fd, const termios& attributes)
{
    std::lock_guard lock(mMutex);
    Descriptor& d = At(fd);
    if (!d.terminal)
        return false;
    d.attributes = attributes;
    mChanges.push_back({fd, (attributes.c_lflag & ECHO) != 0});
    return true;
}

int ZovTerminalFake::GetColumns(int fd)
{
    std::lock_guard lock(mMutex);
    Descriptor& d = At(fd);
    return d.terminal ? d.columns : 0;
}

ZovTerminal::ReadResult ZovTerminalFake::ReadLine(int fd, std::string& line)
{
    std::lock_guard lock(mMutex);
    Descriptor& d = At(fd);
    line.clear();
    if (d.input.empty())
        return ReadResult::eEnd;
    auto [result, text] = std::move(d.input.front());
    d.input.pop_front();
    line = std::move(text);
    return result;
}
