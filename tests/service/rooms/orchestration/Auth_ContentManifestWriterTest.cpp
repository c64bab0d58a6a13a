// The writer of the content install manifests: a whole file lands on the
// manifest path or nothing changes there, and every failure is reported.

#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zovtest::HelperToolClientFake;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ZovJsonDocumentPtr Document(const char* json)
{
    auto document = std::make_shared<ZovJsonDocument>();
    EXPECT_TRUE(ZovVar::ParseJSON(*document, json));
    return document;
}

// A regular file where a folder must go: no folder can be made below it.
void PutFileAt(const fs::path& path)
{
    fs::remove_all(path);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "in the way";
}

class ContentManifestWriter : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        // The helper tool cannot do what the user's rights could not.
        mFake->When({.mCommand = "", .mCode = 1, .mMessage = "refused"});
        // The test's own facade over the fake, as the service's start-up
        // makes one over the platform client; stopping it lets go of the
        // fake and the requests it keeps.
        HelperToolClientFake::Use(mFake);
        mHelper->Initialize();
    }
    void TearDown() override
    {
        mHelper->Stop();
        HelperToolClient::SetFactory({});
        zovtest::MainLoopFixture::TearDown();
    }

    // The completion's key ("none" for none), after checking it ran once;
    // the moves fall back on the test's facade unless another client is given.
    std::string Write(const std::string& id, const ZovJsonDocumentPtr& document)
    {
        return WriteWith(mHelper, id, document);
    }
    std::string WriteWith(const std::shared_ptr<HelperToolClientBase>& helper,
                          const std::string& id, const ZovJsonDocumentPtr& document)
    {
        int calls = 0;
        std::string key;
        Auth_OrchestrationUtils::WriteContentManifest(helper, id, document, [&](const char* k) {
            ++calls;
            key = k ? k : "none";
        });
        EXPECT_TRUE(RunMainUntil([&] { return calls > 0; }));
        DrainMainLoop(); // what is already posted runs, so a late call would show
        EXPECT_EQ(calls, 1);
        return key;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    std::shared_ptr<HelperToolClientFake> mFake = std::make_shared<HelperToolClientFake>();
    std::shared_ptr<HelperToolClient> mHelper = std::make_shared<HelperToolClient>();
    const fs::path mManifest = Auth_FileIO::GetContentManifestPath("orlen_hooks");
};

TEST_F(ContentManifestWriter, WritesTheDocumentIndentedAndReplacesAnOlderOne)
{
    ASSERT_EQ(Write("orlen_hooks", Document(R"({"name":"Hooks","version":"1.0.0"})")), "none");
    ZovJsonDocument written;
    ASSERT_TRUE(ZovVar::FromFile(written, mManifest.string()));
    EXPECT_EQ(std::string(written["name"].GetString()), "Hooks");
    EXPECT_NE(Read(mManifest).find('\n'), std::string::npos) << "indented";
    EXPECT_TRUE(mLog.Contains("WriteContentManifest - success for orlen_hooks"));

    ASSERT_EQ(Write("orlen_hooks", Document(R"({"name":"Hooks","version":"2.0.0"})")), "none");
    ASSERT_TRUE(ZovVar::FromFile(written, mManifest.string()));
    EXPECT_EQ(std::string(written["version"].GetString()), "2.0.0");
}

TEST_F(ContentManifestWriter, NoDocumentWritesNothing)
{
    EXPECT_EQ(Write("orlen_hooks", nullptr), "none");
    EXPECT_FALSE(fs::exists(mManifest));
    EXPECT_TRUE(mLog.Contains("no manifest to write for orlen_hooks"));
}

TEST_F(ContentManifestWriter, FailuresKeepTheOldManifestByteForByte)
{
    const std::string old = "{\n  \"name\": \"Old\"\n}\n";
    fs::create_directories(mManifest.parent_path());
    std::ofstream(mManifest, std::ios::binary) << old;

    struct Case {
        const char* name;
        fs::path inTheWay; // a file where a folder must be
        const char* line;
        bool asksTool; // the failed plain move goes to the client handed in
    };
    const Case cases[] = {
        // The document cannot be written: once reported as a success, and the
        // item then vanished from the catalogue.
        {"write", ZovFileUtils::GetAppTempFolder(false),
         "unable to write content install manifest file for orlen_hooks", false},
        {"staging", ZovFileUtils::GetSharedAppTempFolder(false),
         "error auth.file_io_error moving to dstStaging for orlen_hooks", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFileAt(c.inTheWay);
        mLog.Clear();
        const size_t asked = mFake->Requests().size();
        const std::string key = Write("orlen_hooks", Document(R"({"name":"New"})"));
        EXPECT_EQ(key, "auth.file_io_error");
        EXPECT_TRUE(mLog.Contains(c.line));
        EXPECT_EQ(Read(mManifest), old);
        EXPECT_EQ(mFake->Requests().size() > asked, c.asksTool);
        fs::remove_all(c.inTheWay);
    }
}

TEST_F(ContentManifestWriter, WithoutAClientAFailedMoveEndsAsWithALostConnection)
{
    const std::string old = "{\n  \"name\": \"Old\"\n}\n";
    fs::create_directories(mManifest.parent_path());
    std::ofstream(mManifest, std::ios::binary) << old;
    PutFileAt(ZovFileUtils::GetSharedAppTempFolder(false));
    EXPECT_EQ(WriteWith(nullptr, "orlen_hooks", Document(R"({"name":"New"})")),
              "auth.file_io_error");
    EXPECT_TRUE(mLog.Contains("moving to dstStaging for orlen_hooks"));
    EXPECT_EQ(Read(mManifest), old);
    EXPECT_TRUE(mFake->Requests().empty()) << "no other client is looked up";
}

TEST_F(ContentManifestWriter, AnIDThatIsNotOnePathElementIsRefusedBeforeAnythingIsWritten)
{
    for (const char* id : {"../x", "a/b", "..", ".", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Write(id, Document(R"({"name":"x"})")), "auth.file_io_error");
    }
    const fs::path temp = ZovFileUtils::GetAppTempFolder(false);
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
    EXPECT_FALSE(fs::exists(fs::path(Auth_FileIO::GetContentManifestPath("x")).parent_path()));
}

} // namespace
