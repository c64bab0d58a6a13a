/*
 * Opens a bundle folder by reading its information dictionary once, then answers names and paths
 * from that dictionary and the stored folder without checking that the files exist.
 */
#include "platform/ZovBundle.h"

#include "platform/ZovCFConversions.h"
#include "platform/ZovPlist.h"

std::optional<ZovBundle> ZovBundle::Open(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    ZovCFRef info = ZovPlist::ReadFile(folder + "/Contents/Info.plist");
    if (ZovCFGetTypeID(info.Get()) != eZovCFType_Dictionary)
        return std::nullopt;
    return ZovBundle(folder, std::move(info));
}

std::string ZovBundle::BundlePathForFile(const std::string& filePath)
{
    const std::string marker = "/Contents/MacOS/";
    // The last marker wins, so a program in a bundle nested inside another gives the inner bundle.
    const size_t at = filePath.rfind(marker);
    if (at == std::string::npos || at == 0)
        return {};
    return filePath.substr(0, at);
}

std::string ZovBundle::InfoString(const std::string& key) const
{
    return CFStringToStdString(ZovCFDictionaryGetValue(mInfo.Get(), key));
}

std::string ZovBundle::ExecutablePath() const
{
    const std::string name = InfoString("CFBundleExecutable");
    // A name with a separator, or a dot name, could lead out of Contents/MacOS.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    return mPath + "/Contents/MacOS/" + name;
}
