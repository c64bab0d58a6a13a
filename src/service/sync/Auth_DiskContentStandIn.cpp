// TEMPORARY stand-in; see Auth_DiskContentStandIn.h.

#include "service/sync/Auth_DiskContentStandIn.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"

#include <system_error>

void Auth_DiskContent::ScanContentFolder(Auth_Service& /*service*/,
                                         const std::filesystem::path& /*contentFolder*/,
                                         const std::string& /*context*/,
                                         DiskContentMap& /*contents*/)
{
}

std::string Auth_DiskContent::MakeLogDetails(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs)
{
    ZovJsonDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    for (const auto& [name, value] : pairs)
        document.AddMember(ZovJsonValue(std::string(name), allocator),
                           ZovJsonValue(std::string(value), allocator), allocator);
    return ZovVar::ToJSONString(document, true);
}

std::vector<std::string> Auth_Vst3Match::CollectBundleNames(const std::filesystem::path& vst3Folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable folder sets the error, so the loop does not run and the list is
    // empty. A later error ends the walk and keeps the names found so far.
    fs::recursive_directory_iterator it(vst3Folder, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".vst3")
            continue;
        names.push_back(it->path().stem().string());
        // This must come before the increment, which would otherwise step into the bundle.
        // "/V/Sub/Foo.vst3" gives "Foo", and nothing inside it is visited.
        it.disable_recursion_pending();
    }
    return names;
}

bool Auth_Vst3Match::Matches(const std::string& pluginName,
                             const std::vector<std::string>& bundleNames)
{
    const std::string key = ZovStringUtils::NormalizeForSearch(pluginName);
    // Without this check, a name that normalises to nothing would match a bundle whose name does
    // the same.
    if (key.empty())
        return false;
    for (const std::string& bundle : bundleNames)
        if (ZovStringUtils::NormalizeForSearch(bundle) == key)
            return true;
    return false;
}

// Walks the folder on every call; to test many names, collect the bundle names once and call
// Matches for each.
bool Auth_Vst3Match::HasMatchingVst3Bundle(const std::string& pluginName,
                                           const std::filesystem::path& vst3Folder)
{
    return Matches(pluginName, CollectBundleNames(vst3Folder));
}
