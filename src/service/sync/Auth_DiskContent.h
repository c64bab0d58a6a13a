#pragma once
// Auth_DiskContent: the installed content packages of the installed-software
// pass. Each package's content install manifest becomes one DiskContentInfo
// and then the served "disk_content" object of its id in /auth/plugins/disk,
// compared with the cloud content items of the same id. Also the structured
// details of the pass's log lines. Main context only.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

class Auth_DiskPassHost;

// One installed content package as its manifest gives it; a member that is
// missing or of another kind keeps the default below.
struct DiskContentInfo {
    std::string mID; // the package's folder name in the content folder
    std::string mName;
    std::string mAuthor;
    std::string mRootPath; // exists when the pass made the record
    std::string mVersion;
    int32_t mBuildNumber = 0; // an integer that fits 32 bits signed
    std::string mType;
    ZovJsonDocumentPtr mManifest; // a copy of "manifest"; a null value without one
    int64_t mTotalSize = 0;       // bytes; an integer that fits 64 bits signed
    std::string mIconPath;
    bool mRelocatable = false; // only the boolean true
};

using DiskContentMap = std::map<std::string, DiskContentInfo>;

namespace Auth_DiskContent {

// Walks the content folder once, without descending: every package folder
// with a manifest whose root path exists gets its record in contents and its
// served object; one whose root path is gone is logged as "content missing".
// A missing folder yields nothing.
void ScanContentFolder(Auth_DiskPassHost& service, const std::filesystem::path& contentFolder,
                       const std::string& context, DiskContentMap& contents);

// Creates (with its commands) or updates the served object of the record's
// id, adds it to the installed plug-ins folder once, relinks its data folder
// and offers the cloud content items of that id when they are newer.
void UpdateDiskContent(Auth_DiskPassHost& service, const DiskContentInfo& record);

// The pretty-printed JSON object of the pairs, in order, every value a text.
std::string
MakeLogDetails(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

} // namespace Auth_DiskContent
