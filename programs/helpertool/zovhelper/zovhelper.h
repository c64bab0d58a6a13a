#pragma once
// Privileged operations: plain routines that change modes, owners, times and
// extended attributes, create, move, swap, copy and remove files and folders,
// and run the package installer, the service manager and the module loader.
//
// Every routine returns an integer: 0 for success, a positive errno (the
// host's numbers) of the failing call, -1 for a failure without one, or the
// exit status of a child program. They keep no state and use fixed 1024-byte
// path buffers on the caller's stack.
//
// Inside a tree nothing follows a symbolic link: walks open each folder
// relative to its parent with O_NOFOLLOW, and every change names its entry
// relative to that folder without following it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kZovHelperPathMax = 1024;

// Progress callback. Called with query 1 and percent -1 to ask whether to go
// on (non-zero stops the operation with -1), and with query 0 and a percentage
// from 0 to 100 to report progress (the return is ignored).
using zovhelper_progress = int (*)(void* context, float percent, int query);

// The programs the process-starting routines run. Each is an absolute path;
// a null or relative one makes the routine fail with -1.
struct zovhelper_programs {
    const char* installer;       // run as: installer -package P -target V -verboseR
    const char* service_manager; // gets the argument vectors of zovhelper_launchctl
    const char* killall;         // run as: killall coreaudiod
    const char* module_loader;   // run as: module_loader FILE
};

enum zovhelper_walk_order { eZovHelperChildrenFirst, eZovHelperParentsFirst };

enum zovhelper_entry_kind { eZovHelperDirectory, eZovHelperRegular, eZovHelperOther };

// One entry of a walk: `dirfd` is the open folder that holds `name`, and
// `path` the full path (the walk's buffer). When a parents-first walk leaves a
// folder the callback is called once more with `name` null; `dirfd` is then
// the folder being left.
using zovhelper_walk_callback = int (*)(void* context, int dirfd, const char* name,
                                        const char* path, zovhelper_entry_kind kind);

// Walks the folder whose path is in `path` (a kZovHelperPathMax buffer holding
// `length` characters). `dirfd` is the folder already opened on that path, or
// -1 to open it here (never through a final symbolic link).
int zovhelper_walk(char* path, std::size_t length, int dirfd, zovhelper_walk_order order,
                   zovhelper_walk_callback callback, void* context);

// Adds the sizes of the regular files below `path` to `total`.
int zovhelper_tree_size(char* path, std::size_t length, std::uint64_t* total);

int zovhelper_chmod(const char* path, std::uint16_t mode, bool recursive);
int zovhelper_chown(const char* path, uid_t uid, gid_t gid, bool recursive);
int zovhelper_setxattr(const char* path, const char* name, const void* value, std::uint32_t size,
                       std::uint32_t position, int options);
int zovhelper_removexattr(const char* path, const char* name, int options);
int zovhelper_touch(const char* path, bool recursive);
int zovhelper_remove(const char* path, bool recursive);
int zovhelper_mkdir(const char* path, std::uint16_t mode, bool recursive);
int zovhelper_symlink(const char* target, const char* path);
int zovhelper_move(const char* source, const char* dest);
int zovhelper_swap(const char* source, const char* dest);
int zovhelper_copy(const char* source, const char* dest, zovhelper_progress progress, void* context,
                   bool recursive);
int zovhelper_copy_batch(int mode, bool recursive, std::size_t count, const char* const* sources,
                         const char* const* dests, long* failed_index, zovhelper_progress progress,
                         void* context);
int zovhelper_move_batch(int mode, std::size_t count, const char* const* sources,
                         const char* const* dests, long* failed_index);
int zovhelper_install(const zovhelper_programs* programs, const char* package, const char* volume,
                      zovhelper_progress progress, void* context);
int zovhelper_launchctl(const zovhelper_programs* programs, const char* action, const char* label,
                        const char* plist);
int zovhelper_kmutil_load(const zovhelper_programs* programs, const char* path);
