// A DSP-platform plug-in bundle ("*.kelto2plugin") installed component by
// component: the bundle's name, the components the requested formats keep,
// their order, a failing component, and the one receipt of them all. Each
// component's script copies one file into a temporary root.

#include "service/downloads/Auth_DownloadUtils.h"

#include "foundation/ZovVar.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_StagedPlacement.h"
#include "support/FeatureKeyValues.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test stages a bundle below mExtracted, runs Install() and then compares three records of
// the outcome: the files in mRoot, the receipt and the captured log. The derived bundle name the
// tests expect for the id "kelto_x" is "zovra_x.kelto2plugin".
class Kelto2BundleInstallTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the next line already uses mDispatch.
        zovtest::VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        fs::create_directories(mRoot);
        fs::create_directories(mExtracted);
        mKeys.Set("install_roots", mRoot.string());
        mItem->mID = "kelto_x";
        mItem->mName = "X Synth";
        // Deliberately untidy: the receipt test expects it as "1.2.3", without the leading zero,
        // the fourth part and the suffix.
        mItem->mVersion = "01.2.3.45-beta";
        mItem->mPluginPaths.staging = mExtracted;
        // These are the formats the item offers, not the ones asked for. Tests narrow the install
        // through mRequestedSDKTypes, and the receipt still lists all three.
        mItem->mComponentSDKTypes = {Zov::eSDKType_VST, Zov::eSDKType_VST3, Zov::eSDKType_AU};
    }

    // A bundle whose components each copy "<name>.bin" into the root; the
    // ones in `failing` copy a file that is not there.
    fs::path MakeBundle(const std::string& bundleName, const std::vector<std::string>& components,
                        const std::set<std::string>& failing = {})
    {
        // Calling this again for the same bundle name rewrites the scripts of the named components
        // and leaves other component folders in place.
        const fs::path bundle = mExtracted / bundleName;
        for (const std::string& name : components) {
            const fs::path folder = bundle / name;
            fs::create_directories(folder);
            // The content is the component's own name, so a freshly copied "data.bin" reads "data"
            // and can be told from an earlier one holding "old".
            std::ofstream(folder / (name + ".bin")) << name;
            // A failing component still has a well-formed script and its own file; only the copy's
            // source is absent, so the failure comes from the step itself.
            const std::string from = failing.count(name) ? "missing.bin" : name + ".bin";
            // The package name and version here differ from the item's, which lets the receipt
            // test tell which of the two was written. ${SOURCE_ROOT} goes into the file literally,
            // for the installer to replace.
            std::ofstream(folder / "install.json")
                << R"({"package": {"name": ")" << name << R"(", "version": "9.9.9"},
                      "steps": [{"type": "copy", "from": ")"
                << from << R"(", "to": ")" << (mRoot / (name + ".bin")).string() << R"("}],
                      "uninstall": {"preflight": [{"type": "run",
                                                   "command": "${SOURCE_ROOT}/stop"}]}})";
        }
        return bundle;
    }
    // The completion's key ("" for null); "not finished" when none came.
    std::string Install()
    {
        // The optional keeps "no completion yet" apart from a completion with a null error, which
        // is stored as an empty string.
        std::optional<std::string> key;
        int calls = 0;
        // No helper tool: the scripts copy into the temporary root as the user.
        Auth_DownloadUtils::InstallZovcKelto2Plugin(nullptr, mItem, {}, [&](const char* error) {
            ++calls;
            key = error ? error : "";
        });
        if (!AdvanceUntil([&] { return key.has_value(); }))
            return "not finished";
        // One more turn of the loop after the first completion, so that a second one already
        // queued would be counted below.
        AdvanceBy(0ms);
        EXPECT_EQ(calls, 1);
        return *key;
    }
    std::vector<std::string> Installed() const
    {
        // The probe order is fixed here, so this result shows what is installed but not the order
        // it ran in; ReceiptPaths() shows that. "vst-select" and "aax" are in no bundle of these
        // tests and would show up only by mistake.
        std::vector<std::string> out;
        for (const char* name : {"data", "vst", "vst-mono", "vst-select", "vst3", "au", "aax"})
            if (fs::exists(mRoot / (std::string(name) + ".bin")))
                out.emplace_back(name);
        return out;
    }
    // Follows the item's current id: for "kelto_x" it ends in plugins/kelto_x/receipt.json.
    fs::path ReceiptPath() const
    {
        return fs::path(Auth_InstallExecutor::GetReceiptsFolder()) / "plugins" / mItem->mID /
               "receipt.json";
    }
    // The receipt's "actions" paths in order.
    std::vector<std::string> ReceiptPaths(ZovJsonDocument& document) const
    {
        // The caller owns the document, so it can go on reading other fields of the receipt after
        // this returns.
        std::vector<std::string> out;
        // A missing or unreadable receipt yields a text no real path equals, so the caller's
        // comparison fails with a readable message.
        if (!ZovVar::FromFile(document, ReceiptPath().string()))
            return {"no receipt"};
        for (const auto& action : document["actions"].GetArray())
            out.emplace_back(action["path"].GetString());
        return out;
    }
    // Builds the same string MakeBundle() writes as a script's "to", so it can be compared
    // directly with a receipt path.
    std::string Bin(const std::string& name) const { return (mRoot / (name + ".bin")).string(); }
    // What the root holds, hidden staging names too.
    std::vector<std::string> RootNames() const
    {
        std::vector<std::string> names;
        // Throws if the root does not exist, so a test that allows a missing root has to check for
        // that first.
        for (const auto& entry : fs::directory_iterator(mRoot))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool NoJournals()
    {
        std::error_code error;
        const fs::path folder = Auth_StagedPlacement::DefaultJournalFolder();
        // A journal folder that was never created counts as having no journals.
        return !fs::exists(folder, error) || fs::is_empty(folder, error);
    }

    zovtest::TempHome mHome;
    zovtest::TempDir mDir;
    // Members are initialised in declaration order, so mDir has to stay above the two paths built
    // from it.
    fs::path mRoot = mDir.Path() / "root";
    fs::path mExtracted = mDir.Path() / "extracted";
    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::shared_ptr<Auth_Plugin> mItem = std::make_shared<Auth_Plugin>();
};

// The derived name wins even when another bundle was made first. A plain file with a bundle's name
// does not count, nor does a folder called just ".kelto2plugin", whose whole name is a stem with
// no extension to std::filesystem.
TEST_F(Kelto2BundleInstallTest, TheBundleIsFoundByItsDerivedNameElseByItsExtension)
{
    // mKey is the completion's expected key, empty for success. mLine is a log line that must
    // appear; null means the fallback line must be absent.
    struct Row {
        const char* mName;
        std::vector<std::string> mFolders; // bundles made, in this order
        std::vector<std::string> mFiles;   // plain files with a bundle's name
        std::string mKey;
        const char* mLine;
    };
    const std::vector<Row> rows = {
        {"derived name", {"other.kelto2plugin", "zovra_x.kelto2plugin"}, {}, "", nullptr},
        {"another bundle",
         {".kelto2plugin", "other.kelto2plugin"},
         {"zovra_x.kelto2plugin"},
         "",
         "InstallZovcKelto2Plugin: derived name 'zovra_x.kelto2plugin' not found, using "
         "'other.kelto2plugin' for kelto_x"},
        {"no bundle",
         {".kelto2plugin"},
         {"a.kelto2plugin"},
         "auth.invlalid_plugin",
         "InstallZovcKelto2Plugin: plugin directory not found for kelto_x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // Both folders are emptied for each row, or a data.bin from the previous row would pass
        // for this row's install.
        fs::remove_all(mExtracted);
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        fs::create_directories(mExtracted);
        for (const std::string& folder : row.mFolders)
            MakeBundle(folder, {"data"});
        for (const std::string& file : row.mFiles)
            std::ofstream(mExtracted / file) << "x";
        mLog.Clear();
        EXPECT_EQ(Install(), row.mKey);
        EXPECT_EQ(Installed(),
                  row.mKey.empty() ? std::vector<std::string>{"data"} : std::vector<std::string>{});
        if (row.mLine)
            EXPECT_TRUE(mLog.Contains(row.mLine));
        else
            EXPECT_FALSE(mLog.Contains("not found, using"));
    }
}

TEST_F(Kelto2BundleInstallTest, AnIdThatIsNoFolderNameTouchesNothing)
{
    // The bundle itself is installable, so the refusals below come from the id alone.
    MakeBundle("zovra_x.kelto2plugin", {"data"});
    for (const char* id : {"../x", "a/b", "..", ""}) {
        SCOPED_TRACE(id);
        mItem->mID = id;
        EXPECT_EQ(Install(), "auth.invlalid_plugin");
    }
    EXPECT_TRUE(Installed().empty());
    // Not even the receipts folder is created, so an id such as "../x" has led to no write there.
    EXPECT_FALSE(fs::exists(Auth_InstallExecutor::GetReceiptsFolder()));
}

TEST_F(Kelto2BundleInstallTest, TheRequestedFormatsKeepTheirComponentsInTheFixedOrder)
{
    // Listed in the reverse of the expected order, so the receipt can match only if the installer
    // sorts the components itself.
    const std::vector<std::string> all = {"au", "vst3", "vst-mono", "vst", "data"};
    struct Row {
        const char* mName;
        std::vector<Zov::ESDKType> mRequested;
        std::vector<std::string> mInstalled;
        std::vector<std::string> mSkipped;
    };
    // "data" is kept whatever is asked. Asking for VST3 alone also keeps "vst" but drops
    // "vst-mono"; asking for VST keeps both. An empty request keeps everything.
    const std::vector<Row> rows = {
        {"VST3 only", {Zov::eSDKType_VST3}, {"data", "vst", "vst3"}, {"vst-mono", "au"}},
        {"nothing asked", {}, {"data", "vst", "vst-mono", "vst3", "au"}, {}},
        {"VST and AU",
         {Zov::eSDKType_VST, Zov::eSDKType_AU},
         {"data", "vst", "vst-mono", "au"},
         {"vst3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // An elevated run moves its sources: a bundle per run.
        fs::remove_all(mExtracted);
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        MakeBundle("zovra_x.kelto2plugin", all);
        mLog.Clear();
        mItem->mRequestedSDKTypes = row.mRequested;
        std::ofstream(Bin("data")) << "old"; // an update replaces it
        // ASSERT ends the whole test here, since the later checks mean nothing after a failed
        // install.
        ASSERT_EQ(Install(), "");
        EXPECT_EQ(Installed(), row.mInstalled);
        EXPECT_EQ(zovtest::ReadFile(Bin("data")), "data");
        std::vector<std::string> names;
        for (const std::string& name : row.mInstalled)
            names.push_back(name + ".bin");
        // File name order differs from install order: '-' sorts before '.', so "vst-mono.bin"
        // precedes "vst.bin" although "vst" is installed first.
        std::sort(names.begin(), names.end());
        // An exact match of the whole folder, so a leftover staging file fails it as well as a
        // missing component.
        EXPECT_EQ(RootNames(), names);
        EXPECT_TRUE(NoJournals());
        // The receipt lists them in the order they ran.
        ZovJsonDocument receipt;
        std::vector<std::string> paths;
        for (const std::string& name : row.mInstalled)
            paths.push_back(Bin(name));
        EXPECT_EQ(ReceiptPaths(receipt), paths);
        // The total counts only the kept components: for "VST3 only", "vst" is logged as (2/3)
        // although the bundle holds five.
        for (size_t i = 0; i < row.mInstalled.size(); ++i)
            EXPECT_TRUE(mLog.Contains("InstallZovcKelto2Plugin: Installing component '" +
                                      row.mInstalled[i] + "' (" + std::to_string(i + 1) + "/" +
                                      std::to_string(row.mInstalled.size()) + ") for kelto_x"));
        for (const std::string& name : row.mSkipped)
            EXPECT_TRUE(mLog.Contains("InstallZovcKelto2Plugin: Skipping component '" + name +
                                      "' for kelto_x (not in requested sdk_types)"));
        // With the loop above, this proves that no component beyond the expected ones was skipped.
        EXPECT_EQ(mLog.Count("Skipping component"), static_cast<int>(row.mSkipped.size()));
    }
}

TEST_F(Kelto2BundleInstallTest, TheReceiptIsThePluginsWithTheComponentsRecordsAndPreflight)
{
    const fs::path bundle = MakeBundle("zovra_x.kelto2plugin", {"data", "vst3"});
    mItem->mRequestedSDKTypes = {Zov::eSDKType_VST3};
    ASSERT_EQ(Install(), "");
    ZovJsonDocument receipt;
    EXPECT_EQ(ReceiptPaths(receipt), (std::vector<std::string>{Bin("data"), Bin("vst3")}));
    // Name and version come from the item, not from the "9.9.9" packages of the component scripts.
    EXPECT_EQ(ZovVar::ToJSONString(receipt["package"]), R"({"name":"X Synth","version":"1.2.3"})");
    EXPECT_EQ(ZovVar::ToJSONString(receipt["offeredSdkFormats"]), R"(["vst","vst3","au"])");
    // Each component's preflight with its own folder put in.
    EXPECT_EQ(ZovVar::ToJSONString(receipt["uninstallPreflight"]),
              R"([{"type":"run","path":")" + (bundle / "data" / "stop").string() +
                  R"("},{"type":"run","path":")" + (bundle / "vst3" / "stop").string() + R"("}])");
}

// An update whose second component fails: nothing of the new version is
// swapped in, the old files stay as they were and no staging is left.
TEST_F(Kelto2BundleInstallTest, AFailingComponentStopsTheRestAndItsPredecessorsStayInTheReceipt)
{
    // "data" succeeds, "vst" fails on its missing source and "vst3" must not be started.
    MakeBundle("zovra_x.kelto2plugin", {"data", "vst", "vst3"}, {"vst"});
    std::ofstream(Bin("data")) << "old";
    // The receipt of an earlier install, whose records must survive.
    fs::create_directories(ReceiptPath().parent_path());
    // One record shares its path with this run's "data" copy and one belongs to no component here.
    // The merged receipt must hold the first once and still keep the second.
    std::ofstream(ReceiptPath()) << R"({"schemaVersion": "1.0", "actions": [
        {"type": "copy", "path": ")"
                                 << Bin("data") << R"(", "elevate": false},
        {"type": "copy", "path": "/old/x.vst3", "elevate": false}]})";
    // The completion carries a general key; the component's own error, auth.file_io_error, appears
    // only in the log line checked below.
    EXPECT_EQ(Install(), "auth.invlalid_plugin");
    // This is the old file still in place, as the next check of its content shows.
    EXPECT_EQ(Installed(), std::vector<std::string>{"data"});
    EXPECT_EQ(zovtest::ReadFile(Bin("data")), "old");
    EXPECT_EQ(RootNames(), std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(NoJournals());
    EXPECT_FALSE(mLog.Contains("Installing component 'vst3'"));
    EXPECT_TRUE(mLog.Contains("InstallZovcKelto2Plugin: Component 'vst' failed for kelto_x with "
                              "error auth.file_io_error"));
    ZovJsonDocument receipt;
    EXPECT_EQ(ReceiptPaths(receipt), (std::vector<std::string>{Bin("data"), "/old/x.vst3"}));

    // A failure at the first component has nothing to add.
    fs::remove(ReceiptPath());
    // Only the script of "data" is rewritten, now to copy a missing file. With no format
    // requested, it is still the first component to run.
    MakeBundle("zovra_x.kelto2plugin", {"data"}, {"data"});
    EXPECT_EQ(Install(), "auth.invlalid_plugin");
    EXPECT_FALSE(fs::exists(ReceiptPath()));
}

// Components whose copies stay in their own folders (the download's, which
// goes once the install ends) install nothing: a failure, never success.
TEST_F(Kelto2BundleInstallTest, ComponentsThatPlaceNothingFail)
{
    const fs::path bundle = MakeBundle("zovra_x.kelto2plugin", {"data", "vst3"});
    for (const char* name : {"data", "vst3"})
        std::ofstream(bundle / name / "install.json")
            << R"({"package": {"name": "x", "version": "9.9.9"}, "steps": [{"type": "copy",
                  "from": ")"
            << name << R"(.bin", "to": "${DEST_ROOT}/again.bin"}]})";
    // Every step succeeded, so the key differs from the one a failed copy gives.
    EXPECT_EQ(Install(), "auth.plugin_verify_failed");
    EXPECT_TRUE(mLog.Contains("InstallZovcKelto2Plugin: the components of kelto_x placed nothing"));
    EXPECT_FALSE(fs::exists(bundle / "data" / "again.bin"));
    // The root may be gone altogether, and RootNames() would throw on that.
    EXPECT_TRUE(!fs::exists(mRoot) || RootNames().empty());
    EXPECT_TRUE(NoJournals());

    // A copy that uninstalling keeps is left out of the receipt, yet placed.
    fs::remove_all(bundle);
    // The old bundle was removed first, so "vst3" is the only component and its preserved copy
    // alone must count as something placed.
    MakeBundle("zovra_x.kelto2plugin", {"vst3"});
    std::ofstream(bundle / "vst3" / "install.json")
        << R"({"package": {"name": "x", "version": "9.9.9"}, "steps": [{"type": "copy",
              "from": "vst3.bin", "preserveOnUninstall": true, "to": ")"
        << Bin("vst3") << R"("}]})";
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(Installed(), std::vector<std::string>{"vst3"});
}

TEST_F(Kelto2BundleInstallTest, AReceiptThatCannotBeWrittenDoesNotFailTheInstall)
{
    MakeBundle("zovra_x.kelto2plugin", {"data"});
    // A file where the receipt's folder would go.
    fs::create_directories(ReceiptPath().parent_path().parent_path());
    // A plain file now has the name kelto_x below "plugins", so the folder for receipt.json cannot
    // be created.
    std::ofstream(ReceiptPath().parent_path()) << "in the way";
    EXPECT_EQ(Install(), "");
    EXPECT_EQ(Installed(), std::vector<std::string>{"data"});
    const std::string line = "InstallZovcKelto2Plugin: Failed to write install receipt for kelto_x";
    // Only a warning: the files are already in place, so the completion still reports success.
    EXPECT_EQ(mLog.SeverityOf(line), eZovLog_Severity_Warn);
    const std::string text = mLog.Texts()[static_cast<size_t>(mLog.Find(line))];
    // The full message must also name the receipt's path, so the log tells which file could not be
    // written.
    EXPECT_NE(text.find(ReceiptPath().string()), std::string::npos) << text;
}

} // namespace
