// The brands of other makers: loading "drivers/brands.json" and matching a
// device against its brands.

#include "runtime/audio/ZovDriverManager.h"

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "runtime/audio/ZovDriverManagerLog.h"
#include "runtime/files/ZovFileUtils.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using ZovStringUtils::ToLowerCopy;

std::string Text(const ZovJsonValue& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

// One member of the brands file as a brand; false when its value is not an
// object.
bool ReadBrand(const ZovJson::Member& member, ZovDriverManager::ThirdPartyBrand& brand)
{
    if (!member.value.IsObject())
        return false;
    brand.mName = Text(member.name);
    const ZovJsonValue& patterns = ZovVar::GetMember(member.value, "patterns");
    if (patterns.IsArray())
        for (unsigned i = 0; i < patterns.Size(); ++i)
            if (patterns[i].IsString())
                brand.mPatterns.push_back(Text(patterns[i]));
    const ZovJsonValue& priority = ZovVar::GetMember(member.value, "priority");
    if (priority.IsString())
        brand.mPriority = Text(priority);
    const ZovJsonValue& category = ZovVar::GetMember(member.value, "category");
    if (category.IsString())
        brand.mCategory = Text(category);
    return true;
}

// Whether one of the brand's patterns is found in the name or the ID (both
// lower-cased); patterns that do not compile are reported and skipped.
bool MatchesPattern(const ZovDriverManager::ThirdPartyBrand& brand, const std::string& name,
                    const std::string& id)
{
    for (const std::string& pattern : brand.mPatterns) {
        // The pattern is compiled as written: matching ignores case already, and
        // lower-casing it would turn escapes such as \S, \D or \W into their
        // opposites.
        std::regex expression;
        try {
            expression.assign(pattern, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error& error) {
            ZOV_AUDIO_LOG(eZovLog_Severity_Warn, "Invalid regex pattern '%s' for brand '%s': %s",
                          pattern.c_str(), brand.mName.c_str(), error.what());
            continue;
        }
        try {
            if (std::regex_search(name, expression) || std::regex_search(id, expression))
                return true;
        } catch (const std::regex_error&) {
            // A search too complex for the engine counts as no hit.
        }
    }
    return false;
}

} // namespace

std::filesystem::path ZovDriverManager::GetBrandsFilePath() const
{
    if (!mBrandsFilePath.empty())
        return mBrandsFilePath;
    const std::filesystem::path resources = ZovFileUtils::GetBundleResourcePath();
    // Without a resource folder the file is looked for nowhere, never
    // relative to the working folder.
    if (resources.empty())
        return {};
    return resources / "drivers" / "brands.json";
}

bool ZovDriverManager::LoadThirdPartyBrands()
{
    mBrands.clear();
    const std::filesystem::path path = GetBrandsFilePath();
    const std::string shown = path.empty() ? std::string("drivers/brands.json") : path.string();
    if (path.empty() || !ZovFileUtils::Exists(path)) {
        ZOV_AUDIO_LOG(eZovLog_Severity_Warn, "Third-party drivers file not found: %s",
                      shown.c_str());
        return false;
    }
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            ZOV_AUDIO_LOG(eZovLog_Severity_Error, "Failed to open third-party drivers file: %s",
                          shown.c_str());
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        content = text.str();
    }
    ZovJsonDocument document;
    if (!ZovVar::ParseJSON(document, content)) {
        ZOV_AUDIO_LOG(eZovLog_Severity_Error, "Failed to parse third-party drivers JSON file: %s",
                      shown.c_str());
        return false;
    }
    if (!document.IsObject()) {
        ZOV_AUDIO_LOG(eZovLog_Severity_Error, "Third-party drivers JSON root is not an object");
        return false;
    }
    for (auto m = document.MemberBegin(); m != document.MemberEnd(); ++m) {
        ThirdPartyBrand brand;
        if (ReadBrand(*m, brand))
            mBrands.push_back(std::move(brand));
    }
    ZOV_AUDIO_LOG(eZovLog_Severity_Info, "Loaded %zu third-party driver brands from: %s",
                  mBrands.size(), shown.c_str());
    return true;
}

bool ZovDriverManager::MatchThirdPartyBrand(Device& device)
{
    if (mBrands.empty() && !LoadThirdPartyBrands())
        return false;
    const std::string name = ToLowerCopy(device.mName);
    const std::string id = ToLowerCopy(device.mID);
    const std::string manufacturer = ToLowerCopy(device.mManufacturer);
    for (const ThirdPartyBrand& brand : mBrands) {
        const std::string brandName = ToLowerCopy(brand.mName);
        const bool byManufacturer =
            !manufacturer.empty() && manufacturer.find(brandName) != std::string::npos;
        if (!byManufacturer && !MatchesPattern(brand, name, id))
            continue;
        const std::string priority = ToLowerCopy(brand.mPriority);
        device.mCategory = priority == "high"     ? eDeviceCategory_ThirdPartyHigh
                           : priority == "medium" ? eDeviceCategory_ThirdPartyMedium
                                                  : eDeviceCategory_ThirdPartyLow;
        ZOV_AUDIO_LOG(eZovLog_Severity_Info,
                      "Matched device '%s' to third-party brand '%s' with priority '%s'",
                      device.mName.c_str(), brand.mName.c_str(), brand.mPriority.c_str());
        return true;
    }
    return false;
}
