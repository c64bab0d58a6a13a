// The scanners of the installed-software pass: the plug-in bundles of a
// folder, one bundle's manifest, the DSP platform's Manifest folder, the
// outside installers' plug-ins and the collection masters.

#include "service/sync/Auth_DiskScan.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovPlatformInfo.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncUtils.h"
#include "service/sync/Auth_Vst3Match.h"

#include <array>
#include <functional>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;
using namespace Auth_CatalogueJson;

namespace {

// Null until a test sets it; GetScanFolders and SetScanFoldersForTesting share this one object,
// created on the first call.
std::optional<Auth_ServiceUtils::ScanFolders>& TestFolders()
{
    static std::optional<Auth_ServiceUtils::ScanFolders> folders;
    return folders;
}

bool Exists(const fs::path& path)
{
    // The error_code overload keeps a failed status read from throwing: it counts as absent. The
    // status follows links, so a dangling link is absent too.
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

bool IsFolder(const fs::path& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

// The entries directly inside the folder, in the order the file system
// gives them; an entry whose status cannot be read is passed over, and an
// error that ends the listing ends the walk.
void ForEachEntry(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& fn)
{
    std::error_code error;
    // A missing or unreadable folder sets error here and the loop body never runs, so callers may
    // pass folders that are not there.
    fs::directory_iterator it(folder, error);
    // increment(error) reports a failure through error, which the loop condition tests; ++ would
    // throw out of the scan instead.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        const fs::file_status status = it->status(statusError);
        if (statusError || !fs::exists(status))
            continue;
        fn(*it);
    }
}

// A parsed JSON file, or none.
ZovJsonDocumentPtr ReadJson(const fs::path& path)
{
    auto document = std::make_shared<ZovJsonDocument>();
    if (!ZovVar::FromFile(*document, path.string()))
        return nullptr;
    return document;
}

// The format may hold one to three %s and nothing else, since three strings are passed each time
// and printf ignores surplus arguments. The level is tested first, so a disabled line costs no
// formatting.
void LogWithText(ZovLog_Severity severity, const std::string& text, const char* format,
                 const std::string& first, const std::string& second = std::string(),
                 const std::string& third = std::string())
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, severity, text.c_str(), format,
                               first.c_str(), second.c_str(), third.c_str());
}

// The warning of a record whose id could name no object.
bool CheckID(const char* function, const std::string& id, const fs::path& where)
{
    // The caller's name goes in as the first %s, so the warning tells which scanner dropped the
    // record; the path follows as the long text.
    if (Auth_ServiceUtils::IsUsablePluginID(id))
        return true;
    LogWithText(eZovLog_Severity_Warn, where.string(), "%s: skipped a plug-in with the id '%s'",
                function, id);
    return false;
}

// Plug-ins of the DSP platform that never get a record of their own.
bool IsLeftOutManifest(const std::string& id, const std::string& name)
{
    // Compared whole and case-sensitively, after ScanManifestFolder has rewritten the id: a
    // plugin_id of "zovra_internal" arrives as "kelto_internal" and is left out. The name test
    // below catches one further plug-in whatever its id.
    static constexpr std::array<const char*, 4> kIDs{
        "kelto_mic_input_strip_header", "kelto_input_strip_header", "kelto_talkback_input_strip",
        "kelto_internal"};
    for (const char* leftOut : kIDs)
        if (id == leftOut)
            return true;
    return name == "Kelto Speaker Correction Input Strip Header";
}

void AddText(ZovJsonDocument& document, const char* name, const std::string& value)
{
    // The name must not be in the document yet: callers either test with Member first or write
    // into a new object.
    auto& allocator = document.GetAllocator();
    document.AddMember(ZovJsonValue(std::string(name), allocator), ZovJsonValue(value, allocator),
                       allocator);
}

} // namespace

Auth_ServiceUtils::ScanFolders Auth_ServiceUtils::ScanFolders::FromSystem()
{
    ScanFolders folders;
    folders.mCompanyPlugIns = ZovFileUtils::GetCompanyPlugInsFolder();
    folders.mManifest = ZovFileUtils::GetManifestFolder();
    folders.mKeltoChargedPlugIns = ZovFileUtils::GetKeltoChargedPluginsFolder();
    folders.mPlugInIcons = ZovFileUtils::GetPlugInIconsFolder();
    folders.mExternalPlugins = ZovFileUtils::GetExternalPluginsFolder();
    folders.mContent = ZovFileUtils::GetVadazidContentFolder();
    folders.mPluginReceipts = ZovFileUtils::GetVadazidFolder() / "receipts" / "plugins";
    folders.mVst = ZovFileUtils::GetVstSystemFolder();
    folders.mVst3 = ZovFileUtils::GetVst3SystemFolder();
    folders.mAu = ZovFileUtils::GetAuSystemFolder();
    folders.mAax = ZovFileUtils::GetAaxSystemFolder();
    return folders;
}

Auth_ServiceUtils::ScanFolders Auth_ServiceUtils::GetScanFolders()
{
    // Returns a copy, so a scanner that calls this once works on the same folders to its end.
    return TestFolders() ? *TestFolders() : ScanFolders::FromSystem();
}

void Auth_ServiceUtils::SetScanFoldersForTesting(std::optional<ScanFolders> folders)
{
    TestFolders() = std::move(folders);
}

bool Auth_ServiceUtils::IsUsablePluginID(const std::string& id)
{
    // The id becomes one path component, as in "<id>/receipt.json". With ".." under
    // "receipts/plugins" the path would lead to "receipts/receipt.json", a "/" would add levels,
    // and a NUL would end the path early in system calls. find looks through the whole string, so
    // an embedded NUL is seen.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

void Auth_ServiceUtils::ScanPluginFolder(const fs::path& folder, DiskPluginMap& plugins,
                                         bool embedded)
{
    // Entries without a readable manifest drop out through ReadPluginManifest, so stray files in
    // the folder need no test of their own.
    ForEachEntry(folder, [&](const fs::directory_entry& entry) {
        // A hidden entry is never a plug-in: an install's staging folder
        // or the copy a swap replaced is only ever named so.
        if (entry.path().filename().string().front() == '.')
            return;
        DiskPluginInfo record;
        if (!ReadPluginManifest(record, entry.path(), embedded))
            return;
        // The id is the bundle's name without its extension, so two bundles that differ only in
        // extension share one id and the first listed stays. The count comes first so that a known
        // id is not checked or warned about again. emplace copies the key before the record is
        // moved, because a pair builds its first member first.
        if (plugins.count(record.mID) == 0 && CheckID("ScanPluginFolder", record.mID, entry.path()))
            plugins.emplace(record.mID, std::move(record));
    });
}

bool Auth_ServiceUtils::ReadPluginManifest(DiskPluginInfo& record, const fs::path& bundle,
                                           bool embedded)
{
    // A native plug-in keeps its manifest at the bundle's root, the others inside the nested
    // algo.bundle.
    const bool native = ZovFileUtils::IsNativePlugin(bundle);
    const fs::path manifestPath =
        native ? bundle / "manifest.json"
               : bundle / "algo.bundle" / "Contents" / "Resources" / "manifest.json";
    if (!Exists(manifestPath))
        return false;
    // Parsed before the first write to the record; that order is what leaves the record untouched
    // when the function returns false.
    const ZovJsonDocumentPtr manifest = ReadJson(manifestPath);
    if (!manifest)
        return false;

    record.mEmbedded = embedded;
    // Taken from the file name, not from the manifest. stem() drops the last extension only:
    // "Echo.orlencomponent" gives "Echo", "Echo.v2.orlencomponent" gives "Echo.v2".
    record.mID = bundle.stem().string();
    record.mPath = bundle.string();
    record.mManifest = manifest;
    // Set for native bundles as well, without testing that the folder exists.
    const fs::path algo = bundle / "algo.bundle";
    record.mAlgoPath = algo.string();
    record.mArchitectures = GetExecutableArchitectures(record.mAlgoPath);
    // The id stands in when the manifest has no "name" or one that is not a string; the name only
    // serves the size lookup below.
    std::string name = record.mID;
    if (const ZovJsonValue* member = Member(*manifest, "name"); member && member->IsString())
        name = member->GetString();
    LogWithText(eZovLog_Severity_Info, record.mPath, "Scan folders - manifest found for %s",
                record.mID);
    record.mBundleSize =
        static_cast<int64_t>(Auth_FileIO::GetPluginSize(record.mPath, record.mID, name));

    // The icon: the GUI manifest's own, then the usual places.
    const fs::path html = ZovFileUtils::GetPluginHtmlFolder(bundle);
    // Ordered by preference: the first candidate that exists wins, and when none does mIconPath
    // stays as it was, empty in a new record.
    std::vector<fs::path> candidates;
    if (!html.empty()) {
        if (ZovJsonDocumentPtr gui =
                Exists(html / "manifest.json") ? ReadJson(html / "manifest.json") : nullptr) {
            // Relative to the html folder: "images/a.png" means html/images/a.png. The text has to
            // be read before gui is moved into the record, which keeps the GUI manifest even when
            // it names no icon.
            const std::string icon = Text(*gui, "icon");
            if (!icon.empty())
                candidates.push_back(html / icon);
            record.mGuiManifest = std::move(gui);
        }
        candidates.push_back(html / "images" / "icon.png");
    }
    candidates.push_back(bundle / "Contents" / "Resources" / "html" / "images" / "icon.png");
    for (const fs::path& candidate : candidates)
        if (Exists(candidate)) {
            record.mIconPath = candidate.string();
            break;
        }

    const fs::path data = bundle / "data";
    // Asked separately because Exists follows links: a link whose target is gone would look
    // absent, yet its path still belongs in the record.
    const bool linked = ZovFileUtils::IsSymlink(data);
    if (linked || Exists(data)) {
        // A bundle of 500 bytes with a real data folder of 400 ends with mBundleSize 100 and
        // mDataSize 400; with a linked folder the 500 stays. The two sizes come from separate
        // calls, so the difference is held at zero or above.
        record.mDataSize = static_cast<int64_t>(Auth_FileIO::GetPathSize(data.string()));
        record.mDataPath = data.string();
        // The bundle's size counts a data folder inside it, never the
        // target of a link (the size walk does not follow links).
        if (!linked)
            record.mBundleSize = std::max<int64_t>(0, record.mBundleSize - record.mDataSize);
    }
    return true;
}

void Auth_ServiceUtils::ScanManifestFolder(DiskPluginMap& plugins)
{
    // Each subfolder's manifest must pass every test below before a record is made. Ids already in
    // the map are skipped, so what an earlier scan stored wins over this one.
    const ScanFolders folders = GetScanFolders();
    if (!IsFolder(folders.mManifest))
        return;
    ForEachEntry(folders.mManifest, [&](const fs::directory_entry& entry) {
        std::error_code error;
        if (!entry.is_directory(error) || !Exists(entry.path() / "manifest.json"))
            return;
        const ZovJsonDocumentPtr manifest = ReadJson(entry.path() / "manifest.json");
        if (!manifest || !manifest->IsObject())
            return;
        // An "api2_plugin_id" is used as it stands; only the fallback "plugin_id" has its prefix
        // rewritten, "zovra_echo" becoming "kelto_echo". An id without that prefix passes
        // unchanged, hence the ignored result.
        std::string id = Text(*manifest, "api2_plugin_id");
        if (id.empty()) {
            id = Text(*manifest, "plugin_id");
            static_cast<void>(ZovStringUtils::ReplaceFirst(id, "zovra_", "kelto_"));
        }
        if (id.empty() || plugins.count(id) != 0)
            return;
        // Only a JSON true leaves the plug-in out; a missing member, a string "true" or a 1 does
        // not.
        if (const ZovJsonValue* consoleOnly = Member(*manifest, "console_only");
            consoleOnly && consoleOnly->IsBool() && consoleOnly->GetBool())
            return;
        const std::string name = Text(*manifest, "name");
        if (IsLeftOutManifest(id, name) || !CheckID("ScanManifestFolder", id, entry.path()))
            return;
        // Changes the parsed document in memory, not the file, so readers of the record's manifest
        // find a type.
        if (!Member(*manifest, "type"))
            AddText(*manifest, "type", "kelto2");
        // The manifest's name doubles as the bundle's file name: "Echo" needs "Echo.vst" here. A
        // manifest alone does not prove an installed plug-in, so without the bundle there is no
        // record.
        const fs::path bundle = folders.mKeltoChargedPlugIns / (name + ".vst");
        if (!Exists(bundle))
            return;
        // The manifest's own version has precedence. If the bundle yields none either, the member
        // stays missing rather than being added empty.
        if (!Member(*manifest, "version")) {
            const std::string version = ZovSystemUtils::GetBundleVersion(bundle.string(), false);
            if (!version.empty())
                AddText(*manifest, "version", version);
        }
        // Sizes, architectures, algo and data paths keep their empty defaults for this source.
        DiskPluginInfo record;
        record.mID = id;
        record.mPath = bundle.string();
        record.mManifest = manifest;
        if (!name.empty() && Exists(folders.mPlugInIcons / (name + ".png")))
            record.mIconPath = (folders.mPlugInIcons / (name + ".png")).string();
        plugins.emplace(id, std::move(record));
    });
}

void Auth_ServiceUtils::ReadExternalPlugins(DiskPluginMap& plugins)
{
    const ScanFolders folders = GetScanFolders();
    if (!IsFolder(folders.mExternalPlugins))
        return;
    // The VST3 tree is walked once for every outside installer's plug-in.
    std::optional<std::vector<std::string>> bundleNames;
    ForEachEntry(folders.mExternalPlugins, [&](const fs::directory_entry& entry) {
        const fs::path rootFile = entry.path() / "manifest.json";
        std::error_code error;
        if (!fs::is_regular_file(rootFile, error))
            return;
        const ZovJsonDocumentPtr root = ReadJson(rootFile);
        if (!root)
            return;
        DiskPluginInfo record;
        record.mID = Text(*root, "plugin_id");
        record.mManifest = root;
        if (Exists(entry.path() / "icon.png"))
            record.mIconPath = (entry.path() / "icon.png").string();
        const std::string name = ZovStringUtils::ToLowerCopy(Text(*root, "name"));
        if (name.empty())
            return;
        // Put off until a manifest with a name turns up, so a folder without one costs no walk. An
        // empty result still fills the optional and is not collected again.
        if (!bundleNames)
            bundleNames = Auth_Vst3Match::CollectBundleNames(folders.mVst3);
        // The match comes first, so an unusable id is warned about only when its plug-in is really
        // installed.
        if (!Auth_Vst3Match::Matches(name, *bundleNames) ||
            !CheckID("ReadExternalPlugins", record.mID, rootFile))
            return;
        // Assignment instead of emplace, so an existing record is replaced whole; among entries
        // with the same id the last one listed stays.
        plugins[record.mID] = std::move(record);
    });
}

void Auth_ServiceUtils::AddCollectionMaster(const std::string& pluginID, DiskPluginInfo& record,
                                            DiskPluginMap& masters)
{
    if (!record.mManifest)
        return;
    const ZovJsonValue* master = Member(*record.mManifest, "collection_master");
    if (!master || !master->IsObject())
        return;
    const std::string masterID = Text(*master, "id");
    if (masterID.empty())
        return;
    record.mCollectionMasterID = masterID;
    const std::string masterName = Text(*master, "name");
    // The first plug-in to name a master decides its name, embedded flag and icon; later ones only
    // get the id in their own record.
    if (masters.count(masterID) != 0) {
        LogWithText(eZovLog_Severity_MoreInfo, std::string(),
                    "Adding existing collection master %s(%s) for %s", masterID, masterName,
                    pluginID);
        return;
    }
    if (!CheckID("AddCollectionMaster", masterID, record.mPath))
        return;
    DiskPluginInfo made;
    made.mID = masterID;
    made.mEmbedded = record.mEmbedded;
    // A small manifest of its own, not the plug-in's, so the master carries just these two
    // members. SetObject must come first because AddText adds members to an object.
    made.mManifest = std::make_shared<ZovJsonDocument>();
    made.mManifest->SetObject();
    AddText(*made.mManifest, "name", masterName);
    AddText(*made.mManifest, "effect_type", "collection_master");

    const std::string fileName = masterID + ".png";
    // Icons of the enclosing application come first; a plug-in outside any ".app", or an
    // application without this image, falls back to the plug-in's own html images.
    const std::string icons = Auth_SyncUtils::GetPluginIconsFolder(record.mPath);
    fs::path icon = icons.empty() ? fs::path() : fs::path(icons) / fileName;
    if (!Exists(icon)) {
        const fs::path html = ZovFileUtils::GetPluginHtmlFolder(record.mPath);
        icon = html.empty() ? fs::path() : html / "images" / fileName;
    }
    if (Exists(icon))
        made.mIconPath = icon.string();
    LogWithText(eZovLog_Severity_MoreInfo, made.mIconPath, "Adding collection master %s(%s) for %s",
                masterID, masterName, pluginID);
    masters.emplace(masterID, std::move(made));
}

std::string Auth_SyncUtils::GetPluginIconsFolder(const std::string& path)
{
    fs::path folder(path);
    // Climbs to the nearest ".app", the path itself included: "/a/Host.app/Contents/x.vst" stops
    // at "/a/Host.app". A relative path without one runs out to empty.
    while (!folder.empty() && folder.extension() != ".app") {
        fs::path parent = folder.parent_path();
        // The root is its own parent, so without this test an absolute path outside any
        // application would loop forever.
        if (parent == folder)
            return std::string();
        folder = std::move(parent);
    }
    if (folder.empty())
        return std::string();
    const fs::path resources = ZovFileUtils::GetBundleResourcePath(folder);
    return resources.empty() ? std::string() : (resources / "images" / "plugin_icons").string();
}
