// The install plans by package type: what the archives put into the item's
// extraction folders, turned into numbered entries whose keys are fixed per
// builder, so that the order of placing is fixed and a package that holds two
// of one kind of content is refused.

#include "service/downloads/Auth_DownloadUtils.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovPluginConstants.h"
#include "service/core/Auth_FileIO.h"
#include "service/downloads/Auth_DownloadUtilsLog.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Auth_DownloadTypes::InstallSpec;
using ZovSrv_ErrorKeys::kAuthInvlalidPlugin;
using Plan = std::optional<InstallSpec>;

namespace {

// The children of a native bundle recognised by the hash of their name.
constexpr uint32_t kNativeKey2Hash = 0x9fa61715u;
constexpr uint32_t kNativePresetsHash = 0x198c3dec;
constexpr uint32_t kNativeKey4Hash = 0xb301a512u;

constexpr uint16_t kReadOnlyFile = 0444;
// A folder needs the execute bits to be entered, so its read-only mode is 0555 where a file's is
// 0444.
constexpr uint16_t kReadOnlyFolder = 0555;

// The entries of a folder in the order the file system gives them; an entry
// that cannot be read ends the listing, a missing folder lists nothing.
std::vector<fs::path> List(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code error;
    // The overloads that take an error code keep a file system failure from throwing. After an
    // error the entries gathered so far are returned, so a caller cannot tell a cut listing from a
    // short one.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        out.push_back(it->path());
    return out;
}

// Every entry below a folder, at any depth, in the order of a recursive
// listing; links are listed, never followed.
std::vector<fs::path> ListRecursive(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code error;
    // With the default options a linked folder is not entered. A folder comes before what it
    // holds, and the demo session plan numbers its mode changes in this order.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        out.push_back(it->path());
    return out;
}

// The entry's own kind: a link to a folder is no folder here.
bool IsFolder(const fs::path& path)
{
    std::error_code error;
    // A status that fails has a type other than directory, so the builders pass over an entry they
    // cannot look at instead of stopping.
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool IsFile(const fs::path& path)
{
    std::error_code error;
    // A link to a regular file is not a file here either, so a link inside a preset folder gets no
    // entry of its own.
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    // The link itself is asked about, so one whose target is gone still counts as present; a
    // status that fails for another reason counts as absent.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

bool IsIcon(const fs::path& path)
{
    // The kind is tested first: a folder or a link is no icon, whatever IsIconFile says of its
    // path.
    return IsFile(path) && Auth_FileIO::IsIconFile(path.string());
}

// The system folder of a format bundle's extension, empty for any other.
fs::path FormatFolderOf(const fs::path& path)
{
    // The comparison is exact, case included: "Comp.vst3" gives the VST3 folder, "Comp.VST3" an
    // empty path. Callers use the empty path as the answer "not a format bundle" and must test for
    // it before joining a name to it.
    const std::string extension = path.extension().string();
    if (extension == ".aaxplugin")
        return ZovFileUtils::GetAaxSystemFolder();
    if (extension == ".vst3")
        return ZovFileUtils::GetVst3SystemFolder();
    if (extension == ".vst")
        return ZovFileUtils::GetVstSystemFolder();
    if (extension == ".component")
        return ZovFileUtils::GetAuSystemFolder();
    return {};
}

fs::path IconTarget(const Auth_Plugin& item, const fs::path& icon)
{
    // The item's id goes into the path, which is why each builder calls RefuseId before it looks
    // at an entry.
    return Auth_FileIO::GetContentPath(item.mID) / icon.filename();
}

// The folders of the one or two passes of the recording application's
// packages: the extraction folder, then the data extraction folder when the
// data was extracted there on its own.
std::vector<std::pair<fs::path, bool>> Passes(const Auth_Plugin& item)
{
    // The flag marks the first pass. Separate data in a folder of its own gives {extraction, true}
    // and {data, false}. When both names lead to the same folder there is one pass; a second would
    // meet the same bundle again and claim its data key twice, and the package would be refused.
    std::vector<std::pair<fs::path, bool>> passes = {{item.GetExtractionFolder(), true}};
    if (item.mSeparateData && Auth_DownloadUtilsPaths::Normal(item.GetDataExtractionFolder()) !=
                                  Auth_DownloadUtilsPaths::Normal(item.GetExtractionFolder()))
        passes.emplace_back(item.GetDataExtractionFolder(), false);
    return passes;
}

// Where relocatable data goes: the standard place, or below the plug-ins
// folder of the item's custom base (made when missing).
fs::path RelocatableBase(const Auth_Plugin& item)
{
    // The builders come here only when the item has a custom base; without one they use the system
    // data path itself, so no folder is made just by planning.
    return fs::path(Auth_FileIO::GetPluginsFolder(item.mCustomPluginBase.string(), true));
}

Plan Refused(const Auth_Plugin& item, const char* why, const char*& error)
{
    // The shared way out of a refusal: it logs the reason, sets the key and yields no plan.
    // `error` is left untouched when a plan is made, so callers must test the plan and not the
    // key.
    PL_LOG(Error, "%s: plugin: %s, package refused: %s", "InstallFiles", item.mID.c_str(), why);
    error = kAuthInvlalidPlugin;
    return std::nullopt;
}

// A package whose id would not stay one path element is refused first.
bool RefuseId(const Auth_Plugin& item, const char*& error)
{
    // The id becomes part of target paths, the icon's and relocated session data's among them; an
    // id such as "a/b" or "../x" would point them at another folder. True means refused, and the
    // caller then returns no plan.
    if (Auth_FileIO::IsSinglePathElement(item.mID))
        return false;
    Refused(item, "the id is not one path element", error);
    return true;
}

// The plan, unless one of its keys was taken twice.
Plan Accepted(const Auth_Plugin& item, InstallSpec plan, bool taken, const char*& error)
{
    // Builders gather the answers of AddFile, AddChmod and AddTouch with |= over the whole
    // package, and the sum is judged once here. Two icons in a preset package both claim key 0,
    // for example, so `taken` is true and no plan comes back.
    if (taken)
        return Refused(item, "a key is taken twice", error);
    return plan;
}

// Demo sessions and models: refused also without files or without the
// session or model folder (key 0).
Plan AcceptedWithFolder(const Auth_Plugin& item, InstallSpec plan, bool taken, const char*& error)
{
    // The files are ordered by key, so the first one tells whether key 0 is there: a package with
    // just an icon starts at 1 and is refused. The test for an empty plan has to come first,
    // because begin() of an empty one must not be read.
    if (plan.files.empty() || plan.files.begin()->first != 0)
        return Refused(item, "no folder in the package", error);
    return Accepted(item, std::move(plan), taken, error);
}

// Makes the plan and hands it to InstallFiles, or refuses the package.
template <class Make>
void Build(const Auth_DownloadUtils::HelperTool& helper, const Auth_PluginPtr& item,
           const Make& make, Auth_DownloadUtils::DataFolderStep updateDataFolder,
           Auth_DownloadUtils::Completion completion)
{
    const char* error = nullptr;
    const Plan plan = make(*item, error);
    // Each maker sets `error` before it returns no plan. A new maker must do so too, since a null
    // key tells the completion that the install succeeded.
    if (!plan) {
        completion(error);
        return;
    }
    // From here the completion belongs to InstallFiles, and this function must not call it again.
    Auth_DownloadUtils::InstallFiles(helper, item, *plan, std::move(updateDataFolder),
                                     std::move(completion));
}

} // namespace

// Keys 0 to 4 are fixed: manifest, icon, two children known by hash, and a presets folder between
// them at 3. Format bundles count from 5. A second native bundle with a manifest claims key 0
// again and the package is refused. A package without any native bundle yields an empty plan and
// no error; InstallNativePlugin turns that into a failure.
Plan Auth_DownloadUtils::MakeNativePluginPlan(const Auth_Plugin& item, const char*& error)
{
    if (RefuseId(item, error))
        return std::nullopt;
    InstallSpec plan;
    bool taken = false;
    const fs::path plugIns = ZovFileUtils::GetCompanyPlugInsFolder();
    // Counted outside the loop, so format bundles of different native bundles cannot collide. A
    // ".vst3" listed first gets 5, a ".component" after it gets 6; the numbers follow the listing
    // and not the format.
    uint32_t formatKey = 5;
    for (const fs::path& bundle : List(item.GetExtractionFolder())) {
        // Other entries of the extraction folder are passed over, not refused.
        if (!IsFolder(bundle) || !ZovFileUtils::IsNativePlugin(bundle))
            continue;
        const fs::path destination = plugIns / bundle.filename();
        if (Exists(bundle / kManifestFileName)) {
            // The catalogue scan reads the placed manifest: one it cannot
            // parse would leave an installed plug-in nobody sees.
            ZovJsonDocument manifest;
            if (!ZovVar::FromFile(manifest, (bundle / kManifestFileName).string()))
                return Refused(item, "the bundle's manifest is not JSON", error);
            taken |= plan.AddFile(0, false, bundle / kManifestFileName,
                                  destination / kManifestFileName, false);
        }
        // Relative to the bundle and used on both sides, so the icon keeps its place inside the
        // placed bundle.
        const fs::path icon = fs::path("Contents/Resources/html") / kIconFileName;
        if (Exists(bundle / icon))
            taken |= plan.AddFile(1, false, bundle / icon, destination / icon, false);
        // The bundle is not placed whole. Children that match neither a format extension nor one
        // of the hashes get no entry and stay in the extraction folder.
        for (const fs::path& child : List(bundle)) {
            const fs::path name = child.filename();
            // The extension is tested before the name, and a match goes to the system folder of
            // its format instead of the plug-in's own folder.
            if (const fs::path folder = FormatFolderOf(child); !folder.empty()) {
                taken |= plan.AddFile(formatKey++, false, child, folder / name, false);
                continue;
            }
            // The hash covers the exact name, so a child spelled or capitalised differently falls
            // to the default case and is not placed.
            switch (Zov::Fnv1a32(name.string())) {
            case kNativeKey2Hash:
                taken |= plan.AddFile(2, false, child, destination / name, false);
                break;
            case kNativePresetsHash:
                // Only the first real folder listed is taken, and it goes to the user presets
                // folder under its own name, outside the bundle's destination. Files before it are
                // skipped.
                for (const fs::path& presets : List(child)) {
                    if (!IsFolder(presets))
                        continue;
                    taken |= plan.AddFile(3, false, presets,
                                          Auth_FileIO::GetUserPresetsFolder() / presets.filename(),
                                          false);
                    // Leaves the loop over the presets; the break after the loop leaves the
                    // switch.
                    break;
                }
                break;
            case kNativeKey4Hash:
                taken |= plan.AddFile(4, false, child, destination / name, false);
                break;
            default:
                break;
            }
        }
    }
    return Accepted(item, std::move(plan), taken, error);
}

// Keys are 0 and 1 for the two code bundles, 2 data, 3 XML, 4 plist, 5 extras, and format bundles
// from 6. The first pass takes everything, the second just data. With separate data the extraction
// folder gives, say, keys 0 and 1, and the data extraction folder key 2; if both hold a data
// folder, key 2 is taken twice and the package is refused.
Plan Auth_DownloadUtils::MakeOrlenComponentPlan(const Auth_Plugin& item, bool nksSupport,
                                                const char*& error)
{
    if (RefuseId(item, error))
        return std::nullopt;
    InstallSpec plan;
    bool taken = false;
    const fs::path plugIns = ZovFileUtils::GetCompanyPlugInsFolder();
    uint32_t formatKey = 6;
    for (const auto& [folder, first] : Passes(item)) {
        for (const fs::path& bundle : List(folder)) {
            // Both passes look for a component bundle, so separately extracted data must also lie
            // inside a folder with this extension; loose data is passed over.
            if (!IsFolder(bundle) || bundle.extension() != ".orlencomponent")
                continue;
            const fs::path name = bundle.filename();
            const fs::path root = plugIns / name;
            if (first) {
                plan.rootPath = root;
                // A part that the bundle lacks is left out without refusing the package.
                for (const auto& [key, part] :
                     {std::pair{0u, kAlgoBundleName}, std::pair{1u, kGuiBundleName}})
                    if (Exists(bundle / part))
                        taken |= plan.AddFile(key, false, bundle / part, root / part, false);
                const fs::path extras = bundle / kExtrasFolderName;
                // Without `nksSupport` the extras stay in the extraction folder, and keys 3 to 5
                // remain unused.
                if (nksSupport && Exists(extras)) {
                    fs::path xml;
                    fs::path plist;
                    if (IsFolder(extras)) {
                        for (const fs::path& file : List(extras)) {
                            if (Auth_FileIO::IsXmlFile(file.string()))
                                xml = file;
                            if (Auth_FileIO::IsPlistFile(file.string()))
                                plist = file;
                            if (!xml.empty() && !plist.empty())
                                break;
                        }
                    }
                    // The XML and the plist lie inside the folder that key 5 places whole, so they
                    // have the lower keys 3 and 4 and are dealt with before it.
                    if (!xml.empty())
                        taken |= plan.AddFile(
                            3, false, xml, ZovFileUtils::GetServiceCenterFolder() / xml.filename(),
                            true);
                    if (!plist.empty())
                        taken |= plan.AddFile(
                            4, false, plist,
                            ZovFileUtils::GetSystemPreferencesFolder() / plist.filename(), true);
                    // Added even when neither file was found, or when the extras entry is not a
                    // folder.
                    taken |= plan.AddFile(5, false, extras, root / kExtrasFolderName, false);
                }
                for (const fs::path& child : List(bundle))
                    if (const fs::path format = FormatFolderOf(child); !format.empty())
                        taken |= plan.AddFile(formatKey++, false, child, format / child.filename(),
                                              false);
            }
            const fs::path data = bundle / kDataFolderName;
            if (Exists(data)) {
                // The system path is where the component's data is expected, the relocatable path
                // where the files really go. Without a custom base they are equal. With one, the
                // data lands in the custom plug-ins folder under the bundle's name, and the
                // data-folder step gets both paths to join them.
                plan.systemDataPath = root / kDataFolderName;
                plan.relocatableDataPath = item.mCustomPluginBase.empty()
                                               ? plan.systemDataPath
                                               : RelocatableBase(item) / name / kDataFolderName;
                taken |= plan.AddFile(2, item.mSeparateData, data, plan.relocatableDataPath, false);
            }
        }
    }
    // An empty plan passes here; InstallOrlenComponent decides whether that is acceptable.
    return Accepted(item, std::move(plan), taken, error);
}

// Each preset file is an entry of its own, so new files can join a folder that is already
// installed. Key 0 is the icon's and files count from 1 across all folders. If a.x and c.x are new
// and b.x is installed, a.x gets 1, c.x gets 2 and b.x none.
Plan Auth_DownloadUtils::MakeChannelStripPresetsPlan(const Auth_Plugin& item, const char*& error)
{
    if (RefuseId(item, error))
        return std::nullopt;
    InstallSpec plan;
    bool taken = false;
    uint32_t key = 1;
    for (const fs::path& entry : List(item.GetExtractionFolder())) {
        if (IsIcon(entry)) {
            plan.iconPath = IconTarget(item, entry);
            taken |= plan.AddFile(0, false, entry, plan.iconPath, false);
        } else if (IsFolder(entry)) {
            const fs::path target =
                ZovFileUtils::GetChannelStripPresetsFolder(true) / entry.filename();
            plan.rootPath = target;
            for (const fs::path& file : ListRecursive(entry)) {
                if (!IsFile(file))
                    continue;
                // The relative path is worked out from the text alone: <entry>/Sub/a.x becomes
                // Sub/a.x below the target, so subfolders are kept.
                const fs::path destination = target / file.lexically_relative(entry);
                // A preset already installed is kept as it is.
                if (Exists(destination))
                    continue;
                taken |= plan.AddFile(key, false, file, destination, false);
                // The mode change shares the file's key. Both use the same number, and the key
                // moves on only after a file was added, which leaves no gaps.
                taken |= plan.AddChmod(key, destination, kReadOnlyFile, false);
                ++key;
            }
        }
    }
    // A package whose presets are all installed and that brings no icon ends as an empty plan,
    // which InstallFiles completes at once.
    return Accepted(item, std::move(plan), taken, error);
}

// Key 0 is the session folder, for its file entry, mode change and touch alike, and key 1 the
// icon. A second folder or icon, in the same pass or the other, takes a key twice and refuses the
// package.
Plan Auth_DownloadUtils::MakeOrlenDemoSessionPlan(const Auth_Plugin& item, const char*& error)
{
    if (RefuseId(item, error))
        return std::nullopt;
    InstallSpec plan;
    bool taken = false;
    for (const auto& [folder, first] : Passes(item)) {
        static_cast<void>(first); // both passes look at every entry
        for (const fs::path& entry : List(folder)) {
            if (IsIcon(entry)) {
                plan.iconPath = IconTarget(item, entry);
                taken |= plan.AddFile(1, false, entry, plan.iconPath, false);
                continue;
            }
            if (!IsFolder(entry))
                continue;
            const fs::path name = entry.filename();
            plan.systemDataPath = ZovFileUtils::GetOrlenSessionPresetsFolder() / name;
            plan.rootPath = plan.systemDataPath;
            // With a custom base the item's id stands between the base and the folder name, unlike
            // a component's data, which goes straight below the base.
            plan.relocatableDataPath = item.mCustomPluginBase.empty()
                                           ? plan.systemDataPath
                                           : RelocatableBase(item) / item.mID / name;
            // Refers to the plan's own field, so the path must be settled before this line; the
            // entries below are built from it.
            const fs::path& target = plan.relocatableDataPath;
            taken |= plan.AddFile(0, item.mSeparateData, entry, target, false);
            taken |= plan.AddChmod(0, target, kReadOnlyFolder, false);
            taken |= plan.AddTouch(0, target, false);
            uint32_t index = 0;
            for (const fs::path& below : ListRecursive(entry)) {
                if (!IsFolder(below))
                    continue;
                // Subfolder modes start at 2, after the folder's 0 and the icon's 1. A session
                // with Audio and Audio/Takes gives 2 for the first and 3 for the second, both
                // below the target. Files get no mode entry.
                taken |= plan.AddChmod(index + 2, target / below.lexically_relative(entry),
                                       kReadOnlyFolder, false);
                ++index;
            }
        }
    }
    return AcceptedWithFolder(item, std::move(plan), taken, error);
}

// Models are not relocated: the custom base is not consulted and just the extraction folder is
// read. Key 0 is the model folder and 1 the icon, as for demo sessions, but here the icon gets a
// mode change too.
Plan Auth_DownloadUtils::MakeOrlenModelsPlan(const Auth_Plugin& item, const char*& error)
{
    if (RefuseId(item, error))
        return std::nullopt;
    InstallSpec plan;
    bool taken = false;
    for (const fs::path& entry : List(item.GetExtractionFolder())) {
        if (IsIcon(entry)) {
            plan.iconPath = IconTarget(item, entry);
            taken |= plan.AddFile(1, false, entry, plan.iconPath, false);
            taken |= plan.AddChmod(1, plan.iconPath, kReadOnlyFile, false);
            continue;
        }
        if (!IsFolder(entry))
            continue;
        const fs::path target = ZovFileUtils::GetOrlenModelsFolder() / entry.filename();
        plan.systemDataPath = target;
        plan.rootPath = target;
        // Equal to the system path, so the data-folder step is told of a single place.
        plan.relocatableDataPath = target;
        taken |= plan.AddFile(0, false, entry, target, false);
        taken |= plan.AddChmod(0, target, kReadOnlyFolder, false);
        uint32_t index = 0;
        // One level only: files in deeper folders get no mode entry.
        for (const fs::path& file : List(entry)) {
            if (!IsFile(file))
                continue;
            taken |= plan.AddChmod(index + 2, target / file.filename(), kReadOnlyFolder, false);
            ++index;
        }
    }
    return AcceptedWithFolder(item, std::move(plan), taken, error);
}

void Auth_DownloadUtils::InstallNativePlugin(const HelperTool& helper, const Auth_PluginPtr& item,
                                             DataFolderStep updateDataFolder, Completion completion)
{
    // Without a plug-in bundle's manifest (key 0) nothing the disk scan
    // reads as installed would be placed: the install fails, as a script
    // that places no manifest does, instead of ending complete.
    const auto make = [](const Auth_Plugin& plugin, const char*& error) -> Plan {
        Plan plan = MakeNativePluginPlan(plugin, error);
        // The plan is tested first, so a refusal by the maker keeps its own key. A package with
        // only format bundles has keys from 5 up and fails here.
        if (plan && !plan->files.contains(0)) {
            PL_LOG(Error, "%s: plugin: %s, package refused: no plug-in bundle with a manifest",
                   "InstallFiles", plugin.mID.c_str());
            error = ZovSrv_ErrorKeys::kAuthPluginVerifyFailed;
            return std::nullopt;
        }
        return plan;
    };
    Build(helper, item, make, std::move(updateDataFolder), std::move(completion));
}

void Auth_DownloadUtils::InstallOrlenComponent(const HelperTool& helper, const Auth_PluginPtr& item,
                                               bool nksSupport, DataFolderStep updateDataFolder,
                                               Completion completion)
{
    // A package without a component bundle that holds anything to place
    // (say, an archive of other folders) fails as the native one does,
    // unless every file it brings is reused from the installed copy.
    const auto make = [nksSupport](const Auth_Plugin& plugin, const char*& error) -> Plan {
        Plan plan = MakeOrlenComponentPlan(plugin, nksSupport, error);
        // Tolerates an absent component list and null entries in it. It is asked only when the
        // plan has no files, and one reuse path is then enough to let the empty plan through to
        // InstallFiles, which stages the reused files.
        const auto reused = [&plugin] {
            return plugin.mComponents &&
                   std::any_of(plugin.mComponents->begin(), plugin.mComponents->end(),
                               [](const Auth_ComponentPtr& component) {
                                   return component && !component->mExistingPath.empty();
                               });
        };
        if (plan && plan->files.empty() && !reused()) {
            PL_LOG(Error, "%s: plugin: %s, package refused: no component bundle to place",
                   "InstallFiles", plugin.mID.c_str());
            error = ZovSrv_ErrorKeys::kAuthPluginVerifyFailed;
            return std::nullopt;
        }
        return plan;
    };
    Build(helper, item, make, std::move(updateDataFolder), std::move(completion));
}

void Auth_DownloadUtils::InstallChannelStripPresets(const HelperTool& helper,
                                                    const Auth_PluginPtr& item,
                                                    DataFolderStep updateDataFolder,
                                                    Completion completion)
{
    // The maker is used directly, because an empty plan is a valid result for presets.
    Build(helper, item, &MakeChannelStripPresetsPlan, std::move(updateDataFolder),
          std::move(completion));
}

void Auth_DownloadUtils::InstallOrlenDemoSession(const HelperTool& helper,
                                                 const Auth_PluginPtr& item,
                                                 DataFolderStep updateDataFolder,
                                                 Completion completion)
{
    // The maker itself refuses a package without a session folder, so no further check is wrapped
    // around it.
    Build(helper, item, &MakeOrlenDemoSessionPlan, std::move(updateDataFolder),
          std::move(completion));
}

void Auth_DownloadUtils::InstallOrlenModels(const HelperTool& helper, const Auth_PluginPtr& item,
                                            DataFolderStep updateDataFolder, Completion completion)
{
    Build(helper, item, &MakeOrlenModelsPlan, std::move(updateDataFolder), std::move(completion));
}
