// Bundle versions, URLs for running applications, opening and revealing
// files, and empty property-list files.

#include "runtime/system/ZovSystemUtils.h"

#include "foundation/ZovStringUtils.h"
#include "platform/ZovBundle.h"
#include "platform/ZovCFConversions.h"
#include "platform/ZovPlist.h"
#include "platform/ZovWorkspace.h"
#include "runtime/system/ZovSystemUtilsLog.h"

#include <filesystem>
#include <fstream>

namespace {

// The scheme of a URL text (RFC 3986: a letter, then letters, digits, "+",
// "-" or "."; then ":"), lower-cased; empty when the text is no URL.
std::string SchemeOf(const std::string& url)
{
    // Only the first colon counts, so "zov:a:b" has the scheme "zov".
    const size_t colon = url.find(':');
    // Something must follow the colon: ":x" and "mailto:" both yield an empty scheme.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= url.size())
        return {};
    // The loop runs over the whole text, not just the scheme: a space, control character or DEL
    // anywhere refuses it, while the strict letter set applies before the colon. The cast to
    // unsigned char is needed because isalpha and isdigit are undefined for negative values.
    for (size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7f)
            return {};
        if (i < colon && !std::isalpha(c) &&
            (i == 0 || !(std::isdigit(c) || c == '+' || c == '-' || c == '.')))
            return {};
    }
    return ZovStringUtils::ToLowerAsciiCopy(url.substr(0, colon));
}

// Expects scheme already lower-cased, as SchemeOf returns it, since only the property list's side
// is lowered here. Searches every CFBundleURLSchemes list in the CFBundleURLTypes array and stops
// at the first match.
bool DeclaresScheme(const std::string& bundlePath, const std::string& scheme)
{
    // info stays in scope for the whole walk, because types, schemes and text are all reached
    // through it.
    ZovCFRef info = ZovPlist::ReadFile(bundlePath + "/Contents/Info.plist");
    ZovCFTypeRef types = ZovCFDictionaryGetValue(info.Get(), "CFBundleURLTypes");
    for (size_t i = 0; i < ZovCFArrayGetCount(types); ++i) {
        ZovCFTypeRef schemes =
            ZovCFDictionaryGetValue(ZovCFArrayGetValueAtIndex(types, i), "CFBundleURLSchemes");
        for (size_t k = 0; k < ZovCFArrayGetCount(schemes); ++k) {
            const std::string* text = ZovCFStringGetText(ZovCFArrayGetValueAtIndex(schemes, k));
            // An element without text is passed over and does not end the search.
            if (text && ZovStringUtils::ToLowerAsciiCopy(*text) == scheme)
                return true;
        }
    }
    return false;
}

// The error_code overload makes a failed lookup, such as a folder that may not be searched, count
// as "does not exist" instead of throwing.
bool PathExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace

// With appendBuild, short version "2.1" and build "345" give "2.1.345". The build is joined as it
// stands, without the prefix comparison that ReadBundleVersionFromPlist makes, so the two can
// differ for one bundle. Empty when the bundle cannot be opened.
std::string ZovSystemUtils::GetBundleVersion(const std::string& bundlePath, bool appendBuild)
{
    const std::optional<ZovBundle> bundle = ZovBundle::Open(bundlePath);
    if (!bundle)
        return {};
    std::string version = bundle->InfoString("CFBundleShortVersionString");
    if (appendBuild) {
        const std::string* build = ZovCFStringGetText(
            ZovCFDictionaryGetValue(bundle->InfoDictionary(), "CFBundleVersion"));
        if (build)
            version += "." + *build;
    }
    return version;
}

// Scans the property list as lines of XML text instead of parsing it, and stops reading once it
// has what it needs. A binary property list has no such key lines and gives an empty string.
std::string ZovSystemUtils::ReadBundleVersionFromPlist(const std::string& bundlePath,
                                                       bool appendBuild)
{
    // A named pipe would wait for a writer for ever: regular files only.
    std::error_code error;
    if (!std::filesystem::is_regular_file(bundlePath + "/Contents/Info.plist", error))
        return {};
    std::ifstream in(bundlePath + "/Contents/Info.plist");
    if (!in)
        return {};
    static const std::string kShortKey = "<key>CFBundleShortVersionString</key>";
    static const std::string kBuildKey = "<key>CFBundleVersion</key>";

    // The value of a key: on the key's own line when "<string>" follows the
    // key there, else on the next non-empty line.
    auto valueOf = [&in](const std::string& line, const std::string& key) {
        // Callers have already found the key in this line, so at is a real position.
        const size_t at = line.find(key);
        if (line.find("<string>", at + key.size()) != std::string::npos)
            return ZovStringUtils::GetStringBetween(line, "<string>", "</string>");
        std::string next;
        // Reads on in the same stream as the main loop, which therefore resumes after the value's
        // line. At the end of the file the value is empty.
        while (std::getline(in, next)) {
            ZovStringUtils::Trim(next);
            if (!next.empty())
                return ZovStringUtils::GetStringBetween(next, "<string>", "</string>");
        }
        return std::string();
    };

    std::string shortVersion, build;
    std::string line;
    // Done when the short version is known and no build is wanted, or when both are known. getline
    // stands last so that no further line is read after that.
    while (!(!shortVersion.empty() && !appendBuild) &&
           !(!shortVersion.empty() && !build.empty() && appendBuild) && std::getline(in, line)) {
        ZovStringUtils::Trim(line);
        if (shortVersion.empty() && line.find(kShortKey) != std::string::npos) {
            shortVersion = valueOf(line, kShortKey);
            continue;
        }
        // Even when no build is wanted, it is collected while the short version is still unknown,
        // as the fallback returned below.
        if (build.empty() && (appendBuild || shortVersion.empty()) &&
            line.find(kBuildKey) != std::string::npos)
            build = valueOf(line, kBuildKey);
    }

    // With one of the two missing, the other is returned alone.
    if (!appendBuild || shortVersion.empty() || build.empty())
        return shortVersion.empty() ? build : shortVersion;
    if (build == shortVersion)
        return shortVersion;
    // A build that already begins with the short version is not joined again: "2.1" and "2.1.345"
    // give "2.1.345", as do "2.1" and "345" through the last line.
    if (build.size() > shortVersion.size() && ZovStringUtils::StartsWith(build, shortVersion))
        return build;
    return shortVersion + "." + build;
}

// Offers the URL to the running instances of bundleId in the order the workspace lists them. The
// first one that declares the scheme decides the result: if it fails to open the URL, false is
// returned and no later instance is tried.
bool ZovSystemUtils::OpenURLInRunningApplication(const std::string& url,
                                                 const std::string& bundleId)
{
    const std::string scheme = SchemeOf(url);
    if (scheme.empty()) {
        ZovSystemUtilsLog::Line(eZovLog_Category_Launch, eZovLog_Severity_Warn,
                                "%s - not a URL: %s", "OpenURLInRunningApplication", url.c_str());
        return false;
    }
    const auto workspace = ZovWorkspace::Shared();
    for (const ZovRunningApp& app : workspace->RunningApplications(bundleId)) {
        // Without a bundle path there is no Info.plist to check for the scheme.
        if (app.bundlePath.empty())
            continue;
        if (!DeclaresScheme(app.bundlePath, scheme)) {
            ZovSystemUtilsLog::Line(
                eZovLog_Category_Launch, eZovLog_Severity_Info,
                "%s - %s at %s does not declare the '%s' URL scheme, not opening %s",
                "OpenURLInRunningApplication", bundleId.c_str(), app.bundlePath.c_str(),
                scheme.c_str(), url.c_str());
            continue;
        }
        std::string error;
        if (workspace->OpenURLWithApplication(url, app.bundlePath, error))
            return true;
        ZovSystemUtilsLog::Line(eZovLog_Category_Launch, eZovLog_Severity_Warn,
                                "%s - failed to open %s with %s: %s", "OpenURLInRunningApplication",
                                url.c_str(), app.bundlePath.c_str(),
                                error.empty() ? "unknown error" : error.c_str());
        return false;
    }
    // Reached when no instance is running or none of them declares the scheme.
    return false;
}

void ZovSystemUtils::OpenFile(const std::string& path)
{
    ZovWorkspace::Shared()->OpenFile(path);
}

// When the path is gone, its folder is shown instead, one level up and no further: a missing
// "/a/b/c.wav" selects "/a/b". If that is missing too, or a bare file name has no parent, nothing
// happens.
void ZovSystemUtils::RevealInFinder(const std::string& path)
{
    if (PathExists(path)) {
        ZovWorkspace::Shared()->SelectFile(path);
        return;
    }
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (PathExists(parent))
        ZovWorkspace::Shared()->SelectFile(parent);
}

// A root that is not a dictionary counts as empty too, even an array with elements.
bool ZovSystemUtils::IsPlistEmpty(const std::string& path)
{
    ZovCFRef plist = ZovPlist::ReadFile(path);
    return ZovCFGetTypeID(plist.Get()) != eZovCFType_Dictionary ||
           ZovCFDictionaryGetCount(plist.Get()) == 0;
}
