/*
 * Keeps the paths, move progress and verify state of an installed item, checks its data folder
 * against the digests in its manifest, and repairs the link to a data folder on another volume. A
 * check gathers its input on the main context, reads the files on the low one and delivers back on
 * main; requests made meanwhile share that run. A relink goes from RelinkDataFolder through
 * LinkStep and AfterLinkStep to FinishRelink, with the removal and creation of the link as
 * asynchronous steps between. Both hold the object only weakly, so it may go away while they run.
 */
#include "service/served/Auth_SrvDiskPluginBase.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovSha384.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_PropertyNames.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The version, build number, release notes and data folder size are listed here without a case in
// GetDiskBaseProperty; in that lookup only GetPluginBaseProperty, which is asked first, can supply
// them.
constexpr const char* kPropertyNames[] = {"path",
                                          "plugin_version",
                                          "plugin_build_number",
                                          "plugin_release_notes",
                                          "plugin_data_folder_path",
                                          "plugin_real_data_folder_path",
                                          "plugin_icon",
                                          "plugin_data_folder_size",
                                          "plugin_moving_data_folder",
                                          "plugin_moving_df_progress",
                                          "plugin_verify_state"};

constexpr uint32_t kPath = Zov::Fnv1a32("path");
constexpr uint32_t kDataFolderPath = Zov::Fnv1a32("plugin_data_folder_path");
constexpr uint32_t kRealDataFolderPath = Zov::Fnv1a32("plugin_real_data_folder_path");
constexpr uint32_t kIcon = Zov::Fnv1a32("plugin_icon");
constexpr uint32_t kMoving = Zov::Fnv1a32("plugin_moving_data_folder");
constexpr uint32_t kMovingProgress = Zov::Fnv1a32("plugin_moving_df_progress");
constexpr uint32_t kVerifyState = Zov::Fnv1a32("plugin_verify_state");

constexpr Auth_PropertyNames kOwnNames(kPropertyNames);

// Indexed by the numeric value of VerifyState, so the order must follow the enumeration and a new
// state needs its name at the same place.
constexpr const char* kVerifyStateNames[] = {"unverified", "passed", "failed_data_hash"};

constexpr const char* kVerifyHashes = "Auth_SrvDiskPluginBase::VerifyHashes";

void Log(ZovLog_Category category, ZovLog_Severity severity, const std::string& text,
         const char* format, const char* a = "", const char* b = "", const char* c = "")
{
    // Asked first so that a disabled line costs no formatting. The three arguments are passed on
    // whatever the format uses; those it does not name are ignored.
    if (!ZovLog::IsLineEnabled(category, severity))
        return;
    if (text.empty())
        ZovLog::Printf(category, severity, format, a, b, c);
    else
        ZovLog::PrintfWithText(category, severity, text.c_str(), format, a, b, c);
}

void LogRelink(ZovLog_Severity severity, const char* format, const std::string& name,
               const char* code = "")
{
    Log(eZovLog_Category_Authlib, severity, std::string(), format, name.c_str(), code);
}

// A name of the manifest's tree that stays one element below its folder.
bool IsPlainName(const std::string& name)
{
    // The length 2 keeps the NUL in the set of refused characters; as a plain C string the set
    // would hold only the slash. Joined to a folder, ".." would climb out of it and a name
    // starting with a slash would replace it altogether. So "Contents" is accepted, while "a/b",
    // ".." and an empty name are not.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The digest check itself, on the background context: each file in order,
// stopping at the first that is missing (unless it expects no digest) or
// differs.
bool CheckFiles(const Auth_SrvDiskPluginBase::FileHashes& files, const std::string& base,
                bool forceMismatch)
{
    constexpr auto kCategory = eZovLog_Category_AuthDownload;
    constexpr auto kMore = eZovLog_Severity_MoreInfo;
    // Comes before the test of the base folder, so an item that lists no files passes even without
    // a data folder path, and also when a mismatch is forced.
    if (files.empty())
        return true;
    if (ZovLog::IsLineEnabled(kCategory, kMore))
        ZovLog::PrintfWithText(kCategory, kMore, base.c_str(), "%s - num hashes = %d",
                               kVerifyHashes, static_cast<int>(files.size()));
    // Without a folder to read from, nothing is read at all.
    bool success = !base.empty();
    // One large buffer for every file: a data folder holds gigabytes.
    std::vector<unsigned char> buffer(success ? ZovSha384::kLargeReadBlockSize : 0);
    for (auto it = files.begin(); success && it != files.end(); ++it) {
        const std::string full = (fs::path(base) / it->first).string();
        // Stays empty when the file is missing or its reading fails, and then equals only an empty
        // expected digest. A file that was read gives the 96 hex digits of SHA-384, compared as
        // text, so the manifest must use the same letter case.
        std::string actual;
        if (ZovFileUtils::Exists(full)) {
            Log(kCategory, kMore, full, "%s - verifying hash of", kVerifyHashes);
            // Made anew for each file, as every file has its own digest; only the read buffer is
            // shared.
            ZovSha384 sha;
            if (sha.UpdateFromFile(full, buffer)) {
                sha.Finish();
                actual = sha.ToHexString();
            }
        } else {
            // Logged but not yet a failure: the comparison below decides, because an entry without
            // a digest may be absent.
            Log(kCategory, eZovLog_Severity_Error, full, "%s - path does not exist:", "operator()");
        }
        const std::string& expected = it->second;
        Log(kCategory, kMore, std::string(), "%s - actual: %s, expected: %s", kVerifyHashes,
            actual.c_str(), expected.c_str());
        // With a forced mismatch the first file fails even when its digests agree, which ends the
        // loop after one file.
        if (actual == expected && !forceMismatch)
            continue;
        Log(kCategory, eZovLog_Severity_Error, std::string(),
            "%s - hash MISMATCH. actual: %s, expected: %s", kVerifyHashes, actual.c_str(),
            expected.c_str());
        success = false;
    }
    Log(kCategory, kMore, base, "%s - finished verifying data folder, success = %s", kVerifyHashes,
        success ? "y" : "n");
    return success;
}

} // namespace

namespace {

// -1: the built-in key decides; 0 or 1: a test's answer.
std::atomic<int> sVerificationOff{-1};
// Uses the same three values. VerifyHashes reads it before the check is posted, so a change during
// a run does not alter that run.
std::atomic<int> sMismatchForced{-1};

// No value gives -1, false gives 0 and true gives 1, the encoding the two switches above share.
int FromTest(std::optional<bool> value)
{
    return value ? (*value ? 1 : 0) : -1;
}

} // namespace

bool Auth_SrvDiskPluginBase::IsVerificationOff()
{
    // Loaded once, so the test for -1 and the answer use the same value even if a test changes it
    // in between.
    const int test = sVerificationOff.load();
    return test < 0 ? ConfigKey_12872625529554080803.Get() : test == 1;
}

bool Auth_SrvDiskPluginBase::IsMismatchForced()
{
    const int test = sMismatchForced.load();
    return test < 0 ? ConfigKey_17103297428356476197.Get() : test == 1;
}

void Auth_SrvDiskPluginBase::SetDataCheckSwitchesForTesting(std::optional<bool> verificationOff,
                                                            std::optional<bool> mismatchForced)
{
    // Both switches are written on each call, so passing no value for one hands that decision back
    // to its key, whatever an earlier call had set.
    sVerificationOff = FromTest(verificationOff);
    sMismatchForced = FromTest(mismatchForced);
}

const char* Auth_SrvDiskPluginBase::VerifyStateName(VerifyState state)
{
    const auto index = static_cast<size_t>(state);
    // A value beyond the table reads as "unverified" and does not index past its end.
    return index < std::size(kVerifyStateNames) ? kVerifyStateNames[index] : kVerifyStateNames[0];
}

Auth_SrvDiskPluginBase::Auth_SrvDiskPluginBase(std::string pluginID)
    : Auth_SrvPluginBase(std::move(pluginID))
{
}

Auth_SrvDiskPluginBase::~Auth_SrvDiskPluginBase() = default;

bool Auth_SrvDiskPluginBase::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                              ZovJsonAllocator& allocator)
{
    return GetPropertyValueByHash(name, out, allocator,
                                  &Auth_SrvDiskPluginBase::GetDiskBaseProperty);
}

Auth_SrvPluginBase::PropertyAnswer
Auth_SrvDiskPluginBase::GetDiskBaseProperty(uint32_t nameHash, ZovJsonValue& out,
                                            ZovJsonAllocator& allocator)
{
    // The question is whether there is an answer at all. Only an unknown name goes on to the
    // switch, so a name known to both levels is answered by the plug-in base.
    if (const PropertyAnswer answer = GetPluginBaseProperty(nameHash, out, allocator))
        return answer;
    switch (nameHash) {
    case kPath:
        out.SetString(mPath, allocator);
        return true;
    case kDataFolderPath:
        out.SetString(mDataFolderPath, allocator);
        return true;
    case kRealDataFolderPath:
        // Not a stored value: each request looks at the file system, so a link changed on disk
        // shows without a setter call.
        out.SetString(GetDataFolderRealPath(), allocator);
        return true;
    case kIcon:
        out.SetString(mIconPath, allocator);
        return true;
    case kMoving:
        out.SetBool(mMovingDataFolder);
        return true;
    case kMovingProgress:
        out.SetUint(mMovingProgress);
        return true;
    case kVerifyState:
        out.SetString(VerifyStateName(mVerifyState), allocator);
        return true;
    default:
        // An empty answer tells the caller that no level knows the name, which differs from a
        // known property with an empty value.
        return std::nullopt;
    }
}

void Auth_SrvDiskPluginBase::GetPropertyNames(std::vector<std::string>& names)
{
    Auth_SrvPluginBase::GetPropertyNames(names);
    kOwnNames.AppendTo(names);
}

bool Auth_SrvDiskPluginBase::IsPropertyReadOnly(const std::string& name)
{
    // Covers the names of the plug-in base too, through IsDiskBaseProperty, which the derived
    // class uses for the same purpose.
    return IsDiskBaseProperty(Zov::Fnv1a32(name)) || ZovSrv_Object::IsPropertyReadOnly(name);
}

bool Auth_SrvDiskPluginBase::IsDiskBaseProperty(uint32_t nameHash)
{
    return kOwnNames.Has(nameHash) || IsPluginBaseProperty(nameHash);
}

void Auth_SrvDiskPluginBase::StorePath(std::string& member, const std::string& value,
                                       const char* name)
{
    // Compared as paths, not as text: with "/a/b" stored, "/a//b" changes nothing, keeps the old
    // spelling and publishes nothing. A trailing slash does make a different path.
    if (fs::path(member) == fs::path(value))
        return;
    // Stored before publishing, so a listener that asks at once gets the new path.
    member = value;
    Publish(name);
}

void Auth_SrvDiskPluginBase::LoadFromPath(const std::string& path)
{
    StorePath(mPath, path, "path");
}

void Auth_SrvDiskPluginBase::SetDataFolderPath(const std::string& path)
{
    // Publishes only the stored path. A caller that also changes where the data really lies needs
    // NotifyDataFolderPaths for the second name.
    StorePath(mDataFolderPath, path, "plugin_data_folder_path");
}

// Meant for a change behind an unchanged path, such as a link put where a folder was:
// SetDataFolderPath would see an equal path and stay silent.
void Auth_SrvDiskPluginBase::NotifyDataFolderPaths()
{
    Publish("plugin_data_folder_path");
    Publish("plugin_real_data_folder_path");
}

void Auth_SrvDiskPluginBase::SetPluginIcon(const std::string& iconPath)
{
    StorePath(mIconPath, iconPath, "plugin_icon");
}

void Auth_SrvDiskPluginBase::SetMovingDataFolder(bool moving)
{
    Store(mMovingDataFolder, moving, "plugin_moving_data_folder");
}

void Auth_SrvDiskPluginBase::SetMovingDataFolderProgress(uint64_t bytesMoved)
{
    const uint64_t size = GetDataFolderSize();
    // Without a known size there is no percentage and the division would be by zero, so the last
    // progress stays.
    if (size == 0)
        return;
    // Divided first where the product would overflow.
    const uint64_t percent =
        bytesMoved > UINT64_MAX / 100 ? bytesMoved / size * 100 : bytesMoved * 100 / size;
    // Capped because more bytes may be reported than the stored size, and so that the value fits
    // its byte. With a size of 400, 100 bytes give 10000 / 400 = 25, while 500 bytes give 125 and
    // are stored as 100.
    const auto progress = static_cast<uint8_t>(std::min<uint64_t>(percent, 100));
    Store(mMovingProgress, progress, "plugin_moving_df_progress");
}

void Auth_SrvDiskPluginBase::SetVerifyState(VerifyState state)
{
    // Neither VerifyHashes nor ReportVerification comes here; whoever receives an outcome and
    // wants it kept and published has to store it with this call.
    if (state == mVerifyState)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                               GetPluginID().c_str(), "%s - setting verify state to %i",
                               "SetVerifyState", static_cast<int>(state));
    mVerifyState = state;
    Publish("plugin_verify_state");
}

std::string Auth_SrvDiskPluginBase::GetDataFolderRealPath() const
{
    // A path that is no link is returned as it is, whether or not anything exists there.
    if (mDataFolderPath.empty() || !ZovFileUtils::IsSymlink(mDataFolderPath))
        return mDataFolderPath;
    std::error_code error;
    // Follows a single link and does not test its target, which may be missing or a link itself.
    // The error code form reports a failure here without throwing.
    const fs::path target = fs::read_symlink(mDataFolderPath, error);
    if (error) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                                error.message().c_str());
        // Callers take an empty path as no usable folder: the relink starts looking for a
        // candidate, and a digest check with files to read fails.
        return std::string();
    }
    // A relative target names a place beside the link, not in the working
    // directory.
    if (target.is_relative())
        return (fs::path(mDataFolderPath).parent_path() / target).string();
    return target.string();
}

bool Auth_SrvDiskPluginBase::CollectFileHashes(FileHashes& files, const ZovJsonValue& entries,
                                               const ZovFileUtils::Path& prefix)
{
    // Entries that are no object hold no files, which is not an error of naming, hence true.
    if (!entries.IsObject())
        return true;
    // Turns false on a name that could leave the folder, yet the walk goes on and gathers the
    // remaining files. For a folder "Contents" holding "a.bin" with the hash "ab", the result maps
    // "Contents/a.bin" to "ab".
    bool plain = true;
    for (auto member = entries.MemberBegin(); member != entries.MemberEnd(); ++member) {
        const ZovJsonValue& value = member->value;
        // A folder's own "is_dir" flag sits among its children. It is a plain value and not an
        // object, so it is passed over here and does not become a file.
        if (!value.IsObject())
            continue;
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        if (!IsPlainName(name)) {
            plain = false;
            continue;
        }
        const ZovFileUtils::Path path = prefix / name;
        const ZovJsonValue& isDir = ZovVar::GetMember(value, "is_dir");
        if (isDir.IsBool() && isDir.GetBool()) {
            // The recursive call stands first so that it runs even when plain is already false;
            // the other way round the short circuit would skip the folder.
            plain = CollectFileHashes(files, value, path) && plain;
            continue;
        }
        const ZovJsonValue& hash = ZovVar::GetMember(value, "hash");
        // A file without a digest text is kept with an empty one, which CheckFiles accepts when
        // the file is absent. For a path met twice the first entry stays.
        files.emplace(path, hash.IsString() ? std::string(hash.GetString(), hash.GetStringLength())
                                            : std::string());
    }
    return plain;
}

// The result points into document, so the caller must keep that alive and unchanged while using
// it. Null stands for no manifest, one that cannot be read as an object, and one without "files".
const ZovJsonValue* Auth_SrvDiskPluginBase::ReadManifestFiles(const std::string& manifestPath,
                                                              ZovJsonDocument& document)
{
    if (manifestPath.empty() || !ZovFileUtils::Exists(manifestPath))
        return nullptr;
    if (!ZovVar::FromFile(document, manifestPath) || !document.IsObject())
        return nullptr;
    const auto found = document.FindMember("files");
    return found == document.MemberEnd() ? nullptr : &found->value;
}

bool Auth_SrvDiskPluginBase::ListFiles(FileHashes& files)
{
    // Must outlive entries, which points into it. When there are no entries the list stays empty
    // and the answer is true, as no bad name was met.
    ZovJsonDocument manifest;
    const ZovJsonValue* entries = ReadManifestFiles(GetManifestPath(), manifest);
    return !entries || CollectFileHashes(files, *entries, ZovFileUtils::Path());
}

void Auth_SrvDiskPluginBase::VerifyHashes(VerifyHashesCompletion completion)
{
    // A request made during a run gets that run's result; its inputs are not gathered again, so a
    // path changed since then is not taken into account.
    if (mVerifyBusy) {
        // Waits for the check that runs.
        if (mVerifyWaiters)
            mVerifyWaiters->push_back(std::move(completion));
        return;
    }
    mVerifyBusy = true;
    // Shared by the object and the delivery: requests that join later are seen by the delivery,
    // and the completions can still be called when the object has gone.
    const auto waiters = std::make_shared<std::vector<VerifyHashesCompletion>>();
    waiters->push_back(std::move(completion));
    mVerifyWaiters = waiters;

    // What the check reads is gathered here, where it is changed.
    auto files = std::make_shared<FileHashes>();
    // Listed before the hop to the background so that the check reads only its own copies and
    // never touches the object's members there.
    const bool plain = ListFiles(*files);
    const std::string base = GetDataFolderRealPath();
    const bool forceMismatch = IsMismatchForced();
    const std::weak_ptr<ZovSrv_Object> weak = WeakFromThis();

    auto deliver = [weak, waiters](bool ok) {
        // The busy mark and the waiter list are cleared before the completions run. A completion
        // may therefore start a new check, which gets a list of its own and does not grow the one
        // being walked below.
        if (const auto self = std::static_pointer_cast<Auth_SrvDiskPluginBase>(weak.lock())) {
            self->mVerifyBusy = false;
            if (self->mVerifyWaiters == waiters)
                self->mVerifyWaiters.reset();
        }
        for (const VerifyHashesCompletion& waiter : *waiters)
            if (waiter)
                waiter(ok);
    };
    // Captures values and the weak delivery, but not the object, so a long read does not keep a
    // removed item alive.
    auto check = [files, plain, base, forceMismatch, deliver]() {
        if (!plain && ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                                   base.c_str(), "%s - manifest names a path outside the folder",
                                   kVerifyHashes);
        // A bad name fails the whole check before a single file is read.
        const bool ok = plain && CheckFiles(*files, base, forceMismatch);
        // The delivery changes members and calls the waiters, so it has to return to the main
        // context.
        ZovDispatch::PostOnMainOrRun([deliver, ok] { deliver(ok); });
    };
    ZovDispatch::PostOnLowOrRun(std::move(check));
}

Auth_SrvDiskPluginBase::VerifyHashesCompletion
Auth_SrvDiskPluginBase::ReportVerification(VerifyCompletion completion)
{
    // The outcome is reported also when the object has gone meanwhile.
    return [id = GetPluginID(), completion = std::move(completion)](bool ok) {
        // The id was copied when the wrapper was made, which lets this line name the item without
        // the object.
        Log(eZovLog_Category_AuthDownload, ok ? eZovLog_Severity_Info : eZovLog_Severity_Error,
            std::string(), "%s %s data hash verification", id.c_str(), ok ? "passed" : "failed");
        if (completion)
            completion(ok ? passed : failed_data_hash);
    };
}

std::string Auth_SrvDiskPluginBase::FindDataFolderCandidate()
{
    // The sink supplies the volumes to search; without it there is no candidate to offer.
    const std::shared_ptr<Auth_PluginErrorSink> sink = ErrorSink();
    if (!sink)
        return std::string();
    // The data folder's place relative to the bundle is looked for under the same bundle name on
    // each volume. With the bundle "Foo.bundle" and the relative part "Contents/Data", the
    // candidate is "Foo.bundle/Contents/Data" in that volume's plug-ins folder.
    const ZovFileUtils::Path relative = ZovFileUtils::GetRelativePath(mDataFolderPath, mPath);
    const ZovFileUtils::Path bundleName = ZovFileUtils::Path(mPath).filename();
    std::vector<std::string> volumes;
    sink->GetVolumePaths(volumes, true);
    for (const std::string& volume : volumes) {
        ZovFileUtils::Path candidate =
            ZovFileUtils::Path(Auth_FileIO::GetPluginsFolder(volume, false)) / bundleName;
        if (!relative.empty())
            candidate /= relative;
        // Existence is tested first because it is cheaper than reading a manifest. The first
        // volume with fitting data wins, so the order given by the sink matters.
        if (ZovFileUtils::Exists(candidate) && CheckDataCompatibility(candidate.string()))
            return candidate.string();
    }
    return std::string();
}

void Auth_SrvDiskPluginBase::RelinkDataFolder(RelinkCompletion completion)
{
    // An item without a data folder has nothing to link. It completes as a success and leaves any
    // present error as it is.
    if (mDataFolderPath.empty()) {
        if (completion)
            completion(nullptr);
        return;
    }
    const std::weak_ptr<ZovSrv_Object> weak = WeakFromThis();
    const std::string& name = GetPluginName();
    LogRelink(eZovLog_Severity_Info,
              "Auth_SrvDiskPluginBase::RelinkDataFolder - check started for %s", name);
    // The real folder is tested, not the link, since a link may remain when its volume is gone.
    // Data that fits ends the relink here, and FinishRelink then also clears an error left by an
    // earlier attempt.
    const std::string real = GetDataFolderRealPath();
    if (!real.empty() && ZovFileUtils::Exists(real) && CheckDataCompatibility(real)) {
        FinishRelink(weak, nullptr, completion);
        return;
    }
    LogRelink(eZovLog_Severity_Warn,
              "Auth_SrvDiskPluginBase::RelinkDataFolder -  %s data folder is missing or data "
              "compatibility check failed",
              name);
    const std::string candidate = FindDataFolderCandidate();
    if (candidate.empty()) {
        LogRelink(eZovLog_Severity_Error,
                  "Auth_SrvDiskPluginBase::RelinkDataFolder - couldn't find data folder candidate "
                  "for %s",
                  name);
        // Nothing has been changed on disk at this point, so an existing link stays and can work
        // again when its volume returns.
        FinishRelink(weak, ZovSrv_ErrorKeys::kAuthDataFolderIsMissing, completion);
        return;
    }
    if (!ZovFileUtils::IsSymlink(mDataFolderPath)) {
        // No link stands in the way, so the removal is skipped and the next step is entered with
        // no error.
        LinkStep(weak, candidate, nullptr, completion);
        return;
    }
    LogRelink(eZovLog_Severity_Info,
              "Auth_SrvDiskPluginBase::RelinkDataFolder - removing existing symlink for %s", name);
    // The old link has to go before a new one can be made at the same path. The candidate and
    // completion are copied into the callback because this function may have returned by then.
    Auth_FileIO::HelperToolRemoveIfNeeded(mHelper, mDataFolderPath,
                                          [weak, candidate, completion](const char* errorKey) {
                                              LinkStep(weak, candidate, errorKey, completion);
                                          });
}

namespace {

// The object of a relink step, or, when it has gone, the assertion and the
// completion with "zov.unknown".
std::shared_ptr<Auth_SrvDiskPluginBase>
StepObject(const std::weak_ptr<ZovSrv_Object>& weak,
           const Auth_SrvDiskPluginBase::RelinkCompletion& completion)
{
    // The cast needs no check at run time, as the weak pointer was taken from an object of this
    // class. An empty pointer stays empty through it.
    auto self = std::static_pointer_cast<Auth_SrvDiskPluginBase>(weak.lock());
    if (self)
        return self;
    Zov::ReportAssert("sharedThis!=nullptr", "operator()", Zov::FileNameOf(__FILE__), __LINE__);
    if (completion)
        completion(ZovErrorKeys::kUnknown);
    return nullptr;
}

} // namespace

// Here errorKey is the outcome of removing the old link, null for success or when there was none.
// The strong pointer keeps the object alive for the length of this step only.
void Auth_SrvDiskPluginBase::LinkStep(const std::weak_ptr<ZovSrv_Object>& weak,
                                      const std::string& candidate, const char* errorKey,
                                      const RelinkCompletion& completion)
{
    const auto self = StepObject(weak, completion);
    if (!self)
        return;
    if (errorKey) {
        // With the old link still in place no new one is tried; the failure is handled where a
        // failed creation would be.
        AfterLinkStep(weak, errorKey, completion);
        return;
    }
    const std::string& name = self->GetPluginName();
    // Links are made only to data on other volumes. For a candidate on the system volume, or
    // without a sink, the creation is left out and the relink goes on as a success.
    if (!self->ErrorSink() || GetVolumeDataForPath(candidate).mIsSystem) {
        LogRelink(eZovLog_Severity_Warn,
                  "Auth_SrvDiskPluginBase::RelinkDataFolder - symlink was not created for %s "
                  "because data on the system drive",
                  name);
        AfterLinkStep(weak, nullptr, completion);
        return;
    }
    Log(eZovLog_Category_Authlib, eZovLog_Severity_Info, candidate,
        "Auth_SrvDiskPluginBase::RelinkDataFolder - adding new symlink for %s to: ", name.c_str());
    // The candidate is what the link points to, and the data folder path is where the link is put.
    // The callback holds the object weakly, so the next step has to look it up again.
    Auth_FileIO::HelperToolCreateSymlink(
        self->mHelper, candidate, self->mDataFolderPath,
        [weak, completion](const char* linkError) { AfterLinkStep(weak, linkError, completion); });
}

void Auth_SrvDiskPluginBase::AfterLinkStep(const std::weak_ptr<ZovSrv_Object>& weak,
                                           const char* errorKey, const RelinkCompletion& completion)
{
    const auto self = StepObject(weak, completion);
    if (!self)
        return;
    // Both a failed removal and a failed creation arrive here and are reported as the same file
    // error; the key of the step itself is not passed on.
    if (errorKey) {
        LogRelink(eZovLog_Severity_Error,
                  "Auth_SrvDiskPluginBase::RelinkDataFolder - %s relink error",
                  self->GetPluginName());
        FinishRelink(weak, ZovSrv_ErrorKeys::kAuthFileIoError, completion);
        return;
    }
    LogRelink(eZovLog_Severity_Warn,
              "Auth_SrvDiskPluginBase::RelinkDataFolder -  %s data folder relinked",
              self->GetPluginName());
    // Measured again because the data now reached may differ in size from what was stored. It runs
    // before FinishRelink, so the completion already sees the new size, and takes the real path so
    // that the link is followed.
    self->SetDataFolderSize(Auth_FileIO::GetPathSize(self->GetDataFolderRealPath()));
    FinishRelink(weak, nullptr, completion);
}

void Auth_SrvDiskPluginBase::FinishRelink(const std::weak_ptr<ZovSrv_Object>& weak,
                                          const char* errorKey, const RelinkCompletion& completion)
{
    const auto self = StepObject(weak, completion);
    if (!self)
        return;
    // Null becomes an empty code, the same form the stored error has when there is none, so the
    // two can be compared directly.
    const std::string code = errorKey ? errorKey : "";
    // Only a change is stored and published: a second attempt that fails in the same way stays
    // silent, while a success after a failure clears the code.
    if (code != self->GetError().mCode) {
        const std::shared_ptr<Auth_PluginErrorSink> sink = self->ErrorSink();
        // A new pass over the installed items is asked for only when an error goes away, and
        // before the code is cleared below.
        if (code.empty() && sink)
            sink->SyncDiskPlugins("Relink Data Folder for '" + self->GetPluginID() + "' (ZOVCH)");
        self->SetErrorCode(code, std::string());
        // Set for a new error as well as for a cleared one, and not taken back here.
        self->mRelinkChangedError = true;
        if (!self->IsErrorFree())
            LogRelink(eZovLog_Severity_Error,
                      "Auth_SrvDiskPluginBase::RelinkDataFolder - Failed for %s with error - %s ",
                      self->GetPluginName(), self->GetError().mCode.c_str());
        // Published after the error is stored, so a listener that asks for the code gets the new
        // one.
        self->Publish("plugin_error_code");
    }
    // Called whether or not the code changed, so a caller waiting for the relink hears of a
    // repeated failure too. It gets null for success.
    if (completion)
        completion(errorKey);
}
