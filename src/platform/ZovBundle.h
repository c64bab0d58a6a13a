#pragma once
// An application or plug-in bundle as the maker ships it: a folder (such as
// "Name.app") holding "Contents/Info.plist" and the main executable in
// "Contents/MacOS". Shaped after the platform's bundle objects: the
// information dictionary (XML or binary), the identifier and the executable.

#include "platform/ZovCFTypes.h"

#include <optional>
#include <string>

class ZovBundle {
public:
    // The bundle at a folder; empty when the folder has no readable
    // information dictionary.
    static std::optional<ZovBundle> Open(const std::string& path);
    // The bundle folder that holds a file (an executable inside
    // "X.app/Contents/MacOS" gives "X.app"); empty when there is none.
    static std::string BundlePathForFile(const std::string& filePath);

    const std::string& Path() const { return mPath; }
    ZovCFTypeRef InfoDictionary() const { return mInfo.Get(); }
    // A string member of the information dictionary; empty when missing.
    std::string InfoString(const std::string& key) const;
    std::string Identifier() const { return InfoString("CFBundleIdentifier"); }
    // "Contents/MacOS/" and CFBundleExecutable; empty when not declared.
    std::string ExecutablePath() const;

    ZovBundle(ZovBundle&&) = default;
    ZovBundle& operator=(ZovBundle&&) = default;

private:
    ZovBundle(std::string path, ZovCFRef info) : mPath(std::move(path)), mInfo(std::move(info)) {}

    std::string mPath;
    ZovCFRef mInfo;
};
