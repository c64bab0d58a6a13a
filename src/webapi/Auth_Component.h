#pragma once
// One downloadable component of a plug-in version, as the download manager
// keeps it: its kind, where its file goes, and the byte ranges it is fetched
// in. The web API client reads its name (for log lines) and its URL (the
// record's "url" after Auth_Network::EncodeURL). Components above 1 GiB are
// cut into 100 MiB segments, written in place into one preallocated file;
// Join checks its size and gives it the component's name.

#include "webapi/Auth_Segment.h"

#include "foundation/ZovUID.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_Component {
public:
    enum EComponentType : int32_t {
        eComponentTypeUnknown = 0,
        eComponentTypeRoot = 1,
        eComponentTypeIcon = 2,
        eComponentTypeArchive = 3,
        eComponentTypeFile = 4,
        eComponentTypeInstaller = 5,
        eComponentTypeArchivedInstaller = 6,
    };
    enum EState : int32_t { eNew = 0, eListed = 1, eDownloaded = 2, eJoining = 3, eReady = 4 };

    // A component strictly larger than this is split into segments of
    // kSegmentSize bytes, the last one holding the rest.
    static constexpr uint64_t kSplitThreshold = 1073741824ull;
    static constexpr uint64_t kSegmentSize = 104857600ull;
    static constexpr const char* kSplitMark = ".zovsplit_";

    // Concatenates the sources in order into the destination and removes
    // them; null or an error key ("auth.file_io_error").
    using Joiner = std::function<const char*(std::deque<std::string>& sources,
                                             const std::string& destination)>;

    Auth_Component() = default;
    Auth_Component(std::string name, std::string url) : mName(std::move(name)), mURL(std::move(url))
    {
    }
    virtual ~Auth_Component() = default;

    [[nodiscard]] const std::string& GetName() const { return mName; }
    [[nodiscard]] const std::string& GetURL() const { return mURL; }
    void SetName(std::string name) { mName = std::move(name); }
    void SetURL(std::string url) { mURL = std::move(url); }

    // "eComponentTypeUnknown" ... "eComponentTypeArchivedInstaller"; empty
    // for another value.
    static const char* TypeName(int32_t type);
    // The identity of a name at a version: the MD5 digest of name, "/" and
    // version.
    static ZovUID HashedName(const std::string& name, const std::string& version);

    // Replaces the segments: one whole-file segment up to the split
    // threshold, else parts of kSegmentSize named name + ".zovsplit_" + n.
    void CreateSegments(const std::string& segmentsFolder);
    // Writes mFilePath from the segment files. A file already there counts
    // as joined only when it holds exactly mSize bytes; another is removed
    // and joined again. Null or "auth.file_io_error".
    // With the segments written in place into one file (IsWrittenInPlace),
    // that file must hold mSize bytes and is renamed to mFilePath.
    [[nodiscard]] const char* Join(const Joiner& joiner);
    // All segments share one file, each at its offset (one segment always).
    [[nodiscard]] bool IsWrittenInPlace() const;

    EComponentType mType = eComponentTypeUnknown;
    std::vector<Auth_SegmentPtr> mSegments;
    std::string mRelativePath;
    std::string mExtension;
    ZovUID mUID;
    bool mRelocatable = false;
    std::string mVersion;
    std::string mFilePath;
    std::string mStagingPath;
    std::string mFinalStagingPath;
    // An installed data file reused instead of a download; empty otherwise.
    std::string mExistingPath;
    int32_t mState = eNew;
    std::string mPluginID;
    int32_t mNumSegmentsDone = 0;
    uint64_t mSize = 0;

private:
    std::string mName;
    std::string mURL;
};

using Auth_ComponentPtr = std::shared_ptr<Auth_Component>;
