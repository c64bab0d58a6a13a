#pragma once
// The service's single-instance lock, one per user: an exclusive flock on
// "<folder>/<name>.lock", held by the open descriptor for the life of the
// object (the kernel releases it when the process ends, however it ends).
//
// The folder is $XDG_RUNTIME_DIR when it names an absolute directory of this
// user's own that nobody else may write; otherwise "/tmp/zovra-<uid>", made
// with mode 0700 and used only while it is this user's own directory that
// nobody else may enter. Any account can take that name first (a folder of
// its own, a symlink, a file), so then the lock goes into "Zovra/run" of the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), made 0700 with any
// missing parent. Another account's instance, or a file another user leaves
// behind, never blocks a start.

#include <string>
#include <sys/types.h>

class AuthApp_InstanceLock {
public:
    AuthApp_InstanceLock() = default;
    ~AuthApp_InstanceLock();
    AuthApp_InstanceLock(const AuthApp_InstanceLock&) = delete;
    AuthApp_InstanceLock& operator=(const AuthApp_InstanceLock&) = delete;

    // The folder of this user's lock files; empty, with the reason in
    // error, when none is usable.
    static std::string Folder(std::string& error);
    // The same with shared in place of "/tmp".
    static std::string Folder(const std::string& shared, std::string& error);
    // "Zovra/run" in the user's cache folder, made 0700 with its missing
    // parents; empty when it is not a folder of this user's own with mode
    // 0700.
    static std::string OwnFolder();

    // Takes the lock; false with a one-line reason when another process
    // holds it or no lock file could be made. The holder's process id is
    // written into the file and named in the reason.
    bool Acquire(const std::string& name, std::string& error);
    [[nodiscard]] bool Held() const { return mFd >= 0; }
    const std::string& Path() const { return mPath; }

private:
    int mFd = -1;
    std::string mPath;
};
