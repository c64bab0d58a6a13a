// Installed content packages: a manifest's members become the record and
// the served object (defaults for missing and mistyped members), the
// folders the scan leaves out, the "content missing" line, the object's
// commands and its single place in the disk folder, and the comparison with
// the cloud content items of the same id.

#include "DiskContentTestSupport.h"

#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/served/Auth_SrvCloudContent.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/sync/Auth_SyncUtils.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <set>

using contenttest::ContentWorld;

namespace {

// Fixture with one ContentWorld per test, built on the base fixture's dispatch and served under
// mRoot. Tests write packages to disk, call Scan, and then compare the records in mContents with
// the objects the service holds.
class DiskContentTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mWorld = std::make_unique<ContentWorld>(*mDispatch, mRoot);
    }
    void TearDown() override
    {
        // A recorded assert fails the test even when all its expectations held, so no test on this
        // fixture may provoke one.
        for (const auto& report : mAsserts.Reports())
            ADD_FAILURE() << report.condition << " in " << report.function;
        // The world was built with a reference to the dispatch, so it has to go before the base
        // fixture tears down.
        mWorld.reset();
        zovtest::VirtualTimeFixture::TearDown();
    }

    // Looks the id up in the service's disk objects. Null means either that the id is absent or
    // that the object under it is not disk content, so callers assert on the result before using
    // it.
    std::shared_ptr<Auth_SrvDiskContent> Installed(const std::string& id)
    {
        const auto& objects = *mWorld->mService->GetDiskObjects();
        const auto found = objects.find(id);
        return found == objects.end()
                   ? nullptr
                   : std::dynamic_pointer_cast<Auth_SrvDiskContent>(found->second);
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::unique_ptr<ContentWorld> mWorld;
};

// One manifest and what it must become. The members text is pasted into the package's manifest,
// and the numeric fields are expected both in the record and in the served object.
struct RecordCase {
    const char* label;
    const char* members;
    const char* logTail; // the end of the head of the UpdateDiskContent line
    int32_t buildNumber;
    int64_t totalSize;
    bool relocatable;
};

// The logged size is in whole MiB, rounded down: 5242881 / 1048576 gives 5, and 1048575 gives 0. A
// member of the wrong type counts as missing: 5242880.0 is no integer, "12" is text and 1 is not a
// boolean. The build 3000000000 does not fit into int32_t, whose maximum is 2147483647, so it
// reads 0 as well, while -3 fits and is kept.
const RecordCase kRecordCases[] = {
    {"five MiB and a byte", R"("total_size": 5242881, "build_number": 7, "relocatable": true)",
     "MB: 5", 7, 5242881, true},
    {"float size, text build", R"("total_size": 5242880.0, "build_number": "12")", "MB: 0", 0, 0,
     false},
    {"number is not true", R"("relocatable": 1, "total_size": 1048575)", "MB: 0", 0, 1048575,
     false},
    {"build beyond 32 bits", R"("build_number": 3000000000)", "MB: 0", 0, 0, false},
    {"negative build kept", R"("build_number": -3, "total_size": 10485760)", "MB: 10", -3, 10485760,
     false},
    {"all missing", "", "MB: 0", 0, 0, false},
};

} // namespace

TEST_F(DiskContentTest, ManifestMembersBecomeTheRecordWithTheirDefaults)
{
    for (const RecordCase& row : kRecordCases) {
        SCOPED_TRACE(row.label);
        // Each row writes the same id into an emptied folder, but the world lives on across the
        // rows. The last row therefore also shows that nothing is carried over: after a size of
        // 10485760 and a build of -3 it expects 0 for both.
        std::filesystem::remove_all(mWorld->ContentFolder());
        mLog.Clear();
        const auto data = mWorld->AddPackage("orlen_hooks", row.members);
        mWorld->Scan();

        ASSERT_EQ(mWorld->mContents.count("orlen_hooks"), 1u);
        const DiskContentInfo& record = mWorld->mContents.at("orlen_hooks");
        EXPECT_EQ(record.mID, "orlen_hooks");
        EXPECT_EQ(record.mRootPath, data.string());
        EXPECT_EQ(record.mBuildNumber, row.buildNumber);
        EXPECT_EQ(record.mTotalSize, row.totalSize);
        EXPECT_EQ(record.mRelocatable, row.relocatable);
        // Without a "manifest" member the record still has a document; the pointer is set and the
        // JSON value in it is null.
        ASSERT_TRUE(record.mManifest);
        EXPECT_TRUE(record.mManifest->IsNull());

        const auto object = Installed("orlen_hooks");
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetPluginBuildNumber(), row.buildNumber);
        EXPECT_EQ(object->GetDataFolderSize(), static_cast<uint64_t>(row.totalSize));
        EXPECT_EQ(object->IsDataRelocatable(), row.relocatable);
        // These manifests have neither version nor type, so both places in the line are empty and
        // two spaces stand before the size.
        EXPECT_TRUE(
            mLog.Contains(std::string("UpdateDiskContent(orlen_hooks) v: , t:  ") + row.logTail))
            << row.logTail;
    }
}

// The manifest on disk wraps a second one. Only the inner "manifest" object is served by
// GetManifest, with its member order kept, while the outer members fill the object's own
// properties. The 2097152 bytes are logged as 2 MB.
TEST_F(DiskContentTest, TextMembersAndTheInnerManifestReachTheServedObject)
{
    const auto data = mWorld->AddPackage(
        "orlen_demo_session",
        R"("name": "Demo Session", "author": "Zovra", "version": "0001.0002.0000.000003",
           "build_number": 3, "type": "orlen_demo_session", "icon_path": "/icons/demo.png",
           "total_size": 2097152, "relocatable": true, "files": {"x": {}},
           "manifest": {"name": "inner", "data": [1, 2]})");
    mWorld->Scan();

    const auto object = Installed("orlen_demo_session");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetType(), "disk_content");
    EXPECT_EQ(object->GetPluginName(), "Demo Session");
    EXPECT_EQ(object->GetPluginAuthor(), "Zovra");
    EXPECT_EQ(object->GetPluginVersion(), "0001.0002.0000.000003");
    EXPECT_EQ(object->GetPluginType(), "orlen_demo_session");
    EXPECT_EQ(object->GetPluginIcon(), "/icons/demo.png");
    EXPECT_EQ(object->GetPluginPath(), data.string());
    EXPECT_EQ(object->GetDataFolderPath(), data.string());
    ASSERT_TRUE(object->GetManifest());
    EXPECT_EQ(ZovVar::ToJSONString(*object->GetManifest()), R"({"name":"inner","data":[1,2]})");
    EXPECT_TRUE(mLog.Contains("UpdateDiskContent(orlen_demo_session) v: 0001.0002.0000.000003, t: "
                              "orlen_demo_session MB: 2"));
}

// Only "good" may get a record. The others are a plain file beside the packages, a folder without
// a manifest, a manifest that does not parse, and one that parses but is an array.
TEST_F(DiskContentTest, OnlyPackageFoldersWithAReadableManifestGetARecord)
{
    mWorld->AddPackage("good", R"("name": "Good")");
    contenttest::WriteFile(mWorld->ContentFolder() / "a_file", "{}");
    std::filesystem::create_directories(mWorld->ContentFolder() / "no_manifest");
    mWorld->WriteManifest("broken", R"("name": )");
    contenttest::WriteFile(mWorld->ContentFolder() / "array" / "manifest.json", "[1]");
    mWorld->Scan();

    std::set<std::string> ids;
    for (const auto& [id, record] : mWorld->mContents)
        ids.insert(id);
    EXPECT_EQ(ids, std::set<std::string>{"good"});
    // Exactly one parse error is expected, from "broken": "[1]" is valid JSON and is turned away
    // later, and a folder without a manifest is no parse error.
    EXPECT_EQ(mLog.Count("ReadContentManifest - unable to parse content install manifest file"), 1);
    // A manifest that is no object has no root path.
    EXPECT_TRUE(mLog.Contains(R"("id": "array")"));
    EXPECT_FALSE(Installed("broken"));
}

TEST_F(DiskContentTest, AMissingContentFolderYieldsNothing)
{
    // No package was added, so there is no folder to read. The scan still logs its head line and
    // leaves both maps empty.
    mWorld->Scan();
    EXPECT_TRUE(mWorld->mContents.empty());
    EXPECT_TRUE(mWorld->mService->GetDiskObjects()->empty());
    EXPECT_TRUE(mLog.Contains("SyncDiskPlugins: scanning the content manifest folder and creating "
                              "or updating disk content objects for context:"));
}

TEST_F(DiskContentTest, AGoneRootPathIsLoggedAsContentMissingUnderBothCategories)
{
    const auto data = mWorld->AddPackage("orlen_hooks", R"("name": "Hooks \"2\"")");
    // Removes only the data the manifest points to. The manifest itself stays readable, which is
    // why the logged details can still give the package's name.
    std::filesystem::remove_all(data);
    // The text given to Scan comes back as "context" in the details. Its quotes, like those in the
    // package name, must arrive escaped.
    mWorld->Scan("after \"install\"");

    EXPECT_TRUE(mWorld->mContents.empty());
    EXPECT_FALSE(Installed("orlen_hooks"));
    const std::string details = "{\n"
                                "    \"error\": \"content missing\",\n"
                                "    \"id\": \"orlen_hooks\",\n"
                                "    \"name\": \"Hooks \\\"2\\\"\",\n"
                                "    \"path\": \"" +
                                data.string() +
                                "\",\n"
                                "    \"context\": \"after \\\"install\\\"\"\n"
                                "}";
    EXPECT_EQ(mLog.Count(details), 2) << (mLog.Texts().empty() ? "" : mLog.Texts().back());
    EXPECT_EQ(mLog.Count("SyncDiskPlugins:"), 4); // the head and the missing line, twice each
}

// The keys keep the order given, so "a" stays last instead of being sorted first. An empty text
// keeps its line, a newline is escaped, and an empty list gives "{}" without a line break.
TEST_F(DiskContentTest, LogDetailsAreAPrettyObjectOfTextsInTheGivenOrder)
{
    EXPECT_EQ(Auth_DiskContent::MakeLogDetails({{"plugin_id", "b"}, {"path", ""}, {"a", "x\ny"}}),
              "{\n    \"plugin_id\": \"b\",\n    \"path\": \"\",\n    \"a\": \"x\\ny\"\n}");
    EXPECT_EQ(Auth_DiskContent::MakeLogDetails({}), "{}");
}

TEST_F(DiskContentTest, TheObjectGetsItsSixCommandsAndOnePlaceInTheDiskFolderOnce)
{
    mWorld->AddPackage("orlen_hooks", R"("name": "Hooks", "version": "1.0.0")");
    mWorld->Scan();
    const auto object = Installed("orlen_hooks");
    ASSERT_TRUE(object);
    const auto folder = mWorld->mService->GetDiskPluginsFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->FindChild("orlen_hooks"), object.get());

    // The listeners are attached after the first scan, so they record only what later scans
    // publish. A scan of an unchanged manifest must keep the same object, add no second child and
    // publish nothing.
    servedtest::PropertyLog changes;
    object->AddPropertyListener(ZovSrv_Object::kAllProperties, &changes);
    folder->AddPropertyListener(ZovSrv_Object::kAllProperties, &changes);
    mWorld->Scan();
    EXPECT_EQ(Installed("orlen_hooks"), object);
    EXPECT_EQ(folder->GetNumChildren(), 1);
    std::set<std::string> commands;
    for (const auto& [name, command] : object->GetCommands())
        commands.insert(name);
    EXPECT_EQ(commands, (std::set<std::string>{"delete", "reinstall", "move_plugin_data",
                                               "relink_disk_plugin", "cancel", "verify"}));
    // gtest evaluates the message only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(changes.mLines.empty()) << changes.mLines.front();

    // A changed member publishes that property alone.
    mWorld->AddPackage("orlen_hooks", R"("name": "Hooks", "version": "1.1.0")");
    mWorld->Scan();
    ASSERT_EQ(changes.mLines.size(), 1u);
    EXPECT_NE(changes.mLines[0].find("plugin_version"), std::string::npos) << changes.mLines[0];
    // The listener is a local variable while the object and the folder live on in the service, so
    // it must be taken off both before the test ends.
    object->RemovePropertyListener(ZovSrv_Object::kAllProperties, &changes);
    folder->RemovePropertyListener(ZovSrv_Object::kAllProperties, &changes);
}

TEST_F(DiskContentTest, ObjectRemovedFromTheFolderByOthersIsAddedAgain)
{
    mWorld->AddPackage("orlen_hooks", R"("name": "Hooks")");
    mWorld->Scan();
    const auto folder = mWorld->mService->GetDiskPluginsFolder();
    const auto object = Installed("orlen_hooks");
    ASSERT_TRUE(folder && object);
    // Takes the object out of the folder behind the service's back. The next scan has to put the
    // same object back, not a second one, hence the pointer comparison and the count of 1.
    folder->RemoveChild(object.get());
    mWorld->Scan();
    EXPECT_EQ(folder->FindChild("orlen_hooks"), object.get());
    EXPECT_EQ(folder->GetNumChildren(), 1);
}

namespace {

// A cloud item of the installed id, with its state before the scan and the results expected after
// it. The version decides first and the build only breaks a tie: 1.1.9 with build 99 is older than
// 1.2.0 with build 5, while 1.2.0 with build 6 is newer. A newer item turns Complete into Install,
// and one that is not newer turns Install into Complete. An item whose type is no content type is
// left alone, even with the older version 1.0.0.
struct CloudCase {
    const char* label;
    const char* cloudType;
    const char* cloudVersion;
    int32_t cloudBuild;
    Zov::EInstallState before;
    bool available;
    Zov::EInstallState after;
};

// The installed package is version 1.2.0, build 5; every cloud item starts
// with download_available true.
const CloudCase kCloudCases[] = {
    {"newer version", "orlen_hooks", "1.3.0", 0, Zov::eInstallState_Complete, true,
     Zov::eInstallState_Install},
    {"newer build", "orlen_hooks", "1.2.0", 6, Zov::eInstallState_Complete, true,
     Zov::eInstallState_Install},
    {"equal version", "orlen_hooks", "1.2.0", 5, Zov::eInstallState_Install, false,
     Zov::eInstallState_Complete},
    {"older version", "orlen_hooks", "1.1.9", 99, Zov::eInstallState_Install, false,
     Zov::eInstallState_Complete},
    {"newer, other state kept", "orlen_hooks", "2.0.0", 0, Zov::eInstallState_None, true,
     Zov::eInstallState_None},
    {"not a content type", "plugin", "1.0.0", 0, Zov::eInstallState_Install, true,
     Zov::eInstallState_Install},
};

} // namespace

TEST_F(DiskContentTest, CloudItemsOfTheIdAreOfferedOnlyWhenNewerInBothFolders)
{
    for (const CloudCase& row : kCloudCases) {
        SCOPED_TRACE(row.label);
        // Keeps the items of both maps at hand, so that each can be checked after the scan. Every
        // row makes new ones, which replace those of the row before under the same id.
        std::vector<std::shared_ptr<Auth_SrvCloudPluginBase>> items;
        for (const auto& map :
             {mWorld->mService->GetUserItems(), mWorld->mService->GetAllItems()}) {
            auto item = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudContent>("orlen_hooks");
            item->SetPluginType(row.cloudType);
            item->SetPluginVersion(row.cloudVersion);
            item->SetPluginBuildNumber(row.cloudBuild);
            item->SetDownloadAvailable(true);
            item->SetPluginState(row.before, true);
            (*map)["orlen_hooks"] = item;
            items.push_back(item);
        }
        mWorld->AddPackage("orlen_hooks",
                           R"("type": "orlen_hooks", "version": "1.2.0", "build_number": 5)");
        mWorld->Scan();
        for (const auto& item : items) {
            EXPECT_EQ(item->IsDownloadAvailable(), row.available);
            EXPECT_EQ(item->GetPluginState(), row.after);
        }
    }
}

TEST_F(DiskContentTest, TheManifestReaderUsesTheServiceContentFolderAndSafeIdsOnly)
{
    const auto folder = ZovFileUtils::GetVadazidContentFolder();
    contenttest::WriteFile(folder / "orlen_hooks" / "manifest.json", R"({"name": "Hooks"})");
    // This file lies where the ids "", "." and "orlen_hooks/.." would lead when joined to the
    // folder. Without it those ids would fail merely because no file is there, and the test would
    // not show that the ids themselves are refused.
    contenttest::WriteFile(folder / "manifest.json", R"({"name": "outside"})");
    const ZovJsonDocumentPtr manifest = Auth_SyncUtils::ReadContentManifest("orlen_hooks");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(ZovVar::ToJSONString(*manifest), R"({"name":"Hooks"})");

    mLog.Clear();
    // Refused ids and an id without a package all answer null and log nothing; the log was cleared
    // above so that this can be checked.
    for (const char* id : {"", ".", "..", "orlen_hooks/..", "missing"})
        EXPECT_FALSE(Auth_SyncUtils::ReadContentManifest(id)) << id;
    EXPECT_TRUE(mLog.Texts().empty()) << mLog.Texts().front();
}
