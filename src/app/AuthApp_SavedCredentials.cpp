/*
 * Stores, reads back and deletes the one saved sign-in record. Save prepares the folder, encrypts
 * the password, builds the JSON and replaces the file in one rename, so a failure before that
 * leaves the earlier record in place. Load goes the other way but stops short of decrypting: it
 * hands back the credential still in its envelope. Both take the location from GetPath, which
 * looks at the environment on each call, so nothing is cached between calls.
 */
#include "app/AuthApp_SavedCredentials.h"

#include "cloud/Cloud_Envelope.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace AuthApp_SavedCredentials {

namespace {

constexpr const char* kFileName = "credentials.json";
constexpr int kVersion = 1;
constexpr const char* kCredentialType = "password";

bool Enabled(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, severity);
}

std::string ErrorText(int error)
{
    // Gives the log's %s a real text even when errno was 0 or the system has no words for it.
    const char* text = error != 0 ? std::strerror(error) : nullptr;
    return text && *text ? text : "Unknown error";
}

// A missing member and one that is not a string both come back empty, so Load refuses them by the
// same tests as an empty value.
std::string MemberText(const ZovJsonValue& root, const char* name)
{
    const auto at = root.FindMember(name);
    if (at == root.MemberEnd() || !at->value.IsString())
        return {};
    return std::string(at->value.GetString(), at->value.GetStringLength());
}

bool IsDirectory(const std::string& path)
{
    // stat follows links, so a link that leads to a folder counts as one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from what was accepted. An
        // interrupted call is repeated; a result of 0 counts as failure, as it could otherwise
        // loop forever.
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// A fresh file beside path, owner-only from its creation and never a link
// planted there, synced and renamed over path. False (nothing left behind)
// on any failure.
bool WriteOwnerOnly(const std::string& path, const std::string& text)
{
    std::random_device random;
    // Only a name that is already taken leads to another attempt; any other open error ends the
    // search at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string temporary = path + ".tmp-" + std::to_string(random());
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // The close stands on its own line so the descriptor is released even when the write or
        // sync failed. Its result counts too, since some file systems report a write error only
        // then.
        const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        // Both names are in the same folder, so the rename replaces the old file in one step and a
        // reader sees either the old record or the new one.
        if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0)
            return true;
        ::unlink(temporary.c_str());
        return false;
    }
    return false;
}

} // namespace

std::string GetConfigDir()
{
    const char* configured = std::getenv("ZOVCHCLI_CONFIG_DIR");
    // A variable that is set but empty counts as not set.
    if (configured && *configured)
        return configured;
    return (ZovFileUtils::GetHomeFolder() / ".zovchcli").string();
}

std::string GetPath()
{
    return GetConfigDir() + "/" + kFileName;
}

bool Load(SavedCredentials& credentials, std::string& warning)
{
    warning.clear();
    const std::string path = GetPath();
    struct stat info {};
    // A missing file is the normal case before the first Save, so it is not logged. The mode read
    // here is used for the warning at the end.
    if (::stat(path.c_str(), &info) != 0)
        return false;

    std::string text;
    ZovJsonDocument document;
    std::string problem;
    if (!ZovFileUtils::ReadFile(path, text))
        problem = ErrorText(errno);
    else if (!ZovVar::ParseJSON(document, text))
        problem = ZovJson::GetParseErrorMessage(document.GetParseError());
    else if (!document.IsObject())
        problem = "the top level is not an object";
    if (!problem.empty()) {
        if (Enabled(eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
                           "%s: could not parse %s: %s", "Load", path.c_str(), problem.c_str());
        return false;
    }

    // Stays 0 when the member is missing or not an integer, and so fails the version test below.
    int version = 0;
    if (const auto at = document.FindMember("version");
        at != document.MemberEnd() && at->value.IsInt())
        version = at->value.GetInt();
    if (version != kVersion) {
        if (Enabled(eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
                           "%s: unsupported version %d in %s", "Load", version, path.c_str());
        return false;
    }
    const std::string type = MemberText(document, "credential_type");
    if (type != kCredentialType) {
        if (Enabled(eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
                           "%s: unsupported credential type '%s' in %s", "Load", type.c_str(),
                           path.c_str());
        return false;
    }
    credentials.username = MemberText(document, "username");
    credentials.credential = MemberText(document, "credential");
    if (credentials.username.empty() || credentials.credential.empty())
        return false;
    // Lowers ASCII letters only, "BoB" becoming "bob"; the bytes of other UTF-8 characters are
    // left alone.
    for (char& c : credentials.username)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // 077 covers all group and other bits: mode 0644 leaves 044 and sets the warning, 0600 leaves
    // 0. The record is still used either way.
    if ((info.st_mode & 077) != 0)
        warning =
            "Warning: " + path + " is accessible to other users; run: chmod 600 \"" + path + "\"";
    return true;
}

bool Save(const std::string& username, const std::string& password, std::string& error)
{
    error.clear();
    const std::string folder = GetConfigDir();
    if (!IsDirectory(folder)) {
        // Owner-only from its creation: no moment in which others may enter.
        if (::mkdir(folder.c_str(), 0700) != 0 && !IsDirectory(folder)) {
            error = "could not create directory " + folder;
            return false;
        }
    }
    RestrictToOwner(folder, true);

    const std::string credential = EncryptStringToBase64(password);
    // Checked before the file is touched, so a failed encryption keeps the earlier record.
    if (credential.empty()) {
        error = "could not encrypt the credential";
        return false;
    }
    ZovJsonDocument document(ZovJson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("version", ZovJson::Value(kVersion), allocator);
    document.AddMember("username", ZovJson::Value(username, allocator), allocator);
    document.AddMember("credential_type", ZovJson::Value(kCredentialType, allocator), allocator);
    document.AddMember("credential", ZovJson::Value(credential, allocator), allocator);

    const std::string path = GetPath();
    if (!WriteOwnerOnly(path, ZovVar::ToJSONString(document, true) + "\n")) {
        error = "could not write " + path;
        return false;
    }
    RestrictToOwner(path, false);
    if (Enabled(eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Info,
                       "%s: saved credentials for %s to %s", "Save", username.c_str(),
                       path.c_str());
    return true;
}

bool Remove(bool& existed)
{
    const std::string path = GetPath();
    struct stat info {};
    // lstat looks at the link itself, so a dangling link counts as present and the unlink below
    // removes the link, not its target.
    existed = ::lstat(path.c_str(), &info) == 0;
    if (!existed)
        return true;
    return ::unlink(path.c_str()) == 0;
}

void RestrictToOwner(const std::string& path, bool isDirectory)
{
    if (::chmod(path.c_str(), isDirectory ? 0700 : 0600) == 0)
        return;
    // Saved first because the logging calls may change errno before the text is made.
    const int error = errno;
    if (Enabled(eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
                       "%s: could not set permissions on %s: %s", "RestrictToOwner", path.c_str(),
                       ErrorText(error).c_str());
}

} // namespace AuthApp_SavedCredentials
