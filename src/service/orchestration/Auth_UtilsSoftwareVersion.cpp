// The installed DSP software's version, read from the record its installer
// leaves, and two small plug-in record helpers.

#include "foundation/ZovStringUtils.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_Utils.h"

#include <fstream>
#include <regex>

// Searches the installer's XML record line by line with regular expressions, not an XML parser,
// and returns a sortable version string. The other two helpers are independent of it: one expands
// a plug-in record's id list into full plug-in ids, the other takes the stem of a path. A file
// that can't be opened, a missing record or an absent field gives an empty result, not an error.
std::string Auth_Utils::ReadSoftwareVersionXml()
{
    return ReadSoftwareVersionXml(ZovFileUtils::GetCompanyXmlPath().string());
}

std::string Auth_Utils::ReadSoftwareVersionXml(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return {};
    static const std::regex kRelease(R"(<swReleaseName>(\d+\.\d+\.\d+.\d+)(.*)?</swReleaseName>)");
    static const std::regex kVersionInfo(
        R"(<swVersionInfo>(\d+\.\d+\.\d+) (\d{2}-\d{2}-\d{4}) build (\d+)</swVersionInfo>)");
    std::string release;
    std::string versionInfo;
    std::string line;
    // Each line is searched alone, so an element must stand on one line. The first match of each
    // kind is kept, and reading ends once both are found.
    while ((release.empty() || versionInfo.empty()) && std::getline(file, line)) {
        ZovStringUtils::Trim(line);
        std::smatch match;
        if (release.empty() && std::regex_search(line, match, kRelease)) {
            std::string tag = match[2].matched ? match[2].str() : std::string();
            ZovStringUtils::TrimLeft(tag, ".");
            release = ZovStringUtils::MakeSortableVersion(
                match[1].str(), std::nullopt,
                tag.empty() ? std::nullopt : std::optional<std::string>(tag));
        }
        if (versionInfo.empty() && std::regex_search(line, match, kVersionInfo))
            versionInfo =
                ZovStringUtils::MakeSortableVersion(match[1].str() + "." + match[3].str());
    }
    return !release.empty() ? release : versionInfo;
}

std::vector<std::string> Auth_Utils::GetVstPluginIDs(const ZovJsonValue* record)
{
    if (!record || !record->IsObject())
        return {};
    auto text = [&](const char* name) -> std::string {
        const auto found = record->FindMember(name);
        return found != record->MemberEnd() && found->value.IsString()
                   ? std::string(found->value.GetString(), found->value.GetStringLength())
                   : std::string();
    };
    // A field that isn't a string reads as empty, so it also leads to the single "vstID".
    std::string ids = text("vstids");
    if (ids.empty())
        ids = text("vstID");
    std::vector<std::string> pieces;
    ZovStringUtils::Split(ids, pieces, ',');
    std::vector<std::string> out;
    for (std::string& piece : pieces) {
        ZovStringUtils::Trim(piece);
        if (!piece.empty())
            out.push_back("com.zovra_inc.vst." + piece);
    }
    return out;
}

std::string Auth_Utils::GetPathStem(const std::string& path)
{
    return ZovFileUtils::Path(path).stem().string();
}
