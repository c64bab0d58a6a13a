/*
 * Helpers over JSON values: member lookup and replacement, conversion to plain types, comparison,
 * and JSON text to and from strings, streams and files. Lookups and conversions answer with a null
 * value or a default when nothing fits, while parsing and file functions return false. Exceptions
 * thrown while parsing or writing a file are caught here and turned into that result. Files are
 * written under a temporary name and renamed into place, so a failed write leaves the previous
 * file as it was.
 */
#include "foundation/ZovVar.h"
#include "foundation/ZovError.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovPrivatePaths.h"
#include "foundation/json/ZovJsonWriter.h"
#include "foundation/log/ZovLog.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::map<int64_t, std::string>& UsedFeatures()
{
    static std::map<int64_t, std::string> sUsedFeatures;
    return sUsedFeatures;
}

// Disk errors of the file operations, one line each.
void LogFromFileError(const std::string& path, int error)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Disks, eZovLog_Severity_Error))
        ZovLog::Printf(eZovLog_Category_Disks, eZovLog_Severity_Error,
                       "ZovVar::FromFile: path='%s', error=%d, msg='%s'\n", path.c_str(), error,
                       std::strerror(error));
}

void LogToFileError(const std::string& path, int error)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Disks, eZovLog_Severity_Error))
        ZovLog::Printf(eZovLog_Category_Disks, eZovLog_Severity_Error,
                       "ZovVar::ToFile: path='%s', error=%d, msg='%s'\n", path.c_str(), error,
                       std::strerror(error));
}

// Uses the stored length, so a zero byte inside the text does not cut it short. The view is valid
// only while the value lives unchanged.
std::string_view TextOf(const ZovJsonValue& value)
{
    return std::string_view(value.GetString(), value.GetStringLength());
}

// Puts newValue in place of the named member and returns the old one. The three function pointers
// supply what differs by type: testing, reading and making a value. A member of another type is
// replaced too, but defaultValue is returned: {"a":"x"} given the integer 5 and default 0 becomes
// {"a":5} and returns 0.
template <typename T>
T ReplaceMemberOf(ZovJsonValue& object, const std::string& name, T newValue,
                  ZovJsonAllocator& allocator, T defaultValue, bool (*matches)(const ZovJsonValue&),
                  T (*read)(const ZovJsonValue&), ZovJsonValue (*make)(const T&, ZovJsonAllocator&))
{
    if (!object.IsObject()) {
        Zov::ReportAssert("false", "ReplaceMember", Zov::FileNameOf(__FILE__), __LINE__);
        Zov::BreakIfDebuggerAttached();
        return defaultValue;
    }
    T previous = defaultValue;
    auto member = object.FindMember(name);
    if (member != object.MemberEnd()) {
        // The old value is read before RemoveMember, which ends its life.
        if (matches(member->value))
            previous = read(member->value);
        object.RemoveMember(member);
    }
    ZovJsonValue newMember = make(newValue, allocator);
    object.AddMember(ZovJsonValue(name, allocator), newMember, allocator);
    return previous;
}

} // namespace

// constinit makes the compiler build the value, so it is ready even for code that runs during
// static initialisation.
constinit const ZovJsonValue ZovVar::sNullValue;

const ZovJsonDocument& ZovVar::GetNull()
{
    static const ZovJsonDocument sNull;
    return sNull;
}

// ---- Member access ----

const ZovJsonValue& ZovVar::GetMember(const ZovJsonValue& value, const char* name)
{
    // A shared null value stands for a missing member, so lookups can be chained: asking for "b"
    // in the result for an absent "a" gives null again. A found member is returned by reference
    // into the object and lasts only as long as it does.
    static const ZovJsonValue sMissing;
    if (!name || !value.IsObject())
        return sMissing;
    auto member = value.FindMember(name);
    return member != value.MemberEnd() ? member->value : sMissing;
}

const ZovJsonValue& ZovVar::GetMember(const ZovJsonValue& value, const std::string& name)
{
    static const ZovJsonValue sMissing;
    if (!value.IsObject())
        return sMissing;
    auto member = value.FindMember(name);
    return member != value.MemberEnd() ? member->value : sMissing;
}

bool ZovVar::IsMemberNotFalse(const ZovJsonValue* value, const char* name)
{
    // Only a stored false gives false. A null pointer, a missing member and a member of another
    // type all count as not false.
    return !value || !GetMember(*value, name).IsFalse();
}

// Returns whether the object changed. Replacing an existing member swaps the two values, so the
// caller's value then holds the old one.
bool ZovVar::SetMember(const std::string& name, ZovJsonValue& value, ZovJsonValue& object,
                       ZovJsonAllocator& allocator)
{
    // Whatever else the target held is discarded to make it an object.
    if (!object.IsObject())
        object.SetObject();
    auto member = object.FindMember(name);
    if (member == object.MemberEnd()) {
        object.AddMember(ZovJsonValue(name, allocator), value, allocator);
        return true;
    }
    if (member->value == value)
        return false;
    member->value.Swap(value);
    return true;
}

// Returns false when the member already holds this text, so a caller can tell whether anything
// changed. A member of another type is turned into a string.
bool ZovVar::SetStringMember(const std::string& name, const std::string& text, ZovJsonValue& object,
                             ZovJsonAllocator& allocator)
{
    if (!object.IsObject())
        object.SetObject();
    auto member = object.FindMember(name);
    if (member == object.MemberEnd()) {
        object.AddMember(ZovJsonValue(name, allocator), ZovJsonValue(text, allocator), allocator);
        return true;
    }
    if (member->value.IsString() && std::strcmp(member->value.GetString(), text.c_str()) == 0)
        return false;
    member->value.SetString(text, allocator);
    return true;
}

int64_t ZovVar::ReplaceMember(ZovJsonValue& object, const std::string& name, int64_t newValue,
                              ZovJsonAllocator& allocator, int64_t defaultValue)
{
    return ReplaceMemberOf<int64_t>(
        object, name, newValue, allocator, defaultValue,
        [](const ZovJsonValue& v) { return v.IsInt64(); },
        [](const ZovJsonValue& v) { return v.GetInt64(); },
        [](const int64_t& n, ZovJsonAllocator&) { return ZovJsonValue(n); });
}

// The old value is returned only if it fits a signed 32-bit integer: a stored 3000000000 is
// replaced, but defaultValue is returned.
int32_t ZovVar::ReplaceMember(ZovJsonValue& object, const std::string& name, int32_t newValue,
                              ZovJsonAllocator& allocator, int32_t defaultValue)
{
    return ReplaceMemberOf<int32_t>(
        object, name, newValue, allocator, defaultValue,
        [](const ZovJsonValue& v) { return v.IsInt(); },
        [](const ZovJsonValue& v) { return static_cast<int32_t>(v.GetInt()); },
        [](const int32_t& n, ZovJsonAllocator&) { return ZovJsonValue(n); });
}

bool ZovVar::ReplaceMember(ZovJsonValue& object, const std::string& name, bool newValue,
                           ZovJsonAllocator& allocator, bool defaultValue)
{
    return ReplaceMemberOf<bool>(
        object, name, newValue, allocator, defaultValue,
        [](const ZovJsonValue& v) { return v.IsBool(); },
        [](const ZovJsonValue& v) { return v.GetBool(); },
        [](const bool& b, ZovJsonAllocator&) { return ZovJsonValue(b); });
}

std::string ZovVar::ReplaceMember(ZovJsonValue& object, const std::string& name,
                                  const std::string& newValue, ZovJsonAllocator& allocator,
                                  const std::string& defaultValue)
{
    return ReplaceMemberOf<std::string>(
        object, name, newValue, allocator, defaultValue,
        [](const ZovJsonValue& v) { return v.IsString(); },
        [](const ZovJsonValue& v) { return std::string(TextOf(v)); },
        [](const std::string& s, ZovJsonAllocator& a) { return ZovJsonValue(s, a); });
}

// ---- Conversions ----

bool ZovVar::ToBool(const ZovJsonValue& value)
{
    switch (value.GetType()) {
    case ZovJson::kTrueType:
        return true;
    case ZovJson::kFalseType:
    case ZovJson::kNullType:
    case ZovJson::kObjectType:
        return false;
    case ZovJson::kNumberType:
        // Doubles are true from 0.5 upwards: 0.4 is false, 0.5 is true, and negative doubles are
        // false.
        if (value.IsDouble())
            return value.GetDouble() >= 0.5;
        // The value fits 32 bits here, so the low half is enough for the test; -1 becomes
        // 0xFFFFFFFF and is true.
        if (value.IsInt() || value.IsUint())
            return static_cast<uint32_t>(value.GetUint64()) != 0;
        return value.GetUint64() != 0;
    case ZovJson::kStringType: {
        const std::string_view text = TextOf(value);
        if (text == "true" || text == "True")
            return true;
        if (text == "false" || text == "False")
            return false;
        break;
    }
    default:
        break;
    }
    // Reached by arrays, by kinds without a case and by strings other than the four spellings, so
    // the text "1" is reported and gives false too.
    ZOV_ASSERT(false);
    return false;
}

int64_t ZovVar::ToInt64(const ZovJsonValue& value)
{
    switch (value.GetType()) {
    case ZovJson::kTrueType:
        return 1;
    case ZovJson::kFalseType:
    case ZovJson::kNullType:
    case ZovJson::kObjectType:
        return 0;
    case ZovJson::kNumberType:
        if (value.IsDouble()) {
            // Half away from zero; out of range saturates, NaN gives 0.
            const double d = value.GetDouble();
            // The cast at the end cuts towards zero, so the added half does the rounding: 2.4
            // becomes 2.9 and gives 2, 2.5 becomes 3.0 and gives 3, -2.5 becomes -3.0 and gives
            // -3.
            const double rounded = d > 0 ? d + 0.5 : d - 0.5;
            // Tested first, because NaN fails both comparisons below and would reach the cast,
            // which is undefined for it.
            if (std::isnan(rounded))
                return 0;
            // The limit is 2 to the power 63, which a double holds exactly, unlike the largest
            // int64_t just below it. Casting a value at or above it would be undefined.
            if (rounded >= 9223372036854775808.0)
                return std::numeric_limits<int64_t>::max();
            if (rounded <= -9223372036854775808.0)
                return std::numeric_limits<int64_t>::min();
            return static_cast<int64_t>(rounded);
        }
        if (value.IsInt())
            return value.GetInt();
        if (value.IsUint())
            return value.GetUint();
        return static_cast<int64_t>(value.GetUint64());
    case ZovJson::kStringType:
        // Leading digits are read and the rest ignored: "12ab" gives 12 and "abc" gives 0. Numbers
        // beyond the range stop at its ends.
        return std::strtoll(value.GetString(), nullptr, 10);
    default:
        ZOV_ASSERT(false);
        return 0;
    }
}

double ZovVar::ToDouble(const ZovJsonValue& value)
{
    switch (value.GetType()) {
    case ZovJson::kTrueType:
        return 1.0;
    case ZovJson::kNumberType:
        if (value.IsDouble())
            return value.GetDouble();
        // Signed is tried first so that negative numbers keep their sign; the unsigned reading is
        // left for values too large for it.
        if (value.IsInt64())
            return static_cast<double>(value.GetInt64());
        return static_cast<double>(value.GetUint64());
    case ZovJson::kStringType:
        if (value.GetStringLength() == 0)
            return 0.0;
        // stod throws when no number is found and when the number is out of range; both give 0.0.
        // Trailing text is ignored, so "1.5x" gives 1.5.
        try {
            return std::stod(std::string(value.GetString()));
        } catch (...) {
            return 0.0;
        }
    // False, null, objects and arrays all end here without an assertion, while ToInt64 reports
    // arrays.
    default:
        return 0.0;
    }
}

std::vector<std::string> ZovVar::ToStringVector(const ZovJsonValue& value)
{
    std::vector<std::string> strings;
    // A lone string reads as a list of one, which matches the short form FromStringVector writes.
    // Kinds other than string and array give an empty list.
    if (value.IsString()) {
        strings.emplace_back(value.GetString());
    } else if (value.IsArray()) {
        strings.reserve(value.Size());
        // Elements that are not strings become empty texts, so positions are kept: ["a", 1, "b"]
        // gives "a", "", "b".
        for (const ZovJsonValue& element : value.GetArray())
            strings.emplace_back(element.IsString() ? element.GetString() : "");
    }
    return strings;
}

void ZovVar::FromStringVector(const std::vector<std::string>& strings, ZovJsonValue& out,
                              ZovJsonAllocator& allocator, bool forceArray)
{
    // Without forceArray a single string is stored as a plain string, and an empty list leaves out
    // untouched, so the caller decides what out holds in that case.
    if (!forceArray && strings.size() < 2) {
        if (strings.size() == 1)
            out.SetString(strings.front(), allocator);
        return;
    }
    out.SetArray();
    out.Reserve(static_cast<ZovJson::SizeType>(strings.size()), allocator);
    for (const std::string& s : strings)
        out.PushBack(ZovJsonValue(s, allocator), allocator);
}

// ---- Iteration and comparison ----

bool ZovVar::AllOf(const ZovJsonValue& value, const Predicate& predicate)
{
    // Null and an empty array give false, so true means that at least one value was tested. A
    // value that is not an array is tested as if it were a list of one.
    if (value.IsNull())
        return false;
    if (!value.IsArray())
        return predicate(value);
    if (value.Empty())
        return false;
    for (const ZovJsonValue& element : value.GetArray())
        if (!predicate(element))
            return false;
    return true;
}

bool ZovVar::Equals(const ZovJsonValue& a, const ZovJsonValue& b, bool loose)
{
    // Arrays are compared element by element here, not with ==, so that the loose and boolean
    // rules below apply at every depth.
    if (a.IsArray() && b.IsArray()) {
        if (a.Size() != b.Size())
            return false;
        for (ZovJson::SizeType i = 0; i < a.Size(); ++i)
            if (!Equals(a[i], b[i], loose))
                return false;
        return true;
    }
    if (a.IsObject() && b.IsObject()) {
        // With equal counts and distinct names, finding each member of a in b is enough, whatever
        // the order of the members.
        if (a.MemberCount() != b.MemberCount())
            return false;
        for (const ZovJson::Member& member : a.GetObject()) {
            auto other = b.FindMember(member.name);
            if (other == b.MemberEnd() || !Equals(member.value, other->value, loose))
                return false;
        }
        return true;
    }
    if (a == b)
        return true;
    // Comparing as floats lets a number match its copy that went through a float: 0.1 equals 0.1f
    // widened back to double.
    if (loose && a.IsDouble() && b.IsDouble())
        return static_cast<float>(a.GetDouble()) == static_cast<float>(b.GetDouble());
    // A boolean matches a signed 32-bit integer: true is 1, false anything else.
    if (a.IsBool() && b.IsInt())
        return a.IsTrue() == (b.GetInt() == 1);
    if (b.IsBool() && a.IsInt())
        return b.IsTrue() == (a.GetInt() == 1);
    return false;
}

// ---- JSON text ----

std::string ZovVar::ToJSONString(const ZovJsonValue& value, bool pretty)
{
    return ZovJson::WriteString(value, pretty);
}

namespace {

template <typename T>
void WriteToMemoryStream(const ZovJsonValue& value, ZovMemoryStream<T>& stream, int format)
{
    // Refused before anything is written, so the stream stays as it was for an unknown format.
    if (format < ZovVar::eStreamFormat_Compact || format > ZovVar::eStreamFormat_PrettyAbridged) {
        Zov::ReportAssert("false", "ToStream", Zov::FileNameOf(__FILE__), __LINE__);
        Zov::BreakIfDebuggerAttached();
        return;
    }
    ZovJson::MemoryOutputStream<T, 4096> output{stream};
    // Relies on the order of the enumeration: both pretty formats must come after both compact
    // ones.
    const bool pretty = format >= ZovVar::eStreamFormat_Pretty;
    const bool abridged = format == ZovVar::eStreamFormat_CompactAbridged ||
                          format == ZovVar::eStreamFormat_PrettyAbridged;
    ZovJson::WriteValue(value, output, pretty, abridged);
}

} // namespace

void ZovVar::ToStream(const ZovJsonValue& value, ZovMemoryStream<char>& stream, int format)
{
    WriteToMemoryStream(value, stream, format);
}

void ZovVar::ToStream(const ZovJsonValue& value, ZovMemoryStream<unsigned char>& stream, int format)
{
    WriteToMemoryStream(value, stream, format);
}

bool ZovVar::ParseJSON(ZovJsonDocument& document, const char* text)
{
    if (!text)
        return false;
    // An exception from the parser is logged and ends as false, just like a syntax error, so
    // callers have one kind of failure to handle.
    try {
        document.Parse(text);
        return !document.HasParseError();
    } catch (...) {
        Zov::LogSwallowedException("ParseJSON", "not parsed");
        return false;
    }
}

bool ZovVar::ParseJSON(ZovJsonDocument& document, const std::string& text)
{
    try {
        document.Parse(text.data(), text.size());
        return !document.HasParseError();
    } catch (...) {
        Zov::LogSwallowedException("ParseJSON", "not parsed");
        return false;
    }
}

bool ZovVar::ParseStringValue(ZovJsonDocument& document, const ZovJsonValue& value)
{
    // The string's content is parsed as JSON of its own: a value holding the text [1] fills the
    // document with an array. Other kinds return false and leave the document alone.
    return value.IsString() && ParseJSON(document, value.GetString());
}

bool ZovVar::Assign(ZovJsonDocument& document, const ZovJsonValue& value)
{
    // A string is taken as JSON text and not stored as a string: one holding 5 makes the document
    // the number 5.
    if (value.IsString())
        // A text that does not parse leaves the document empty; the
        // assignment itself still took place.
        static_cast<void>(ParseJSON(document, value.GetString()));
    else
        document.CopyFrom(value, document.GetAllocator());
    return true;
}

ZovJsonDocumentPtr ZovVar::ParseJSONShared(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    if (!ParseJSON(*document, text))
        return {};
    return document;
}

// ---- Files ----

namespace {

// The error text of a failed file parse: the message, then line and column
// (both 1-based) of the byte at which the error was found.
bool DescribeParseError(const std::string& path, const ZovJsonDocument& document,
                        std::string& errorText)
{
    // The document keeps only the byte offset of the error, so the file is read again up to that
    // offset to count lines.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    size_t left = document.GetErrorOffset();
    size_t line = 1;
    size_t column = 1;
    char buffer[1024];
    while (left > 0) {
        const size_t got = std::fread(buffer, 1, left < sizeof buffer ? left : sizeof buffer, file);
        // The file may have become shorter since it was parsed; the position reached so far is
        // then used.
        if (got == 0)
            break;
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        left -= got;
    }
    std::fclose(file);
    errorText = ZovJson::GetParseErrorMessage(document.GetParseError());
    errorText += "\nLine:" + std::to_string(line) + ", Column: " + std::to_string(column);
    return true;
}

} // namespace

bool ZovVar::FromFile(ZovJsonDocument& document, const std::string& path, std::string& errorText)
{
    // Only a regular file is read: opening a named pipe (or a device) would
    // wait for a writer for ever, so it is opened without waiting and let go.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        errorText = "not a regular file";
        // No system call need have failed here, so EINVAL is logged instead of errno.
        LogFromFileError(path, EINVAL);
        return false;
    }
    // On success the stream takes over the descriptor, and fclose closes both. If fdopen fails,
    // the descriptor must still be closed here.
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        LogFromFileError(path, error);
        return false;
    }
    bool ok;
    try {
        document.ParseStream(file);
        ok = !document.HasParseError();
    } catch (...) {
        Zov::LogSwallowedException("FromFile", "not read");
        ok = false;
    }
    errorText.clear();
    // DescribeParseError opens the path by itself and returns false only if that second open
    // fails; errno then tells why.
    if (!ok && !DescribeParseError(path, document, errorText)) {
        errorText = "Uknown parse error";
        LogFromFileError(path, errno);
    }
    std::fclose(file);
    return ok;
}

bool ZovVar::FromFile(ZovJsonDocument& document, const std::string& path)
{
    std::string scratch;
    return FromFile(document, path, scratch);
}

namespace {

// Opens a new file beside path for writing; its name is returned in tempPath.
int OpenTempBeside(const std::string& path, std::string& tempPath)
{
    // The process id keeps processes apart and the counter keeps threads and calls apart: a.json
    // may become a.json.tmp-812-0. Staying in the same folder matters, as rename cannot cross file
    // systems.
    static std::atomic<unsigned> sCounter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(sCounter.fetch_add(1));
        // O_EXCL makes the call fail when the name is taken, so an existing file is not
        // overwritten. Only that case leads to another try; other errors go back at once with
        // errno set for the caller.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              ZovPrivatePaths::kFileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Makes a rename in the folder of path durable.
void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // The folder is "." for "a.json", "/" for "/a.json" and "/x" for "/x/a.json".
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    // Failures are ignored: the renamed file is already in place, and only its durability is in
    // question.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// Writes a temporary file, syncs and closes it, then renames it over path, so a reader finds
// either the old or the new content whole. With sync set, the folder is synced too, which makes
// the rename itself last through a power loss.
bool ZovVar::ToFile(const ZovJsonValue& value, const std::string& path, bool pretty, bool sync)
{
    std::string tempPath;
    const int fd = OpenTempBeside(path, tempPath);
    if (fd < 0) {
        LogToFileError(path, errno);
        return false;
    }
    // A new file is the user's alone; a replaced file keeps its permissions.
    struct stat old {};
    // The mask keeps the permission bits and drops the file type. They are set before any content
    // is written.
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    int error = 0;
    try {
        ZovJson::FileWriteStream stream(fd);
        ZovJson::WriteValue(value, stream, pretty, false);
        // Flushed before the error is read, so a failure on the last buffered bytes is noticed
        // too.
        stream.Flush();
        error = stream.Error();
    } catch (...) {
        // An exception brings no errno, so a general input/output error is recorded.
        error = EIO;
    }
    // Must come before the rename; otherwise a crash could leave path naming a file whose data
    // never reached the disk.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // close stands first in the condition so that it runs even after an error; its own error is
    // kept only if there was none before.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(tempPath.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(tempPath.c_str());
        // Logs the saved error, since unlink may have changed errno.
        LogToFileError(path, error);
        return false;
    }
    if (sync)
        SyncFolderOf(path);
    return true;
}

// ---- Printing ----

void ZovVar::Dump(const ZovJsonValue& value, const std::string& title)
{
    if (value.IsBinary()) {
        if (!title.empty())
            std::printf("%s:\n", title.c_str());
        const auto* bytes = static_cast<const unsigned char*>(value.GetBinaryData());
        // Without data the size counts as 0, and only the closing line break is printed.
        const size_t size = bytes ? value.GetBinaryByteSize() : 0;
        for (size_t i = 0; i < size; ++i) {
            std::printf("0x%02X ", bytes[i]);
            // Breaks the line after every twentieth byte, at index 19, 39 and so on.
            if ((i + 1) % 20 == 0)
                std::printf("\n");
        }
        std::printf("\n");
        return;
    }
    const std::string text = ToJSONString(value, true);
    if (!title.empty())
        std::printf("%s:\n%s\n", title.c_str(), text.c_str());
    else
        std::printf("%s\n", text.c_str());
}

void ZovVar::Log(ZovLog_Category category, ZovLog_Severity severity, const ZovJsonValue& value,
                 const std::string& title)
{
    // Checked first, so a value is not turned into text for a line that would be dropped.
    if (!ZovLog::IsLineEnabled(category, severity))
        return;
    const std::string text = ToJSONString(value, true);
    // The JSON goes in as a separate argument, not as the format, so percent signs in it are not
    // read as conversions.
    ZovLog::PrintfWithText(category, severity, text.c_str(),
                           "%s:", title.empty() ? "ZovVar::Log()" : title.c_str());
}

const char* BoolToString(bool flag)
{
    return flag ? "true" : "false";
}

std::map<int64_t, std::string> GetUsedFeatures()
{
    // Returned by value, so the caller's map is a copy and changes to it do not reach the table.
    return UsedFeatures();
}
