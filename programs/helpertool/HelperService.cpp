/*
 * Turns one decoded request dictionary into a call of a zovhelper operation, and the operation's
 * return code into a reply dictionary. Handle first checks the kinds of the request's keys, then
 * rewrites the file paths in a copy of the request so that they lead through folders held open,
 * then picks the operation by the command's name and checks its paths once more. The order
 * matters: the path pointers given to an operation are read from the rewritten copy, and the
 * object that holds the folders open must live until the operation has returned. Copies and
 * installs also report back while they run, through a callback that packs a percentage and the
 * request's refnum into a frame for the connection.
 */
#include "HelperService.h"

#include "HelperPaths.h"
#include "zovhelper.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

using ZovHelper::Value;

namespace {

constexpr const char* kInvalidPath = "Invalid path";
constexpr const char* kInvalidArgument = "Invalid argument";
// Goes out with code -1 when a path is refused for its links. A path that could not be resolved
// for another reason is answered with the errno as code and no message.
constexpr const char* kLinkRefused = "Path follows a link in a folder others can write";

using ZovHelper::Kind;

// A key's name and the one kind accepted for it.
struct KeyKind {
    const char* key;
    Kind kind;
};

// The kinds of the keys each command reads. A key that is absent reads as
// null, 0 or false; one that is present with another kind is refused, never
// read as 0: a mode, owner or flag sent as the wrong kind is no request for
// 0000 or root.
const std::initializer_list<KeyKind>* KeysOf(std::string_view command)
{
    // The lists are static because the caller receives a pointer to one: an initializer_list does
    // not own its elements, and the array behind it lives only as long as the list it initialises.
    static const std::initializer_list<KeyKind> kChmod = {
        {"file", Kind::eString}, {"mode", Kind::eUInt64}, {"recursive", Kind::eBool}};
    static const std::initializer_list<KeyKind> kChown = {{"file", Kind::eString},
                                                          {"uid", Kind::eUInt64},
                                                          {"gid", Kind::eUInt64},
                                                          {"recursive", Kind::eBool}};
    static const std::initializer_list<KeyKind> kSetxattr = {
        {"path", Kind::eString}, {"name", Kind::eString},     {"value", Kind::eString},
        {"size", Kind::eUInt64}, {"position", Kind::eUInt64}, {"options", Kind::eInt64}};
    static const std::initializer_list<KeyKind> kRemovexattr = {
        {"path", Kind::eString}, {"name", Kind::eString}, {"options", Kind::eInt64}};
    // Shared by touch and remove, which read the same two keys.
    static const std::initializer_list<KeyKind> kFile = {{"file", Kind::eString},
                                                         {"recursive", Kind::eBool}};
    static const std::initializer_list<KeyKind> kSymlink = {{"target", Kind::eString},
                                                            {"file", Kind::eString}};
    static const std::initializer_list<KeyKind> kMove = {{"source", Kind::eString},
                                                         {"dest", Kind::eString}};
    static const std::initializer_list<KeyKind> kCopy = {{"refnum", Kind::eInt64},
                                                         {"source", Kind::eString},
                                                         {"dest", Kind::eString},
                                                         {"recursive", Kind::eBool}};
    // The mode is signed here, unlike that of chmod. The entries array is not listed, since Batch
    // checks it and the kinds inside it.
    static const std::initializer_list<KeyKind> kBatch = {
        {"refnum", Kind::eInt64}, {"mode", Kind::eInt64}, {"recursive", Kind::eBool}};
    static const std::initializer_list<KeyKind> kLaunchctl = {
        {"action", Kind::eString}, {"label", Kind::eString}, {"path", Kind::eString}};
    static const std::initializer_list<KeyKind> kModule = {{"file", Kind::eString}};
    static const std::initializer_list<KeyKind> kInstall = {
        {"refnum", Kind::eInt64}, {"pkg_path", Kind::eString}, {"vol_path", Kind::eString}};
    // A new command that reads typed keys needs an entry here, otherwise its keys pass without a
    // check of their kind.
    if (command == "chmod" || command == "mkdir")
        return &kChmod;
    if (command == "chown")
        return &kChown;
    if (command == "setxattr")
        return &kSetxattr;
    if (command == "removexattr")
        return &kRemovexattr;
    if (command == "touch" || command == "remove")
        return &kFile;
    if (command == "symlink")
        return &kSymlink;
    if (command == "move" || command == "swap")
        return &kMove;
    if (command == "copy")
        return &kCopy;
    if (command == "copy_batch" || command == "move_batch")
        return &kBatch;
    if (command == "launchctl")
        return &kLaunchctl;
    if (command == "kmutil_load")
        return &kModule;
    if (command == "install")
        return &kInstall;
    // An unknown or empty command has no list. WrongKind then finds nothing to refuse, and Handle
    // ends with its "Unknown command" reply.
    return nullptr;
}

// The first key the command reads that is present with another kind, or null.
const char* WrongKind(const Value& request, std::string_view command)
{
    const std::initializer_list<KeyKind>* keys = KeysOf(command);
    if (keys == nullptr) {
        return nullptr;
    }
    for (const KeyKind& k : *keys) {
        const Value* v = request.Find(k.key);
        if (v != nullptr && !v->Is(k.kind)) {
            return k.key;
        }
    }
    return nullptr;
}

// What SendProgress needs, handed through the operation as an untyped pointer. It lives on the
// stack of the function that starts the operation and keeps only a pointer to the sender, so both
// must outlast the call.
struct ProgressContext {
    ProgressContext(const HelperService::ProgressSender* s, std::int64_t refnum, bool f)
        : send(s), frequent(f), frame(refnum)
    {
    }

    const HelperService::ProgressSender* send;
    // True lets the connection gather messages into batches, as for copies; false makes it write
    // each one at once, as for installs.
    bool frequent;
    ZovHelper::ProgressFrame frame; // made once, its percent rewritten for each call
};

// The progress function of copies and installs: every call becomes one
// message with the request's refnum; the operation always goes on.
int SendProgress(void* context, float percent, int query)
{
    // The context must be a ProgressContext, as the cast cannot check it. A query of 1 sends -1
    // whatever percent holds, so percent 42 with query 0 goes out as 42, and with query 1 as -1.
    auto* p = static_cast<ProgressContext*>(context);
    (*p->send)(p->frame.With(query == 1 ? -1.0 : static_cast<double>(percent)), p->frequent);
    return 0;
}

// Every reply is built here: the code is present in each, the message only when one is given. A
// receiver must therefore cope with a failure code that has no text.
Value Reply(std::int64_t code, const char* message = nullptr)
{
    Value reply = Value::MakeDictionary();
    reply.Set("code", Value::Int64(code));
    if (message != nullptr) {
        reply.Set("message", Value::String(message));
    }
    return reply;
}

// A swap, also when the source lies on another file system than the
// destination: then the source is copied to a free name beside the
// destination, the two are swapped by renames (the destination stays whole
// until then), the old item goes and so does the source. A failed copy
// leaves the destination as it was. (A plain move answers EXDEV instead: its
// callers copy through "copy", which reports progress, and remove.)
int SwapAcrossVolumes(const char* source, const char* dest)
{
    // The direct swap is tried first. Success and every error other than EXDEV are returned as
    // they are, and only EXDEV leads to the staged copy.
    int rc = zovhelper_swap(source, dest);
    if (rc != EXDEV) {
        return rc;
    }
    const char* slash = std::strrchr(dest, '/');
    // The length includes the slash. For "/a/b/c.txt" the last slash is at index 4, so
    // folderLength is 5 and leaf is "c.txt", which makes the first staged name
    // "/a/b/.c.txt.zovstage-1".
    const int folderLength = slash != nullptr ? static_cast<int>(slash - dest + 1) : 0;
    const char* leaf = slash != nullptr ? slash + 1 : dest;
    char staged[kZovHelperPathMax];
    for (int n = 1;; ++n) {
        const int length = std::snprintf(staged, sizeof staged, "%.*s.%s.zovstage-%d", folderLength,
                                         dest, leaf, n);
        // A name that was cut off would point at some other item, so the swap gives up here,
        // before anything has been written.
        if (length < 0 || length >= static_cast<int>(sizeof staged)) {
            return -1;
        }
        struct stat st;
        // lstat looks at the name itself, so a link whose target is gone still counts as taken and
        // the next number is tried.
        if (lstat(staged, &st) != 0) {
            break;
        }
    }
    struct stat st;
    // A link to a folder is not a folder here, because lstat does not follow it; the copy is then
    // not recursive. The same holds for a source that cannot be examined.
    const bool folder = lstat(source, &st) == 0 && S_ISDIR(st.st_mode);
    // No progress function is passed, so a swap sends no progress messages even when it has to
    // copy.
    rc = zovhelper_copy(source, staged, nullptr, nullptr, folder);
    if (rc == 0) {
        rc = zovhelper_swap(staged, dest); // the staged name then holds the old item
    }
    if (rc != 0) {
        syslog(LOG_ERR, "swap across file systems of '%s' and '%s' failed rc=%d", source, dest, rc);
        // The staged name holds a partial copy when the copy failed, or a whole one when the swap
        // did. It is removed either way, and rc keeps the first error.
        static_cast<void>(zovhelper_remove(staged, true));
        return rc;
    }
    // Only now may the old item and the source go, since dest already holds the new item. The
    // results of both removals are dropped, so a leftover does not turn the finished swap into a
    // failure.
    static_cast<void>(zovhelper_remove(staged, true));
    static_cast<void>(zovhelper_remove(source, true));
    return 0;
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1, and 4294967297 becomes 1.
int Low32(std::int64_t v)
{
    return static_cast<int>(static_cast<std::uint32_t>(v));
}

// Runs copy_batch or move_batch on two parallel arrays, where index i of each belongs to entry i.
// The arrays hold the pointers that GetString returned, not copies of the strings, so the request
// must stay unchanged until the operation returns.
Value Batch(const Value& request, bool copy, const HelperService::ProgressSender& send)
{
    const std::int64_t refnum = request.GetInt64("refnum");
    const int mode = Low32(request.GetInt64("mode"));
    const bool recursive = request.GetBool("recursive");
    const ZovHelper::Array* entries = request.GetArray("entries");
    if (entries == nullptr) {
        return Reply(-1, "batch command missing entries array");
    }
    std::vector<const char*> sources;
    std::vector<const char*> dests;
    try {
        // Reserving up front means the push_backs below never reallocate. Running out of memory
        // here is answered with a reply, where an exception that left Handle would end the
        // connection.
        sources.reserve(entries->size());
        dests.reserve(entries->size());
    } catch (const std::bad_alloc&) {
        return Reply(-1, "batch command: out of memory");
    }
    for (const Value& entry : *entries) {
        const char* source = entry.GetString("source");
        const char* dest = entry.GetString("dest");
        // One bad entry refuses the whole batch, so no entry has been carried out when this reply
        // goes out.
        if (!entry.Is(ZovHelper::Kind::eDictionary) || source == nullptr || dest == nullptr) {
            return Reply(-1, "batch command: malformed entry");
        }
        sources.push_back(source);
        dests.push_back(dest);
    }
    // Every entry is checked before anything happens on disk.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // AnchorPaths leaves a path that is not accepted as it was, so it is caught here.
        // Rewritten paths are measured again too, as their length may have changed.
        if (!HelperService::IsAcceptedPath(sources[i]) ||
            !HelperService::IsAcceptedPath(dests[i])) {
            return Reply(-1, kInvalidPath);
        }
    }
    // Stays -1 unless the operation names the entry that failed.
    long failed = -1;
    ProgressContext progress{&send, refnum, true};
    // Only the copy takes the recursive flag and the progress function; a batch move sends no
    // progress messages.
    const int code =
        copy ? zovhelper_copy_batch(mode, recursive, sources.size(), sources.data(), dests.data(),
                                    &failed, SendProgress, &progress)
             : zovhelper_move_batch(mode, sources.size(), sources.data(), dests.data(), &failed);
    // With code 13 and failed 2 the message reads "batch entry 2 failed: rc=13". A failure that
    // names no entry is answered with the code alone.
    if (code != 0 && failed >= 0) {
        char message[128];
        std::snprintf(message, sizeof message, "batch entry %ld failed: rc=%d", failed, code);
        return Reply(code, message);
    }
    return Reply(code);
}

// The path keys of the commands that act on files; the batches' entries
// carry theirs in each entry.
const std::initializer_list<const char*>* PathKeysOf(std::string_view command)
{
    static const std::initializer_list<const char*> kFile = {"file"};
    static const std::initializer_list<const char*> kPath = {"path"};
    static const std::initializer_list<const char*> kTwo = {"source", "dest"};
    // Empty rather than null: null would make AnchorPaths return at once, while an empty list lets
    // it go on to the entries.
    static const std::initializer_list<const char*> kNone = {};
    // For symlink only the place of the link is listed. Its target is text to be stored and must
    // not be rewritten.
    if (command == "chmod" || command == "chown" || command == "touch" || command == "remove" ||
        command == "mkdir" || command == "symlink")
        return &kFile;
    if (command == "setxattr" || command == "removexattr")
        return &kPath;
    if (command == "move" || command == "swap" || command == "copy")
        return &kTwo;
    if (command == "copy_batch" || command == "move_batch")
        return &kNone;
    return nullptr;
}

// Replaces each accepted path of `request` by the path through its resolved
// folder. Null when all are resolved, else the reply that refuses the
// request. Paths that are not accepted are left for the command to refuse.
bool AnchorPath(Value& holder, const char* key, HelperPaths& paths, Value& refusal)
{
    // True means the request may go on, false that refusal holds the answer.
    const char* path = holder.GetString(key);
    // This also covers an absent key, whose path is null. The check gives Anchor what it requires:
    // an absolute path without ".." elements.
    if (!HelperService::IsAcceptedPath(path)) {
        return true;
    }
    std::string anchored;
    int error = 0;
    switch (paths.Anchor(path, anchored, error)) {
    case HelperPaths::Result::eResolved:
        // The key now holds a path such as "/proc/self/fd/7/name", which works only while `paths`
        // keeps descriptor 7 open. The old `path` pointer must not be used after this, as the
        // value it came from has been replaced.
        holder.Set(key, Value::String(anchored));
        return true;
    case HelperPaths::Result::eRefused:
        syslog(LOG_NOTICE, "Refused '%s': it follows a link in a folder others can write.", path);
        refusal = Reply(-1, kLinkRefused);
        return false;
    case HelperPaths::Result::eFailed:
        // The errno becomes the reply's code, so the caller sees the same kind of number as from a
        // failed operation.
        refusal = Reply(error);
        return false;
    }
    return false;
}

// Stops at the first path that is refused. Earlier paths may have been rewritten by then, which
// does no harm because the caller drops the request and answers with the refusal.
bool AnchorPaths(std::string_view command, Value& request, HelperPaths& paths, Value& refusal)
{
    const std::initializer_list<const char*>* keys = PathKeysOf(command);
    if (keys == nullptr) {
        return true;
    }
    for (const char* key : *keys) {
        if (!AnchorPath(request, key, paths, refusal)) {
            return false;
        }
    }
    if (command == "copy_batch" || command == "move_batch") {
        // The command's name was read from this request by key, so the request is a dictionary
        // here.
        ZovHelper::Dictionary* members = request.AsDictionary();
        // The members are walked because the entries have to be changed in place. An entries value
        // that is not an array is passed over, and Batch then answers that the array is missing.
        for (auto& [name, value] : *members) {
            if (name != "entries" || value.AsArray() == nullptr) {
                continue;
            }
            for (Value& entry : *value.AsArray()) {
                // Left as it is for Batch, which refuses the whole request as malformed.
                if (!entry.Is(Kind::eDictionary)) {
                    continue;
                }
                if (!AnchorPath(entry, "source", paths, refusal) ||
                    !AnchorPath(entry, "dest", paths, refusal)) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

HelperService::HelperService(const HelperConfig& config) : mConfig(config) {}

// Accepts an absolute path that fits a buffer of kZovHelperPathMax with its terminating NUL and
// has no ".." element. Whether the path exists is not looked at.
bool HelperService::IsAcceptedPath(const char* path)
{
    if (path == nullptr || path[0] != '/' || std::strlen(path) >= kZovHelperPathMax) {
        return false;
    }
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Whole elements are compared, so "/a/../b" is refused while "/a..b" and "/a/..." pass.
        // For the last element slash is npos, and substr then takes all that is left.
        if (rest.substr(0, slash) == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        // Skips the slash as well. Doubled slashes give empty elements, which pass, and a trailing
        // slash leaves nothing and ends the loop.
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// One service is used by the threads of all connections at once, so whatever a request changes is
// kept in local variables.
Value HelperService::Handle(const Value& original, const ProgressSender& send) const
{
    const char* command = original.GetString("command");
    syslog(LOG_NOTICE, "Received command '%s'.", command ? command : "(null)");
    // A missing command becomes the empty name, which matches no branch and ends in the last
    // reply.
    const std::string_view c = command ? command : "";
    // Holds pointers into the configuration's strings, not copies, so the configuration must not
    // change while a request runs.
    const zovhelper_programs programs{mConfig.mInstaller.c_str(), mConfig.mServiceManager.c_str(),
                                      mConfig.mKillall.c_str(), mConfig.mModuleLoader.c_str()};

    // Answered before the checks, as it reads no other key and touches no file.
    if (c == "version") {
        return Reply(0, kHelperVersion);
    }
    // The command is not null inside this branch: the empty name has no key list, so WrongKind
    // returns null for it.
    if (const char* key = WrongKind(original, c)) {
        syslog(LOG_NOTICE, "Refused '%s': key '%s' has the wrong kind.", command, key);
        return Reply(-1, kInvalidArgument);
    }
    // The paths the operation acts on, each through its folder resolved
    // without a link others could have planted.
    HelperPaths resolved;
    // A copy, because the paths are rewritten in it and the original is const. It and `resolved`
    // stay alive until Handle returns, so the strings and open folders outlast the operation.
    Value request = original;
    Value refusal;
    if (!AnchorPaths(c, request, resolved, refusal)) {
        return refusal;
    }

    // Each command's path keys must pass IsAcceptedPath before anything runs.
    auto paths = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            // A key that is absent gives null and fails the check, which makes each key named in
            // the call a required one.
            if (!IsAcceptedPath(request.GetString(key))) {
                return false;
            }
        }
        return true;
    };
    // Read after the rewriting, so it is the path through the open folder. It is null for commands
    // that carry no file, and each branch that uses it checks it first or allows for null.
    const char* file = request.GetString("file");
    const bool recursive = request.GetBool("recursive");
    if (c == "chmod") {
        if (!paths({"file"})) {
            return Reply(-1, kInvalidPath);
        }
        // Keeps the low 16 bits: 66029, which is 65536 + 493, becomes 493, or 0755.
        const auto mode = static_cast<std::uint16_t>(request.GetUInt64("mode"));
        return Reply(zovhelper_chmod(file, mode, recursive));
    }
    if (c == "chown") {
        if (!paths({"file"})) {
            return Reply(-1, kInvalidPath);
        }
        // The ids are cut to their low 32 bits, so 4294967295 becomes the id equal to -1.
        const auto uid = static_cast<uid_t>(static_cast<std::uint32_t>(request.GetUInt64("uid")));
        const auto gid = static_cast<gid_t>(static_cast<std::uint32_t>(request.GetUInt64("gid")));
        return Reply(zovhelper_chown(file, uid, gid, recursive));
    }
    if (c == "setxattr") {
        if (!paths({"path"})) {
            return Reply(-1, kInvalidPath);
        }
        const char* name = request.GetString("name");
        const char* value = request.GetString("value");
        const auto size = static_cast<std::uint32_t>(request.GetUInt64("size"));
        if (name == nullptr) {
            return Reply(-1, "Missing attribute name");
        }
        // At most the string and its terminating NUL may be written.
        const std::size_t available = value ? std::strlen(value) + 1 : 0;
        // For the value "abc" four bytes are available, so size 4 passes and 5 is refused. Without
        // a value only size 0 passes. The size compared is the same 32-bit number that is handed
        // on, so the operation cannot read past the string.
        if (size > available) {
            return Reply(-1, "Attribute size exceeds value");
        }
        return Reply(zovhelper_setxattr(request.GetString("path"), name, value ? value : "", size,
                                        static_cast<std::uint32_t>(request.GetUInt64("position")),
                                        Low32(request.GetInt64("options"))));
    }
    if (c == "removexattr") {
        if (!paths({"path"})) {
            return Reply(-1, kInvalidPath);
        }
        const char* name = request.GetString("name");
        if (name == nullptr) {
            return Reply(-1, "Missing attribute name");
        }
        return Reply(zovhelper_removexattr(request.GetString("path"), name,
                                           Low32(request.GetInt64("options"))));
    }
    if (c == "touch" || c == "remove") {
        if (!paths({"file"})) {
            return Reply(-1, kInvalidPath);
        }
        return Reply(c == "touch" ? zovhelper_touch(file, recursive)
                                  : zovhelper_remove(file, recursive));
    }
    if (c == "mkdir") {
        if (!paths({"file"})) {
            return Reply(-1, kInvalidPath);
        }
        const auto mode = static_cast<std::uint16_t>(request.GetUInt64("mode"));
        return Reply(zovhelper_mkdir(file, mode, recursive));
    }
    if (c == "symlink") {
        // The target is the link's text and may be relative; only where the
        // link is made must be an accepted path.
        const char* target = request.GetString("target");
        // An empty target is refused along with a missing one, and its length has the same limit
        // as a path's.
        if (!paths({"file"}) || target == nullptr || target[0] == '\0' ||
            std::strlen(target) >= kZovHelperPathMax) {
            return Reply(-1, kInvalidPath);
        }
        return Reply(zovhelper_symlink(target, file));
    }
    if (c == "move" || c == "swap") {
        if (!paths({"source", "dest"})) {
            return Reply(-1, kInvalidPath);
        }
        const char* source = request.GetString("source");
        const char* dest = request.GetString("dest");
        return Reply(c == "move" ? zovhelper_move(source, dest) : SwapAcrossVolumes(source, dest));
    }
    if (c == "copy") {
        if (!paths({"source", "dest"})) {
            return Reply(-1, kInvalidPath);
        }
        // Must stay in scope until the copy returns, since SendProgress reaches it through the
        // pointer passed below.
        ProgressContext progress{&send, request.GetInt64("refnum"), true};
        return Reply(zovhelper_copy(request.GetString("source"), request.GetString("dest"),
                                    SendProgress, &progress, recursive));
    }
    if (c == "copy_batch" || c == "move_batch") {
        // The paths lie inside the entries, so Batch checks them itself.
        return Batch(request, c == "copy_batch", send);
    }
    if (c == "launchctl") {
        const char* plist = request.GetString("path");
        // The path is optional: null is passed on, but one that is given must be accepted.
        if (plist != nullptr && !IsAcceptedPath(plist)) {
            return Reply(-1, kInvalidPath);
        }
        return Reply(zovhelper_launchctl(&programs, request.GetString("action"),
                                         request.GetString("label"), plist));
    }
    if (c == "kmutil_load") {
        // As with launchctl, the file may be absent and is checked only when given.
        if (file != nullptr && !IsAcceptedPath(file)) {
            return Reply(-1, kInvalidPath);
        }
        return Reply(zovhelper_kmutil_load(&programs, file));
    }
    if (c == "install") {
        if (!paths({"pkg_path", "vol_path"})) {
            return Reply(-1, kInvalidPath);
        }
        // The false makes each message go out at once instead of waiting for a batch to fill.
        ProgressContext progress{&send, request.GetInt64("refnum"), false};
        return Reply(zovhelper_install(&programs, request.GetString("pkg_path"),
                                       request.GetString("vol_path"), SendProgress, &progress));
    }
    return Reply(-1, "Unknown command");
}
