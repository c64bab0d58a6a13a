// A preferences write that runs out of room leaves the old file readable:
// the new text goes to a file beside it and only a complete one is moved
// over it. On a tiny tmpfs in a private mount namespace.

#include "service/served/PluginFormatPrefs.h"

#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Names(const PluginFormatPrefs::Formats& formats)
{
    std::string names;
    for (Zov::ESDKType format : formats)
        names += SDKTypeToString(format) + ",";
    return names;
}

TEST(PluginFormatPrefsFullDisk, AFailedWriteKeepsTheOldFile)
{
    zovtest::TempDir dir;
    const fs::path small = dir.Path() / "small";
    fs::create_directories(small);
    const std::string file = (small / "plugin_format_prefs.json").string();

    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        if (::mount("zovprefs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("mount: ") + std::strerror(errno);
        std::ostringstream out;
        PluginFormatPrefs::Save(file, {Zov::eSDKType_AU});
        out << "before=" << Names(PluginFormatPrefs::Load(file)) << "\n";
        // Fill what is left of the file system.
        {
            std::ofstream filler(small / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i)
                filler.flush();
        }
        PluginFormatPrefs::Save(file, {Zov::eSDKType_VST, Zov::eSDKType_AAX});
        out << "after=" << Names(PluginFormatPrefs::Load(file)) << "\n";
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(small))
            ++entries;
        out << "entries=" << entries << "\n";
        return out.str();
    });
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    auto got = zovtest::KeyValueLines(child.mText);
    EXPECT_EQ(got["before"], "au,") << child.mText;
    EXPECT_EQ(got["after"], "au,") << child.mText;
    EXPECT_EQ(got["entries"], "2") << child.mText; // no half-written file beside it
}

} // namespace
