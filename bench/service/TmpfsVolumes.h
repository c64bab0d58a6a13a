#pragma once
// Two tmpfs volumes of a bench's own (3 GiB each) in a temporary folder, with
// the process's dispatcher and its low-priority context (where the copies
// and removals run). The mounts are made in a mount namespace of the
// process's own where it may make one (as root, or under unshare -rm; before
// any thread of ours starts), else in the current one, and are removed at
// the end. Problem() says why there are none.

#include "ScratchPrefix.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace servicebench {

// A file of size random bytes from the generator at path, its folders made.
inline void WriteRandomFile(const std::filesystem::path& path, size_t size, std::mt19937_64& random)
{
    std::string bytes(size, '\0');
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        const uint64_t word = random();
        std::memcpy(&bytes[at], &word, 8);
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TmpfsVolumes {
public:
    TmpfsVolumes(const std::string& prefix, const std::string& first, const std::string& second)
        : mScratch(prefix), mFirst(mScratch.Path() / first), mSecond(mScratch.Path() / second)
    {
        if (mScratch.Path().empty()) {
            mProblem = "no temporary folder";
            return;
        }
        ZovDispatch::Instance()->CreateContext(1, 2); // ZovContextLowP
        for (const std::filesystem::path& volume : {mFirst, mSecond}) {
            std::filesystem::create_directories(volume);
            if (::mount("zovbench", volume.c_str(), "tmpfs", 0, "size=3g") != 0) {
                mProblem = std::string("cannot mount tmpfs (run as root or under unshare -rm): ") +
                           std::strerror(errno);
                return;
            }
            mMounted.push_back(volume);
        }
    }
    ~TmpfsVolumes()
    {
        for (const std::filesystem::path& volume : mMounted)
            ::umount2(volume.c_str(), MNT_DETACH);
    }
    TmpfsVolumes(const TmpfsVolumes&) = delete;
    TmpfsVolumes& operator=(const TmpfsVolumes&) = delete;

    const std::string& Problem() const { return mProblem; }
    const std::filesystem::path& First() const { return mFirst; }
    const std::filesystem::path& Second() const { return mSecond; }

private:
    static bool MakePrivateNamespace()
    {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    bool mPrivate = MakePrivateNamespace();
    InstallThreads mThreads{false};
    ScratchFolder mScratch;
    std::filesystem::path mFirst;
    std::filesystem::path mSecond;
    std::vector<std::filesystem::path> mMounted;
    std::string mProblem;
};

} // namespace servicebench
