// Installed content as a client meets it: curl reads /auth/plugins/disk of a
// running server after the content folder was scanned, once and again.

#include "../DiskContentTestSupport.h"

#include "foundation/ZovVar.h"
#include "support/LogCapture.h"

#include "CurlServedTreeFixture.h"

#include <gtest/gtest.h>

namespace {

// Scans a package into a tree that is already being served, reads it back as JSON through curl,
// and scans again to show that a repeat changes nothing in the answer. The content world and the
// server share mRoot, so what a scan writes there is what curl reads.
class DiskContentServedTest : public synctest::CurlServedTreeFixture {
protected:
    void SetUp() override
    {
        zovtest::ServedTreeFixture::SetUp();
        // Needs the base SetUp to have run, since it dereferences mDispatch.
        mWorld = std::make_unique<contenttest::ContentWorld>(*mDispatch, mRoot);
        Serve(mRoot);
    }
    void TearDown() override
    {
        // The world was built on the fixture's dispatch, so it goes before the base is torn down.
        mWorld.reset();
        zovtest::ServedTreeFixture::TearDown();
    }

    static int Occurrences(const std::string& text, const std::string& part)
    {
        int n = 0;
        // Resuming one character further on counts overlapping matches too: "aa" in "aaa" is found
        // at 0 and 1, giving 2.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::unique_ptr<contenttest::ContentWorld> mWorld;
};

} // namespace

TEST_F(DiskContentServedTest, CurlSeesOneContentObjectWithItsPropertiesAfterTwoScans)
{
    mWorld->AddPackage("orlen_hooks", R"("name": "Hooks", "version": "0001.0000.0000.000002",
                                         "build_number": 2, "type": "orlen_hooks",
                                         "total_size": 3145728, "relocatable": true)");
    mWorld->Scan();
    const std::string first = Curl("/auth/plugins/disk?levels=2");
    EXPECT_EQ(Occurrences(first, R"("disk_content")"), 1) << first;
    EXPECT_NE(first.find(R"("plugin_name":{"read_only":true,"value":"Hooks"})"), std::string::npos)
        << first;
    EXPECT_NE(first.find(R"("plugin_data_folder_size":{"read_only":true,"value":3145728})"),
              std::string::npos)
        << first;

    mWorld->Scan();
    const std::string second = Curl("/auth/plugins/disk?levels=2");
    // Comparing whole bodies catches a duplicate object as well as any changed value or order.
    EXPECT_EQ(second, first);

    const std::string object = Curl("/auth/plugins/disk/orlen_hooks");
    // The added quotes keep a command name from matching inside a longer one.
    for (const char* command :
         {"delete", "reinstall", "move_plugin_data", "relink_disk_plugin", "cancel", "verify"})
        EXPECT_EQ(Occurrences(object, std::string("\"") + command + "\""), 1) << command << "\n"
                                                                              << object;
}
