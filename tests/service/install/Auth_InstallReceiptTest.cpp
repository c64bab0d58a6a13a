// The receipt of an install script: the document ("receipt.json") built
// from what a run recorded, against a golden file with a fixed clock and
// platform, and the writing of the receipt folder with the plain tier.

#include "InstallScriptTestSupport.h"

#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace installtest {
namespace {

using namespace std::chrono_literals;

// A script that records one of each kind and carries every member the
// uninstall preflight writes.
constexpr const char* kScript = R"({
  "package": {"name": "pkg", "displayName": "Demo Synth", "version": "2.1.0", "type": "vst3"},
  "variables": {"APP": "/Applications/Demo"},
  "steps": [
    {"type": "mkdir", "path": "${APP}"},
    {"type": "copy", "from": "lib/demo.so", "to": "${APP}/", "elevate": true},
    {"type": "copy", "from": "readme.txt", "to": "${APP}/notes.txt"},
    {"type": "copy", "from": "prefs.plist", "to": "${APP}/prefs.plist", "preserveOnUninstall": true},
    {"type": "run", "command": "${APP}/setup", "args": ["--quiet"]},
    {"type": "launchctl", "action": "load", "label": "com.zovra.demo", "global": true,
     "plist": "${APP}/demo.plist"},
    {"type": "install_kext", "from": "demo.kext", "to": "${APP}/demo.kext"},
    {"type": "registry", "hive": "HKLM", "path": "Software\\Zovra", "op": "set",
     "values": [{"name": "A", "type": "REG_SZ", "data": "${APP}"},
                {"name": "B", "type": "REG_MULTI_SZ", "data": ["x", "${APP}/y"]}]}
  ],
  "uninstall": {
    "preflight": [
      {"type": "run", "command": "${APP}/stop", "args": ["--all", "${APP}"], "elevate": false,
       "continueOnError": true, "rebootAfter": "never",
       "when": {"os": "macos", "arch": "x86_64", "os_version_min": "10.13", "os_version_max": "15.0",
                "userSpaceDriver": false, "directoryEmpty": "${APP}/empty",
                "fileExists": "${APP}/on", "fileNotExists": "${APP}/off",
                "fileVersionNotEqual": "${APP}/Driver.kext", "requiredVersion": "3.0",
                "driverInStore": "demo.inf"}},
      {"type": "launchctl", "action": "unload", "label": "com.zovra.demo", "global": true,
       "plist": "${APP}/demo.plist", "rebootAfter": "required"},
      {"type": "kill_process", "path": "${APP}/Demo Helper"},
      {"type": "mkdir", "path": "${APP}/never-written", "elevate": true},
      {"type": "copy", "from": "a", "to": "b", "when": {"userSpaceDriver": true}}
    ],
    "legacyCleanup": ["${HOME}/Library/Old Demo", 7, "/Library/Audio/Plug-Ins/VST/Demo.vst"]
  }
})";

// The tests share one path: Ran loads a script and runs it so that the executor holds its records,
// Built turns those records into text in memory, and WriteTo puts them on disk and waits for the
// completion. Comparing the results of the last two shows whether the file holds the same
// document.
class InstallReceiptTest : public ScriptFixture {
protected:
    // Runs before each test body, so a time the receipt takes from this clock does not depend on
    // the day of the run. The byte comparison with the golden file needs that.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        // 2026-03-04 05:06:07 UTC
        GetClock().SetWallNow(std::chrono::system_clock::time_point(1772600767s));
    }
    static std::string Text(const ZovJsonDocument& document)
    {
        // The same flag as the written form: the golden test compares the file on disk with this
        // text byte for byte. The tests of single members leave the flag out and compare one-line
        // text.
        return ZovVar::ToJSONString(document, true);
    }
    std::string Built(const Executor& executor) const
    {
        ZovJsonDocument document;
        executor.BuildReceipt(document);
        return Text(document);
    }
    // A run of the script in a dry run: every action succeeds and records.
    std::shared_ptr<Executor> Ran(const std::string& json)
    {
        auto executor = Load(json);
        Executor::ExecutionContext context = Context(false, true);
        // The roots are fixed so that expanded paths can be spelled out in the tests:
        // "${SOURCE_ROOT}/x" becomes "/src/x".
        context.sourceRoot = "/src";
        context.destRoot = "/dst";
        // A non-fatal check, because gtest's ASSERT macros can't be used in a function that
        // returns a value. A failed run is reported here and the executor is still returned.
        EXPECT_EQ(Run(*executor, context), "");
        return executor;
    }
    // The key the write completes with ("" for success).
    std::string WriteTo(const Executor& executor, const fs::path& path)
    {
        // Empty until the callback has run, which keeps "not called yet" apart from success,
        // stored as an empty string.
        std::optional<std::string> key;
        int calls = 0;
        executor.WriteReceipt(path.string(), [&](const char* error) {
            ++calls;
            key = error ? error : "";
        });
        if (!AdvanceUntil([&] { return key.has_value(); }))
            return "not finished";
        // One more turn after the first completion, so that a second call already queued would be
        // counted before the check below.
        AdvanceBy(0ms);
        EXPECT_EQ(calls, 1);
        return *key;
    }
    // Looks at the folder itself, not below it, and lists subfolders as well as files. A set makes
    // the comparison independent of the order in which the file system returns entries.
    static std::set<std::string> Names(const fs::path& folder)
    {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.insert(entry.path().filename().string());
        return out;
    }
    // The one shape of path that these tests see accepted: the receipts folder, "plugins", an id,
    // then "receipt.json". The refusal test varies each part of it.
    fs::path ReceiptPath(const std::string& id) const
    {
        return fs::path(Executor::GetReceiptsFolder()) / "plugins" / id / "receipt.json";
    }
};

TEST_F(InstallReceiptTest, TheDocumentMatchesTheGoldenFile)
{
    const auto executor = Ran(kScript);
    executor->SetOfferedSdkFormats({"vst3", "au"});
    const fs::path golden = fs::path(ZOV_INSTALL_GOLDEN) / "receipt.json";
    // The golden file ends with a newline that the built text lacks, so it is added here; the
    // written receipt is compared without one.
    EXPECT_EQ(Built(*executor) + "\n", Read(golden));
    // What is written is what was built.
    const fs::path path = ReceiptPath("demo");
    ASSERT_EQ(WriteTo(*executor, path), "");
    EXPECT_EQ(Read(path), Built(*executor));
    // The script's legacyCleanup array has three entries but two are counted: the number 7 is not
    // a string and is skipped.
    EXPECT_TRUE(mLog.Contains("Auth_InstallExecutor::WriteReceipt: Successfully wrote receipt "
                              "with 7 actions (2 legacy cleanup)"));
}

TEST_F(InstallReceiptTest, SmallScriptsGiveTheirMembersAndNoOthers)
{
    // One script with the exact text expected for three members of its receipt. Since text is
    // compared, an extra member or a changed member order fails the row too.
    struct Row {
        const char* mName;
        const char* mScript;
        std::vector<std::string> mFormats;
        const char* mPackage;
        const char* mActions;
        const char* mPreflight;
        // Whether "offeredSdkFormats" is present at all: an empty format list leaves the member
        // out instead of writing an empty array.
        bool mOffered;
    };
    // Cases worth knowing: a mkdir step runs but leaves no action; a legacy entry becomes a copy
    // with elevate true and keeps "${DEST_ROOT}" although the run had a destination root; a
    // preflight copy loses its "from" and "to"; and a userSpaceDriver of 1 comes out as false,
    // because a number does not count as true.
    const std::vector<Row> rows = {
        {"nothing recorded",
         R"({"steps": [{"type": "mkdir", "path": "/dst/x"}]})",
         {},
         R"({"name":"","version":""})",
         "[]",
         "[]",
         false},
        {"a package without a type",
         R"({"package": {"name": "n", "version": "1"}})",
         {},
         R"({"name":"n","version":"1"})",
         "[]",
         "[]",
         false},
        {"the legacy entries come last, unexpanded",
         R"({"steps": [{"type": "copy", "from": "a", "to": "/dst/b"}],
             "uninstall": {"legacyCleanup": ["${DEST_ROOT}/old"]}})",
         {"vst"},
         R"({"name":"","version":""})",
         R"([{"type":"copy","path":"/dst/b","elevate":false},)"
         R"({"type":"copy","path":"${DEST_ROOT}/old","elevate":true}])",
         "[]",
         true},
        {"a preflight copy has the common members only",
         R"({"uninstall": {"preflight": [{"type": "copy", "from": "a", "to": "b",
                                          "continueOnError": true}]}})",
         {},
         R"({"name":"","version":""})",
         "[]",
         R"([{"type":"copy","continueOnError":true}])",
         false},
        {"a condition of the user-space driver only",
         R"({"uninstall": {"preflight": [{"type": "run", "command": "/x",
                                          "when": {"userSpaceDriver": 1}}]}})",
         {},
         R"({"name":"","version":""})",
         "[]",
         R"([{"type":"run","path":"/x","when":{"userSpaceDriver":false}}])",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // A new executor for each row, so no records or formats carry over from the row before.
        const auto executor = Ran(row.mScript);
        executor->SetOfferedSdkFormats(row.mFormats);
        ZovJsonDocument document;
        executor->BuildReceipt(document);
        EXPECT_EQ(ZovVar::ToJSONString(document["package"]), row.mPackage);
        EXPECT_EQ(ZovVar::ToJSONString(document["actions"]), row.mActions);
        EXPECT_EQ(ZovVar::ToJSONString(document["uninstallPreflight"]), row.mPreflight);
        EXPECT_EQ(document.HasMember("offeredSdkFormats"), row.mOffered);
    }
}

TEST_F(InstallReceiptTest, ARewriteLeavesOneWholeReceiptAndTheFoldersOtherFilesGo)
{
    const fs::path path = ReceiptPath("demo");
    const auto first = Ran(R"({"package": {"name": "first", "version": "1"}})");
    ASSERT_EQ(WriteTo(*first, path), "");
    // What a crashed write and an older install left beside it; a folder is
    // never a receipt's.
    const fs::path folder = path.parent_path();
    Write(folder / ".x.receipt-tmp", "{\"half");
    Write(folder / "old.msi", "msi");
    // The write clears the folder of other files but leaves subfolders alone, so this one must
    // still be there afterwards.
    fs::create_directories(folder / "kept");
    const auto second = Ran(R"({"package": {"name": "second", "version": "2"}})");
    ASSERT_EQ(WriteTo(*second, path), "");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"receipt.json", "kept"}));
    ZovJsonDocument document;
    // Parsing the file shows that it is one complete document, not the second receipt mixed with
    // remains of the first. It is fatal because the next check indexes into the result.
    ASSERT_TRUE(ZovVar::FromFile(document, path.string()));
    EXPECT_STREQ(document["package"]["name"].GetString(), "second");
    // The owner may write the receipt, everyone else may only read it.
    EXPECT_EQ(Mode(path), 0644u);
}

TEST_F(InstallReceiptTest, APathOutsideTheReceiptsFolderIsRefusedBeforeAnyFileIsTouched)
{
    const auto executor = Ran(R"({"package": {"name": "n", "version": "1"}})");
    const fs::path receipts = Executor::GetReceiptsFolder();
    const fs::path outside = mDir.Path() / "elsewhere" / "receipt.json";
    // In order: outside the receipts folder; without "plugins" and an id; with another file name;
    // starting inside the folder but climbing out through ".."; and relative. The fourth begins
    // with the right prefix, so comparing prefixes alone would let it through.
    for (const fs::path& path :
         {outside, receipts / "receipt.json", receipts / "plugins" / "demo" / "other.json",
          receipts / "plugins" / ".." / ".." / "x" / "receipt.json",
          fs::path("plugins/demo/receipt.json")}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(WriteTo(*executor, path), "auth.file_io_error");
    }
    EXPECT_FALSE(fs::exists(outside.parent_path()));
    // Not even the receipts folder was created, so the path is checked before any folder is made.
    EXPECT_FALSE(fs::exists(receipts));
}

TEST_F(InstallReceiptTest, TheGatheredReceiptHasTheOwnersFieldsAndTheRunsRecordsInOrder)
{
    const auto a = Ran(R"({"steps": [{"type": "copy", "from": "a", "to": "/dst/a"}],
                          "uninstall": {"preflight": [{"type": "run", "command": "${SOURCE_ROOT}/x"}]}})");
    const auto b = Ran(R"({"steps": [{"type": "copy", "from": "b", "to": "/dst/b"}]})");
    // The collector loads and runs no script: its package is set by hand and its records come from
    // the two runs. The empty type passed below leaves "type" out of the package.
    const auto collector = Make();
    collector->SetPackage("Demo", "1.2.3", "");
    for (const auto& run : {a, b}) {
        collector->AppendReceiptActions(run->GetReceiptActions().begin(),
                                        run->GetReceiptActions().end());
        // Expanded by the run that owns the action, while its own source root is known. Keeping
        // the result in a local gives both iterators the same container for the whole call. The
        // second run has no preflight and adds an empty range.
        const auto preflight = run->GetExpandedUninstallPreflightActions();
        collector->AppendUninstallPreflightActions(preflight.begin(), preflight.end());
    }
    ZovJsonDocument document;
    collector->BuildReceipt(document);
    EXPECT_EQ(ZovVar::ToJSONString(document["package"]), R"({"name":"Demo","version":"1.2.3"})");
    EXPECT_EQ(ZovVar::ToJSONString(document["actions"]),
              R"([{"type":"copy","path":"/dst/a","elevate":false},)"
              R"({"type":"copy","path":"/dst/b","elevate":false}])");
    // The component's own root, not the collector's (which has none).
    EXPECT_EQ(ZovVar::ToJSONString(document["uninstallPreflight"]),
              R"([{"type":"run","path":"/src/x"}])");
}

} // namespace
} // namespace installtest
