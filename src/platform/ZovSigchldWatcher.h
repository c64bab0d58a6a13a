#pragma once
// The process's own SIGCHLD catcher: a signal set on SIGCHLD in a private
// I/O context that is never run, made once per process and never destroyed.
// SIGCHLD is then caught by the I/O library's handler instead of being
// ignored or reaped automatically, so waiting for a child works even when a
// library changed the disposition before. Nothing waits on the set.

using ZovSignalHandler = void (*)(int);

namespace ZovSigchldWatcher {

// Makes the watcher on the first call (thread-safe); no effect afterwards.
void Ensure();

// The handler the watcher installed for SIGCHLD; null before Ensure.
ZovSignalHandler GetHandler();

} // namespace ZovSigchldWatcher
