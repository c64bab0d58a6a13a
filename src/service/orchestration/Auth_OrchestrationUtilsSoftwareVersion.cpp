// The installed DSP software's version, read from the record its installer
// leaves, and two small plug-in record helpers.

#include "foundation/ZovBytePattern.h"
#include "foundation/ZovStringUtils.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"

#include <re2/re2.h>

#include <fstream>

namespace {

std::string Text(const re2::StringPiece& piece)
{
    // A group that took no part in the match can leave a piece with a null data pointer, which
    // becomes an empty string here.
    return piece.data() ? std::string(piece.data(), piece.size()) : std::string();
}

} // namespace

std::string Auth_OrchestrationUtils::ReadSoftwareVersionXml()
{
    return ReadSoftwareVersionXml(ZovFileUtils::GetCompanyXmlPath().string());
}

// The record is a file anyone with the installer's rights may write: its
// lines are matched by fixed patterns over their bytes.
std::string Auth_OrchestrationUtils::ReadSoftwareVersionXml(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return {};
    static const RE2& kRelease =
        ZovBytePattern(R"(<swReleaseName>(\d+\.\d+\.\d+.\d+)(.*)?</swReleaseName>)");
    static const RE2& kVersionInfo = ZovBytePattern(
        R"(<swVersionInfo>(\d+\.\d+\.\d+) (\d{2}-\d{2}-\d{4}) build (\d+)</swVersionInfo>)");
    std::string release;
    std::string versionInfo;
    std::string line;
    // The first match of each kind wins, and reading stops as soon as both are known, so the rest
    // of the file is not scanned.
    while ((release.empty() || versionInfo.empty()) && std::getline(file, line)) {
        ZovStringUtils::Trim(line);
        // The pieces point into this line's buffer, so Text must copy them before the next getline
        // overwrites it.
        const re2::StringPiece text(line);
        re2::StringPiece number;
        re2::StringPiece rest;
        if (release.empty() && RE2::PartialMatch(text, kRelease, &number, &rest)) {
            std::string tag = Text(rest);
            // The dot that joins the tag to the number is not part of the tag: ".beta" becomes
            // "beta", and an empty rest is passed on as no tag at all.
            ZovStringUtils::TrimLeft(tag, ".");
            release = ZovStringUtils::MakeSortableVersion(
                Text(number), std::nullopt,
                tag.empty() ? std::nullopt : std::optional<std::string>(tag));
        }
        re2::StringPiece date;
        re2::StringPiece build;
        if (versionInfo.empty() && RE2::PartialMatch(text, kVersionInfo, &number, &date, &build))
            versionInfo = ZovStringUtils::MakeSortableVersion(Text(number) + "." + Text(build));
    }
    // The release name is preferred wherever it stands in the file; when neither line matched, the
    // result is empty.
    return !release.empty() ? release : versionInfo;
}

std::vector<std::string> Auth_OrchestrationUtils::GetVstPluginIDs(const ZovJsonValue* record)
{
    if (!record || !record->IsObject())
        return {};
    auto text = [&](const char* name) -> std::string {
        const auto found = record->FindMember(name);
        return found != record->MemberEnd() && found->value.IsString()
                   ? std::string(found->value.GetString(), found->value.GetStringLength())
                   : std::string();
    };
    // "vstID" is consulted only when "vstids" is absent, not a string or empty; the two are never
    // merged.
    std::string ids = text("vstids");
    if (ids.empty())
        ids = text("vstID");
    std::vector<std::string> pieces;
    ZovStringUtils::Split(ids, pieces, ',');
    std::vector<std::string> out;
    for (std::string& piece : pieces) {
        ZovStringUtils::Trim(piece);
        // Empty pieces are dropped, so "ab,,cd" gives two ids, ending in "ab" and "cd", in the
        // order listed and with repeats kept.
        if (!piece.empty())
            out.push_back("com.zovra_inc.vst." + piece);
    }
    return out;
}

std::string Auth_OrchestrationUtils::GetPathStem(const std::string& path)
{
    // Only the last extension goes: "/a/b.tar.gz" gives "b.tar".
    return ZovFileUtils::Path(path).stem().string();
}
