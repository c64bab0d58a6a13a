#pragma once
// The mount table of the calling process, read from /proc/self/mountinfo: one
// entry per mount, in the kernel's order (a mount comes after the mounts it
// sits on). Texts are unescaped (the kernel writes blanks, tabs, line feeds
// and back-slashes in paths as octal escapes).

#include <cstdint>
#include <string>
#include <vector>

struct ZovMountEntry {
    int32_t mMountID = 0;
    int32_t mParentID = 0;
    uint32_t mMajor = 0;
    uint32_t mMinor = 0;
    std::string mRoot;         // the folder of the file system seen at the mount point
    std::string mMountPoint;   // absolute path in this process's mount namespace
    std::string mMountOptions; // per-mount options, e.g. "rw,relatime"
    std::string mFileSystem;   // file-system type, e.g. "ext4", "tmpfs"
    std::string mSource;       // device or source text, e.g. "/dev/sda1", "tmpfs"
    std::string mSuperOptions; // per-superblock options

    // True when the per-mount options hold "ro".
    [[nodiscard]] bool IsReadOnly() const;
};

class ZovMountTable {
public:
    static constexpr const char* kSelfMountInfo = "/proc/self/mountinfo";

    // The raw text of the table file; empty when it cannot be read.
    static std::string ReadText(const std::string& file = kSelfMountInfo);
    // The entries of a table text. Lines that are not well formed are left out.
    static std::vector<ZovMountEntry> Parse(const std::string& text);
    static std::vector<ZovMountEntry> Read(const std::string& file = kSelfMountInfo)
    {
        return Parse(ReadText(file));
    }
    // Undoes the kernel's octal escapes ("\040" for a blank).
    static std::string Unescape(const std::string& field);
};
