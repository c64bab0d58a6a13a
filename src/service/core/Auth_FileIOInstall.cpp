// Auth_FileIO's install-engine operations: child processes, archives,
// segment joins, component-file tests, temporary names and the install
// roots. The work itself is done by the engines below the service floors
// (platform/ZovChildProcess, runtime/files/ZovArchiveExtractor,
// ZovFileUtils::JoinFiles, ZovInstallRoots, ZovPathGuards), which the
// download items of the web API floor reuse.

#include "service/core/Auth_FileIO.h"

#include "foundation/ZovMD5.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovChildProcess.h"
#include "platform/ZovSigchldWatcher.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovArchiveExtractor.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovInstallRoots.h"
#include "runtime/files/ZovPathGuards.h"
#include "runtime/system/ZovDaemon.h"
#include "tree/ZovClnt_CommandError.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr ZovLog_Category kDownload = eZovLog_Category_AuthDownload;

// Set by the first check that finds an expected disposition, so the Info line is tried at most
// once per process. Unexpected dispositions do not touch it and are reported each time they are
// seen.
std::atomic<bool> sExpectedDispositionLogged{false};

bool Enabled(ZovLog_Category category, ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(category, severity);
}

// A path as the path library writes it to a stream: in double quotes.
std::string Quoted(const fs::path& path)
{
    std::ostringstream text;
    text << path;
    return text.str();
}

std::string Extension(const fs::path& path)
{
    return path.filename().extension().string();
}

// The number is an errno value: the generic category adds its system message to what(), and
// catchers can read the number back from code().
[[noreturn]] void Raise(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

// ---- child processes

void Auth_FileIO::EnsureSigchldWatcher()
{
    ZovSigchldWatcher::Ensure();
}

// Reads the disposition without changing it, since the new action passed is null. SA_NOCLDWAIT
// matters because the kernel then keeps no exit status for a wait to collect, SA_RESETHAND because
// the handler is dropped after its first signal, and SA_SIGINFO because the handler then has
// another signature and sits in sa_sigaction.
void Auth_FileIO::CheckSigchldDisposition(const char* caller)
{
    struct sigaction action {};
    if (::sigaction(SIGCHLD, nullptr, &action) != 0)
        return;
    const bool badFlags = (action.sa_flags & (SA_SIGINFO | SA_NOCLDWAIT | SA_RESETHAND)) != 0;
    const ZovSignalHandler watcher = ZovSigchldWatcher::GetHandler();
    // SIG_IGN matches neither test and so counts as unexpected; ignoring SIGCHLD also costs the
    // exit status of children. The watcher's handler is compared only when there is one.
    const bool knownHandler =
        action.sa_handler == SIG_DFL || (watcher && action.sa_handler == watcher);
    if (badFlags || !knownHandler) {
        if (Enabled(kDownload, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Warn,
                                   DescribeSignalDisposition(SIGCHLD).c_str(),
                                   "%s - unexpected SIGCHLD disposition", caller);
        return;
    }
    if (sExpectedDispositionLogged.exchange(true))
        return;
    if (Enabled(kDownload, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Info,
                               DescribeSignalDisposition(SIGCHLD).c_str(),
                               "%s - SIGCHLD disposition", caller);
}

// Returns the child's exit code and throws std::system_error when the program is not absolute,
// cannot be started or cannot be waited for. A failed read of the output does not throw: the exit
// code is still returned, with output left empty, so an empty output does not prove that the child
// wrote nothing.
int Auth_FileIO::RunChildProcess(const std::string& program,
                                 const std::vector<std::string>& arguments, std::string& output)
{
    static const char* const kName = "RunChildProcess";
    // Comes before the check, so that the disposition examined is the one in force once the
    // watcher has been ensured.
    EnsureSigchldWatcher();
    CheckSigchldDisposition(kName);
    // Cleared ahead of the first throw, so that no way out leaves the text of an earlier run with
    // the caller.
    output.clear();
    // Nothing is looked up: a bare name would run whatever PATH finds first.
    if (program.empty() || program.front() != '/')
        Raise(EINVAL, std::string(kName) + ": program is not an absolute path: " + program);
    // Gathered apart from output, so that a read that breaks off halfway hands the caller no
    // partial text.
    std::string collected;
    const ZovChildProcess::MergedRun run =
        ZovChildProcess::RunWithMergedOutput(program, arguments, collected);
    if (run.failedStep == ZovChildProcess::MergedRun::eStart)
        Raise(run.errorNumber, std::string(kName) + ": cannot start " + program);
    if (run.failedStep == ZovChildProcess::MergedRun::eWait)
        Raise(run.errorNumber, std::string(kName) + ": cannot wait for " + program);
    // Looks again once the child has been waited for, which shows whether the disposition was
    // changed while it ran.
    CheckSigchldDisposition(kName);
    if (run.failedStep == ZovChildProcess::MergedRun::eRead) {
        if (Enabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Warn, program.c_str(),
                "%s - reading child output threw '%s', output discarded (exit code %d)", kName,
                std::generic_category().message(run.errorNumber).c_str(), run.exitCode);
        return run.exitCode;
    }
    output = std::move(collected);
    return run.exitCode;
}

// ---- archives

bool Auth_FileIO::IsTarArchive(const std::string& path)
{
    // Goes by the last path element alone and never opens the file. The comparison is
    // case-sensitive, so "a.TGZ" is not taken for a tar.
    const fs::path file = fs::path(path).filename();
    const std::string extension = file.extension().string();
    if (extension.empty())
        return false;
    if (extension == ".tar" || extension == ".tgz" || extension == ".txz")
        return true;
    // A compressed file counts only with a tar inside: "a.tar.gz" has the stem "a.tar" and passes,
    // while "a.gz" has the stem "a" and does not.
    if (extension == ".gz" || extension == ".xz")
        return file.stem().extension() == ".tar";
    return false;
}

bool Auth_FileIO::IsArchive(const std::string& path)
{
    return Extension(path) == ".zip" || IsTarArchive(path);
}

// Makes the destination, checks the archive's name, then extracts. The result is the folder to
// look in; on failure it is empty and failure, if given, is filled in. On success failure is not
// written, so callers must go by the result. The destination is made before the format test, so an
// unsupported archive can still leave a new folder behind.
std::optional<fs::path> Auth_FileIO::ExtractTo(const std::string& archive,
                                               const std::string& destination, bool intoDestination,
                                               ExtractFailure* failure)
{
    static const char* const kName = "processExtract";
    // Every failure carries the same error key, so callers tell them apart by osError and text. An
    // osError of 0 means that no system error is reported.
    const auto fail = [failure](int osError, std::string text) -> std::optional<fs::path> {
        if (failure != nullptr)
            *failure = {ZovSrv_ErrorKeys::kAuthDownloadExtractionTarError, osError,
                        std::move(text)};
        return std::nullopt;
    };
    const fs::path a(archive);
    const fs::path d(destination);
    if (!ZovFileUtils::EnsureDirectory(d)) {
        // Read before the logging calls, which may themselves change errno.
        const int error = errno;
        if (Enabled(kDownload, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, destination.c_str(),
                                   "%s - can't create destination directory:", "ExtractTo");
        return fail(error, "cannot create the destination folder " + destination);
    }
    if (!IsArchive(archive)) {
        if (Enabled(kDownload, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, archive.c_str(),
                                   "%s - unsupported archive format '%s'", "ExtractTo",
                                   Extension(a).c_str());
        return fail(0, "unsupported archive format '" + Extension(a) + "'");
    }
    // Exceptions thrown while extracting or building the texts end here as failures, so a caller
    // need not catch them.
    try {
        if (Enabled(kDownload, eZovLog_Severity_Info)) {
            const std::string text =
                "processExtract:\nFrom: " + Quoted(a) + "\nTo  : " + Quoted(d) + "\n";
            ZovLog::PrintString(kDownload, eZovLog_Severity_Info, text.c_str());
        }
        const bool zip = Extension(a) == ".zip";
        // A zip "pack.zip" extracted to "/dst" yields "/dst/pack", or "/dst" itself with
        // intoDestination. A tar yields "/dst" whatever the flag says.
        const fs::path result = zip && !intoDestination ? d / a.stem() : d;
        const ZovArchiveExtractor::Result outcome = ZovArchiveExtractor::Extract(
            a, zip ? ZovArchiveExtractor::EFormat::eZip : ZovArchiveExtractor::EFormat::eTar, d,
            result);
        // Puts the member concerned in front when there is one, as in "a/b.txt: reason".
        const std::string text =
            outcome.member.empty() ? outcome.text : outcome.member + ": " + outcome.text;
        switch (outcome.outcome) {
        case ZovArchiveExtractor::EOutcome::eExtracted:
            if (Enabled(kDownload, eZovLog_Severity_MoreInfo))
                ZovLog::PrintfWithText(kDownload, eZovLog_Severity_MoreInfo, archive.c_str(),
                                       "%s - success", kName);
            return result;
        case ZovArchiveExtractor::EOutcome::eRefused:
            if (Enabled(kDownload, eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, outcome.member.c_str(),
                                       "%s - refused member %s", kName, outcome.text.c_str());
            return fail(0, "refused member " + outcome.member + " " + outcome.text);
        case ZovArchiveExtractor::EOutcome::eWriteError:
        case ZovArchiveExtractor::EOutcome::eTooLarge:
            if (Enabled(kDownload, eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, text.c_str(),
                                       "%s - %s, nothing of the archive was kept", kName,
                                       outcome.outcome == ZovArchiveExtractor::EOutcome::eTooLarge
                                           ? "expansion bound reached"
                                           : "write failed");
            return fail(outcome.errorNumber, text);
        // The extractor's number goes to the log only; the caller gets 0, unlike for the file
        // error below, whose number is passed on as a system error.
        case ZovArchiveExtractor::EOutcome::eArchiveError:
            if (Enabled(kDownload, eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, text.c_str(),
                                       "%s - returned error %d", kName, outcome.errorNumber);
            return fail(0, text);
        // Leaves the switch for the shared ending below it, which keeps the error number.
        case ZovArchiveExtractor::EOutcome::eFileError:
            break;
        }
        if (Enabled(kDownload, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, text.c_str(),
                                   "%s - returned error %d", kName, outcome.errorNumber);
        return fail(outcome.errorNumber, text);
    } catch (const std::exception& e) {
        if (Enabled(kDownload, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, archive.c_str(),
                                   "%s - threw exeption %s", kName, e.what());
        return fail(0, e.what());
    } catch (...) {
        if (Enabled(kDownload, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kDownload, eZovLog_Severity_Error, archive.c_str(),
                                   "%s - threw unknown exeption", kName);
    }
    // Reached only from the catch of unknown exceptions; the other paths have returned by now.
    return fail(0, "unknown failure");
}

// ---- folders, names, removal and joins

fs::path Auth_FileIO::GetUserPresetsFolder()
{
    return ZovFileUtils::GetUserAudioPresetsFolder() / "Zovra";
}

fs::path Auth_FileIO::GetContentFolder()
{
    return ZovFileUtils::GetVadazidContentFolder();
}

// The path library's / operator replaces the left side when the right side is absolute, so name
// must be relative for the result to lie in the content folder.
fs::path Auth_FileIO::GetContentPath(const std::string& name)
{
    return GetContentFolder() / name;
}

// The digest is taken over both parts joined by a slash, so "a" and "b" hash as "a/b" and swapping
// them gives another name.
ZovUID Auth_FileIO::GetHashedName(const std::string& first, const std::string& second)
{
    return GetMd5UID(first + "/" + second);
}

// True only when the removal ran without error. A path that does not exist, or is not a directory,
// gives false without telling the client; an error in the second look or in the removal also
// broadcasts a command error. The log line is written before the tests and so does not show that
// anything was removed.
bool Auth_FileIO::RemoveDirectory(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (Enabled(kDownload, eZovLog_Severity_Info))
        ZovLog::PrintString(kDownload, eZovLog_Severity_Info,
                            ("Removing directory: " + path).c_str());
    if (error || !fs::exists(status))
        return false;
    // The type is asked for afresh just before removal, so a plain file is left alone. The status
    // follows symbolic links but remove_all does not: for a link to a directory the link goes and
    // its target stays.
    const fs::file_status again = fs::status(path, error);
    if (!error && !fs::is_directory(again))
        return false;
    if (!error)
        fs::remove_all(path, error);
    if (!error)
        return true;
    ZovClnt_CommandError::BroadcastCommandErrorFromReply("Cannot delete folder:\n" + path,
                                                         ZovJsonValue());
    return false;
}

// Null means success; otherwise the result is the error key for a file I/O failure.
const char* Auth_FileIO::JoinPathsToFile(std::deque<std::string>& sources,
                                         const std::string& destPath)
{
    ZovFileUtils::JoinOptions options;
    const int64_t buffer = ConfigKey_10526893448203357632.Get();
    // A configured size of zero or less falls back to 4 << 20, which is 4194304 bytes; testing the
    // sign first keeps a negative value from turning into a huge size_t.
    options.bufferSize = buffer > 0 ? static_cast<size_t>(buffer) : size_t(4) << 20;
    options.logName = "JoinPathsToFile";
    return ZovFileUtils::JoinFiles(sources, destPath, options) ? nullptr
                                                               : ZovSrv_ErrorKeys::kAuthFileIoError;
}

// ---- component files

bool Auth_FileIO::IsIconFile(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name == "icon.png" || name == "icon.svg";
}

bool Auth_FileIO::IsManifestFile(const std::string& path)
{
    return fs::path(path).filename() == "manifest.json";
}

bool Auth_FileIO::IsXmlFile(const std::string& path)
{
    return Extension(path) == ".xml";
}

bool Auth_FileIO::IsPlistFile(const std::string& path)
{
    return Extension(path) == ".plist";
}

bool Auth_FileIO::IsInstallerPackage(const std::string& path)
{
    const std::string extension = Extension(path);
    return extension == ".pkg" || extension == ".exe" || extension == ".msi";
}

// Looks at the first two elements of the path text, not at the disk. "X.orlencomponent/data/f"
// passes; "X.orlencomponent" alone does not, nor does an absolute path, whose first element is the
// root.
bool Auth_FileIO::IsOrlenComponent(const std::string& path)
{
    const fs::path p(path);
    auto it = p.begin();
    if (it == p.end())
        return false;
    // A copy, because a path iterator may hand out a reference to an element it holds itself,
    // which the increment below would invalidate.
    const fs::path first = *it;
    if (++it == p.end())
        return false;
    return first.extension() == ".orlencomponent" && *it == "data";
}

// Strips one extension and returns the next: "X.vst3.zip" gives ".vst3", while "X.vst3.tar.gz"
// gives ".tar".
std::string Auth_FileIO::GetInnerExtension(const std::string& path)
{
    return fs::path(path).filename().stem().extension().string();
}

// Returns a Zov::ESDKType value, or -1 when the file is no archive, the type is unknown or the
// inner extension is not listed for that type. Each type has its own spellings: AAX is ".aax" for
// "kelto2" but ".aaxplugin" for "orlencomponent_with_wrappers".
int Auth_FileIO::GetArchiveFormat(const std::string& path, const std::string& type)
{
    if (!IsArchive(path))
        return -1;
    const std::string inner = GetInnerExtension(path);
    if (type == "kelto2") {
        if (inner == ".aax")
            return Zov::eSDKType_AAX;
        if (inner == ".vst3")
            return Zov::eSDKType_VST3;
        if (inner == ".au")
            return Zov::eSDKType_AU;
        if (inner == ".vst-select" || inner == ".vst-mono")
            return Zov::eSDKType_VST;
        return -1;
    }
    if (type == "orlencomponent_with_wrappers") {
        if (inner == ".vst3")
            return Zov::eSDKType_VST3;
        if (inner == ".aaxplugin")
            return Zov::eSDKType_AAX;
        if (inner == ".component")
            return Zov::eSDKType_AU;
        return -1;
    }
    return -1;
}

// Formats not listed, eSDKType_VST among them, give an empty string, which callers must be ready
// for.
std::string Auth_FileIO::GetFormatBundleExtension(Zov::ESDKType format)
{
    switch (format) {
    case Zov::eSDKType_VST3:
        return ".vst3";
    case Zov::eSDKType_AU:
        return ".component";
    case Zov::eSDKType_AAX:
        return ".aaxplugin";
    default:
        return {};
    }
}

// Appends to out without clearing it, and only bundles that exist, in the order AAX, VST3, VST,
// AU. One name can therefore add up to four paths.
void Auth_FileIO::AddFormatBundlePaths(const std::string& name, std::vector<std::string>& out)
{
    for (const fs::path& bundle : {ZovFileUtils::GetAaxSystemFolder() / (name + ".aaxplugin"),
                                   ZovFileUtils::GetVst3SystemFolder() / (name + ".vst3"),
                                   ZovFileUtils::GetVstSystemFolder() / (name + ".vst"),
                                   ZovFileUtils::GetAuSystemFolder() / (name + ".component")})
        if (ZovFileUtils::Exists(bundle))
            out.push_back(bundle.string());
}

// Appends like AddFormatBundlePaths; the name "X" is looked up as "Zovra (Keltox)-Keltox X.xml"
// and "com.native-instruments.X.plist".
void Auth_FileIO::AddNativeInstrumentsPaths(const std::string& name, std::vector<std::string>& out)
{
    for (const fs::path& file :
         {ZovFileUtils::GetServiceCenterFolder() / ("Zovra (Keltox)-Keltox " + name + ".xml"),
          ZovFileUtils::GetSystemPreferencesFolder() /
              ("com.native-instruments." + name + ".plist")})
        if (ZovFileUtils::Exists(file))
            out.push_back(file.string());
}

// ---- path guards and install roots

bool Auth_FileIO::IsSinglePathElement(const std::string& text)
{
    return ZovPathGuards::IsSinglePathElement(text);
}

bool Auth_FileIO::IsInside(const std::string& root, const std::string& path)
{
    return ZovPathGuards::IsInside(root, path);
}

// Builds a fresh list on each call in the order of ZovInstallRoots, so changing the result does
// not alter the roots.
std::vector<std::string> Auth_FileIO::GetInstallRoots()
{
    std::vector<std::string> roots;
    for (const fs::path& root : ZovInstallRoots::Get())
        roots.push_back(root.string());
    return roots;
}

bool Auth_FileIO::IsUnderInstallRoot(const std::string& path)
{
    return ZovInstallRoots::IsUnderRoot(path);
}
