/*
 * Plans how a component's bytes are fetched and turns the fetched bytes into the finished file.
 * CreateSegments cuts the component into byte ranges that all point into one file, named by a hash
 * of name and version. Once that file is filled, Join checks its size and renames it to mFilePath.
 * Segments that lie in separate files go through the caller's joiner instead, and IsWrittenInPlace
 * decides between the two ways.
 */
#include "webapi/Auth_Component.h"

#include "foundation/ZovMD5.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"

#include <algorithm>
#include <filesystem>

#include <system_error>

namespace {
constexpr const char* kFileIOError = "auth.file_io_error";
} // namespace

const char* Auth_Component::TypeName(int32_t type)
{
    switch (type) {
    case eComponentTypeUnknown:
        return "eComponentTypeUnknown";
    case eComponentTypeRoot:
        return "eComponentTypeRoot";
    case eComponentTypeIcon:
        return "eComponentTypeIcon";
    case eComponentTypeArchive:
        return "eComponentTypeArchive";
    case eComponentTypeFile:
        return "eComponentTypeFile";
    case eComponentTypeInstaller:
        return "eComponentTypeInstaller";
    case eComponentTypeArchivedInstaller:
        return "eComponentTypeArchivedInstaller";
    default:
        // Values outside the enum can arrive, as the parameter is a plain integer; the result is
        // still a valid string, not null.
        return "";
    }
}

ZovUID Auth_Component::HashedName(const std::string& name, const std::string& version)
{
    // The slash keeps pairs apart that would otherwise run together: "ab" at "c" hashes "ab/c",
    // while "a" at "bc" hashes "a/bc".
    return GetMd5UID(name + "/" + version);
}

void Auth_Component::CreateSegments(const std::string& segmentsFolder)
{
    mSegments.clear();
    // Every segment is written in place into one file of the component's
    // size; the join then only checks and renames it.
    const std::string file =
        (std::filesystem::path(segmentsFolder) / HashedName(mName, mVersion).ToDashedString())
            .string();
    // A start of -1 marks a segment without a byte range, fetched whole and written at offset 0.
    // The UID is hashed from the segment's own name, so parts differ in identity although they
    // share a file.
    auto make = [&](const std::string& name, int64_t start, int64_t end, uint64_t size) {
        auto segment = std::make_shared<Auth_Segment>();
        segment->mURL = mURL;
        segment->mName = name;
        segment->mUID = HashedName(name, mVersion);
        segment->mFilePath = file;
        segment->mFileOffset = start < 0 ? 0 : static_cast<uint64_t>(start);
        segment->mRangeStart = start;
        segment->mRangeEnd = end;
        segment->mSize = size;
        segment->mPluginID = mPluginID;
        mSegments.push_back(std::move(segment));
    };
    if (mSize <= kSplitThreshold) {
        make(mName, -1, -1, mSize);
        return;
    }
    // Range ends are inclusive, hence the minus one. A size of 1073741825 gives ten full parts,
    // the first covering 0 to 104857599, and an eleventh, ".zovsplit_11", of 25165825 bytes from
    // 1048576000 to 1073741824.
    uint64_t offset = 0;
    for (uint64_t part = 1; offset < mSize; ++part) {
        const uint64_t size = std::min(kSegmentSize, mSize - offset);
        make(mName + kSplitMark + std::to_string(part), static_cast<int64_t>(offset),
             static_cast<int64_t>(offset + size - 1), size);
        offset += size;
    }
}

const char* Auth_Component::Join(const Joiner& joiner)
{
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_MoreInfo,
                   "%s - name: %s, size: %llu", "Auth_Component::Join", mName.c_str(),
                   static_cast<unsigned long long>(mSize));
    // This test comes first so that a repeated Join succeeds after an earlier one has renamed the
    // part file away.
    if (ZovFileUtils::Exists(mFilePath)) {
        if (ZovFileUtils::IsRegularFile(mFilePath) &&
            ZovFileUtils::GetFileSize(mFilePath) == mSize) {
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_MoreInfo,
                           "%s - name: %s, already exists at", "Auth_Component::Join",
                           mName.c_str());
            return nullptr;
        }
        // A file of another size is a leftover of an interrupted run: it is
        // replaced, never taken as done.
        if (!ZovFileUtils::RemoveAll(mFilePath))
            return kFileIOError;
    }
    if (IsWrittenInPlace()) {
        // The segments' bytes are in place already: the file must hold the
        // component's size, then it takes its name.
        const std::string& part = mSegments.front()->mFilePath;
        // Checked before the rename, so a part file of the wrong size stays under its hashed name
        // and does not appear at mFilePath.
        if (!ZovFileUtils::IsRegularFile(part) || ZovFileUtils::GetFileSize(part) != mSize) {
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                           "%s - name: %s, finished with error - '%s'", "Auth_Component::Join",
                           mName.c_str(), "size differs");
            return kFileIOError;
        }
    }
    if (mSegments.size() > 1 && !IsWrittenInPlace()) {
        // The joiner may change the list it is given, so it gets copies of the paths and the
        // segments keep theirs. The order of mSegments is the order of the bytes. Without a joiner
        // the answer is the file error key.
        std::deque<std::string> sources;
        for (const auto& segment : mSegments)
            sources.push_back(segment->mFilePath);
        const char* error = joiner ? joiner(sources, mFilePath) : kFileIOError;
        if (error)
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                           "%s - name: %s, finished with error - '%s'", "Auth_Component::Join",
                           mName.c_str(), error);
        else
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_MoreInfo,
                           "%s - name: %s, finished joining", "Auth_Component::Join",
                           mName.c_str());
        return error;
    }
    if (!mSegments.empty() && IsWrittenInPlace() && mSegments.front()->mFilePath != mFilePath) {
        std::error_code error;
        if (!ZovFileUtils::Rename(mSegments.front()->mFilePath, mFilePath, error)) {
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                           "%s - name: %s, error moving to", "Auth_Component::Join", mName.c_str());
            return kFileIOError;
        }
    }
    return nullptr;
}

bool Auth_Component::IsWrittenInPlace() const
{
    // An empty list counts as not in place, which lets Join call front() after this test.
    if (mSegments.empty())
        return false;
    for (const auto& segment : mSegments)
        if (segment->mFilePath != mSegments.front()->mFilePath)
            return false;
    return true;
}
