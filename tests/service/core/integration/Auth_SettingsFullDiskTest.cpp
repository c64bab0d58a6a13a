// The settings store on a full disk: a small tmpfs over the service's
// folder, in a private mount namespace (skipped where the machine refuses
// one). The write fails, the change is reported and kept pending with the
// stored value unchanged, and the next change after space came back writes
// both.

#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_Settings.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The work happens inside the lambda, which hands its observations back as key=value lines. The
// checks after it parse that text and compare it as one map, so a mismatch shows the whole state.
TEST(AuthSettingsFullDiskTest, AFailedWriteOnAFullDiskIsReportedAndWrittenLater)
{
    zovtest::TempHome home;
    // mount() needs an existing folder as its target, so the path is settled here and captured by
    // the lambda.
    const fs::path workspace = ZovFileUtils::GetWorkspaceFolder(true);
    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        if (::mount("zovfull", workspace.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("problem=mount: ") + std::strerror(errno);
        {
            // Fill it up.
            std::ofstream filler(workspace / "filler", std::ios::binary);
            // 64 blocks of 4096 bytes are 256 KiB, four times what the 64 KiB mount holds, so the
            // writes run out of space and the loop stops once the stream goes bad.
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && filler; ++i)
                filler.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        std::ostringstream out;
        auto settings = Auth_Settings::CreateInstance();
        settings->SetProductAnalytics(false);
        out << "failed=" << settings->LastWriteFailed() << "\n"
            << "dirty=" << settings->IsDirty() << "\n"
            << "stored=" << settings->GetStoredProductAnalytics().has_value() << "\n"
            << "file=" << fs::exists(settings->GetSettingsPath()) << "\n";
        // The stream was closed at the end of its scope, so removing the file really frees its
        // space; an open file would keep its blocks.
        fs::remove(workspace / "filler");
        settings->UserChanged("alice");
        // This change has to carry the pending product_analytics value into the file as well.
        settings->SetDefaultVolumeUUID("V");
        ZovJsonDocument document;
        const bool parsed = ZovVar::FromFile(document, settings->GetSettingsPath());
        // value_or(true) makes a missing value print 1, so the expected 0 proves that false was
        // stored.
        out << "after_failed=" << settings->LastWriteFailed() << "\n"
            << "after_dirty=" << settings->IsDirty() << "\n"
            << "after_stored=" << settings->GetStoredProductAnalytics().value_or(true) << "\n"
            << "after_file=" << (parsed ? ZovVar::ToJSONString(document, false) : "none") << "\n";
        settings.reset();
        Auth_Settings::DeleteInstance();
        return out.str();
    });
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
    // Checked before the map, so a failed mount shows its own reason. The message runs only on
    // failure, so got["problem"] adds no empty entry to the map compared below.
    ASSERT_EQ(got.count("problem"), 0u) << got["problem"];
    const std::map<std::string, std::string> expected = {
        {"failed", "1"},
        {"dirty", "1"},
        {"stored", "0"},
        {"file", "0"},
        {"after_failed", "0"},
        {"after_dirty", "0"},
        {"after_stored", "0"},
        {"after_file",
         R"({"alice":{"default_volume_uuid":"V"},"version":3,"product_analytics":false})"},
    };
    EXPECT_EQ(got, expected);
}

} // namespace
