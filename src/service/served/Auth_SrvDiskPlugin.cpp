/*
 * Holds what is known of one installed plug-in beyond its bases, answers property requests from
 * it, and decides whether a data folder fits the algorithm. A request is looked up by the hash of
 * the name here and, when unknown, handed down to GetDiskBaseProperty. Verify settles the cases
 * that need no reading and leaves the others to the base's VerifyHashes, which finds the files
 * through GetManifestPath. The two format lists are worked out from the type, the support flag and
 * the stored formats, so the setters of these publish the list names instead of a stored value.
 */
#include "service/served/Auth_SrvDiskPlugin.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovPlatformInfo.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_PropertyNames.h"
#include "service/core/Auth_Utils.h"
#include "service/served/PluginFormatPrefs.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>

namespace {

// A property needs its name here, a hash constant below and a case in GetDiskPluginProperty. The
// list feeds the enumeration and the read-only test while the switch gives the value, so a name
// without a case would be listed but only passed on to the base lookup.
constexpr const char* kPropertyNames[] = {"plugin_embedded_plugin",
                                          "plugin_in_kelto3_folder",
                                          "plugin_is_dev_install",
                                          "content_owner",
                                          "collection_master",
                                          "plugin_bundle_size",
                                          "sdk_formats",
                                          "missing_sdk_formats"};

// Hashed at compile time, as case labels require; two names with the same hash would not compile,
// being duplicate labels.
constexpr uint32_t kEmbedded = Zov::Fnv1a32("plugin_embedded_plugin");
constexpr uint32_t kInKelto3Folder = Zov::Fnv1a32("plugin_in_kelto3_folder");
constexpr uint32_t kDevInstall = Zov::Fnv1a32("plugin_is_dev_install");
constexpr uint32_t kContentOwner = Zov::Fnv1a32("content_owner");
constexpr uint32_t kCollectionMaster = Zov::Fnv1a32("collection_master");
constexpr uint32_t kBundleSize = Zov::Fnv1a32("plugin_bundle_size");
constexpr uint32_t kSdkFormats = Zov::Fnv1a32("sdk_formats");
constexpr uint32_t kMissingSdkFormats = Zov::Fnv1a32("missing_sdk_formats");

constexpr Auth_PropertyNames kOwnNames(kPropertyNames);

void SetFormatNames(ZovJsonValue& out, const std::vector<Zov::ESDKType>& formats,
                    ZovJsonAllocator& allocator)
{
    // Set before the loop so that an empty list is answered as an empty array; null is kept for
    // formats that do not apply.
    out.SetArray();
    for (Zov::ESDKType format : formats)
        out.PushBack(ZovJsonValue(SDKTypeToString(format), allocator), allocator);
}

// The maker's plug-ins folder, canonical, as the program found it at start.
const std::string& CanonicalCompanyPlugInsFolder()
{
    // Resolved on the first call and kept for the life of the process, so a later change of the
    // folder or of a link in its path is not noticed.
    static const std::string sFolder =
        ZovFileUtils::GetCanonicalPath(ZovFileUtils::GetCompanyPlugInsFolder()).string();
    return sFolder;
}

} // namespace

Auth_SrvDiskPlugin::Auth_SrvDiskPlugin(std::string pluginID)
    : Auth_SrvDiskPluginBase(std::move(pluginID))
{
    // Called for its side effect alone: the first object made fixes the folder, not the first path
    // loaded.
    static_cast<void>(CanonicalCompanyPlugInsFolder());
}

Auth_SrvDiskPlugin::~Auth_SrvDiskPlugin() = default;

bool Auth_SrvDiskPlugin::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    return GetPropertyValueByHash(name, out, allocator, &Auth_SrvDiskPlugin::GetDiskPluginProperty);
}

// True means the value was written to out. Own names are tried first; the rest goes to
// GetDiskBaseProperty, which asks the plug-in base before its own switch and ends the search with
// an empty answer.
Auth_SrvPluginBase::PropertyAnswer
Auth_SrvDiskPlugin::GetDiskPluginProperty(uint32_t nameHash, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    switch (nameHash) {
    case kEmbedded:
        out.SetBool(mEmbedded);
        return true;
    case kInKelto3Folder:
        out.SetBool(mInKelto3Folder);
        return true;
    case kDevInstall:
        out.SetBool(mDevInstall);
        return true;
    case kContentOwner:
        out.SetString(mContentOwner, allocator);
        return true;
    case kCollectionMaster:
        out.SetString(GetCollectionMaster(), allocator);
        return true;
    case kBundleSize:
        out.SetUint64(mBundleSize);
        return true;
    case kSdkFormats:
        // A development install still lists its installed formats, as only the support flag and
        // the type are asked here. For a "kelto2" development install with two formats this gives
        // both names, while "missing_sdk_formats" gives an empty array because HasSdkFormats is
        // false.
        if (mSdkFormatsSupported && IsFormatType())
            SetFormatNames(out, mSdkFormats, allocator);
        else
            out.SetNull();
        return true;
    case kMissingSdkFormats:
        SetFormatNames(out, GetMissingSdkFormats(), allocator);
        return true;
    default:
        return GetDiskBaseProperty(nameHash, out, allocator);
    }
}

void Auth_SrvDiskPlugin::GetPropertyNames(std::vector<std::string>& names)
{
    Auth_SrvDiskPluginBase::GetPropertyNames(names);
    kOwnNames.AppendTo(names);
}

bool Auth_SrvDiskPlugin::IsPropertyReadOnly(const std::string& name)
{
    // Served names of this class and its bases are read-only to property writers and change
    // through the setters; other names follow the rule of the served object.
    const uint32_t nameHash = Zov::Fnv1a32(name);
    return kOwnNames.Has(nameHash) || IsDiskBaseProperty(nameHash) ||
           ZovSrv_Object::IsPropertyReadOnly(name);
}

void Auth_SrvDiskPlugin::LoadFromPath(const std::string& path)
{
    // Taken before the base stores the path; afterwards both sides would be equal and the flags
    // would stay as they were. Compared as paths, so "/a//b" and "/a/b" count as one place.
    const bool differs = std::filesystem::path(path) != std::filesystem::path(GetPluginPath());
    Auth_SrvDiskPluginBase::LoadFromPath(path);
    if (!differs)
        return;
    // Both flags are judged from the path as stored. Until a first differing path arrives they
    // keep their initial values: in the maker's folder and no development install.
    const std::string& stored = GetPluginPath();
    Store(mDevInstall, ZovFileUtils::IsDevPluginsFolder(stored), "plugin_is_dev_install");
    const std::string& company = CanonicalCompanyPlugInsFolder();
    const std::string canonical = ZovFileUtils::GetCanonicalPath(stored).string();
    // Both sides are canonical, so a link on the way does not hide a match. Searching backwards
    // from position 0 can only match at the start, which makes this a prefix test. An empty folder
    // name would be a prefix of every path and is ruled out first.
    const bool inFolder = !company.empty() && canonical.rfind(company, 0) == 0;
    Store(mInKelto3Folder, inFolder, "plugin_in_kelto3_folder");
}

// In the two short cuts the completion runs before this returns, so a caller must be ready for
// that. The verify state is not changed here; the outcome reaches the caller through the
// completion alone.
void Auth_SrvDiskPlugin::Verify(VerifyCompletion completion)
{
    constexpr auto kCategory = eZovLog_Category_AuthDownload;
    const std::string& id = GetPluginID();
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_MoreInfo, GetPluginPath().c_str(), "%s",
                               "Verify");
    // The key turns plug-in verification off while it is on.
    if (IsVerificationOff()) {
        if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Info))
            ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                           "%s: plugin verification not enabled %s", "Verify", id.c_str());
        if (completion)
            completion(passed);
        return;
    }
    // Both signs of data must be absent. A known size without a path still goes on, but
    // GetManifestPath is then empty, no file is listed, and the check passes with nothing to
    // compare.
    if (GetDataFolderPath().empty() && GetDataFolderSize() == 0) {
        if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Info))
            ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                           "%s: %s does not contain data, so skipping hash verification", "Verify",
                           id.c_str());
        if (completion)
            completion(passed);
        return;
    }
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_MoreInfo, GetDataFolderPath().c_str(),
                               "%s - content.  data size = %llu", "Verify",
                               static_cast<unsigned long long>(GetDataFolderSize()));
    // The wrapper turns the yes or no of the check into passed or failed_data_hash and copes with
    // an empty completion.
    VerifyHashes(ReportVerification(std::move(completion)));
}

std::string Auth_SrvDiskPlugin::GetManifestPath()
{
    // Without a data folder there is no manifest (not one in the working
    // directory).
    if (GetDataFolderPath().empty())
        return std::string();
    return (std::filesystem::path(GetDataFolderPath()) / "manifest.json").string();
}

// The relink asks this of the folder in place and of each existing candidate. A manifest that is
// missing, unreadable or without the hash member means no match and is not logged here; only two
// differing hashes are.
bool Auth_SrvDiskPlugin::CheckDataCompatibility(const std::string& dataFolderPath)
{
    const std::string file = (std::filesystem::path(dataFolderPath) / "manifest.json").string();
    if (!ZovFileUtils::Exists(file))
        return false;
    ZovJsonDocument manifest;
    if (!ZovVar::FromFile(manifest, file) || !manifest.IsObject())
        return false;
    const auto found = manifest.FindMember("version_hash");
    if (found == manifest.MemberEnd())
        return false;
    // A value of another kind counts as an empty string. The length is passed along so that text
    // holding a NUL is not cut short.
    const std::string hash = found->value.IsString() ? std::string(found->value.GetString(),
                                                                   found->value.GetStringLength())
                                                     : std::string();
    if (hash == mAlgoVersionHash)
        return true;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "CheckDataCompatibility: %s hashes from data and algo manifest.json files "
                       "are different",
                       GetPluginID().c_str());
    return false;
}

void Auth_SrvDiskPlugin::SetPluginType(const std::string& pluginType)
{
    if (pluginType == GetPluginType())
        return;
    // Stored before the lists are published, because IsFormatType reads the type when a listener
    // asks for them.
    Auth_SrvDiskPluginBase::SetPluginType(pluginType);
    PublishFormats(true);
}

void Auth_SrvDiskPlugin::SetEmbeddedPlugin(bool embedded)
{
    Store(mEmbedded, embedded, "plugin_embedded_plugin");
}

void Auth_SrvDiskPlugin::SetContentOwner(const std::string& owner)
{
    Store(mContentOwner, owner, "content_owner");
}

void Auth_SrvDiskPlugin::SetBundleSize(uint64_t size)
{
    Store(mBundleSize, size, "plugin_bundle_size");
}

// Another spelling of the same path keeps the old string. The architectures are not read again
// here; UpdateAlgoArchitectures has to follow for that.
void Auth_SrvDiskPlugin::SetAlgoPath(const std::string& path)
{
    if (std::filesystem::path(path) != std::filesystem::path(mAlgoPath))
        mAlgoPath = path;
}

void Auth_SrvDiskPlugin::SetAlgoArchitectures(const std::vector<std::string>& architectures)
{
    // The order of the elements counts. Leaving on an equal list also keeps the line below from
    // being logged again for an unchanged bundle.
    if (architectures == mArchitectures)
        return;
    mArchitectures = architectures;
    const std::string machine = GetMachineArchitecture();
    if (!Auth_Utils::DoesNotContain(mArchitectures, machine))
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s - plugin %s is installed for %s only, not this machine's %s",
                       "SetAlgoArchitectures", GetPluginID().c_str(),
                       ZovStringUtils::Join(mArchitectures, ",").c_str(), machine.c_str());
}

void Auth_SrvDiskPlugin::UpdateAlgoArchitectures()
{
    // Without a path there is no executable to ask, so the list is emptied and does not keep the
    // architectures of an earlier bundle.
    SetAlgoArchitectures(mAlgoPath.empty() ? std::vector<std::string>()
                                           : GetExecutableArchitectures(mAlgoPath));
}

void Auth_SrvDiskPlugin::SetSdkFormats(const Formats& formats)
{
    if (formats == mSdkFormats)
        return;
    mSdkFormats = formats;
    // The missing formats are derived from the installed ones, so both names are published.
    PublishFormats(true);
}

void Auth_SrvDiskPlugin::SetSdkFormatsSupported(bool supported)
{
    if (supported == mSdkFormatsSupported)
        return;
    mSdkFormatsSupported = supported;
    // The flag switches "sdk_formats" between a list and null, and "missing_sdk_formats" between a
    // computed and an empty list.
    PublishFormats(true);
}

void Auth_SrvDiskPlugin::SetOfferedSdkFormats(const Formats& formats)
{
    if (formats == mOfferedSdkFormats)
        return;
    mOfferedSdkFormats = formats;
    // Offered formats enter only the missing list, so "sdk_formats" is left out.
    PublishFormats(false);
}

bool Auth_SrvDiskPlugin::IsFormatType() const
{
    return GetPluginType() == "kelto2" || Auth_Utils::IsOrlenComponentWithWrappers(GetPluginType());
}

bool Auth_SrvDiskPlugin::HasSdkFormats() const
{
    return !mDevInstall && mSdkFormatsSupported && IsFormatType();
}

Auth_SrvDiskPlugin::Formats Auth_SrvDiskPlugin::GetMissingSdkFormats() const
{
    if (!HasSdkFormats())
        return Formats();
    // Worked out on each call and not kept, so it follows the stored lists without a refresh step.
    return PluginFormatPrefs::GetMissingFormats(GetPluginType(), mSdkFormats, mOfferedSdkFormats);
}

void Auth_SrvDiskPlugin::PublishFormats(bool installedToo)
{
    if (installedToo)
        Publish("sdk_formats");
    Publish("missing_sdk_formats");
}
