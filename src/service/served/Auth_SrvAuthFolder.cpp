/*
 * Answers two read-only properties of the /auth folder and hands other names to the base folder.
 * Initialize registers with the store the source names at that moment and remembers it weakly, so
 * Shutdown leaves that same store even if the source names another by then. A product-analytics
 * change is passed on without its value; GetPropertyValue reads the store afresh.
 */
#include "service/served/Auth_SrvAuthFolder.h"

#include "foundation/ZovFnv1a.h"

#include <utility>

namespace {

constexpr uint32_t kHashVersion = Zov::Fnv1a32("version");
constexpr uint32_t kHashProductAnalytics = Zov::Fnv1a32("product_analytics");

} // namespace

Auth_SrvAuthFolder::Auth_SrvAuthFolder(std::string name, Auth_SettingsSource settings)
    : ZovSrv_Folder(std::move(name), "auth_folder"), mSettings(std::move(settings)),
      mVersion("1.0.0")
{
}

bool Auth_SrvAuthFolder::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashVersion:
        out.SetString(mVersion, allocator);
        return true;
    // A stored choice wins. Without one the answer is true, unless the store reports the choice
    // lost, which gives false.
    case kHashProductAnalytics:
        // Answered, with no value while there is no store.
        if (const auto settings = mSettings ? mSettings() : nullptr)
            out.SetBool(settings->GetStoredProductAnalytics().value_or(!settings->ChoiceLost()));
        else
            out.SetNull();
        return true;
    default:
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    }
}

void Auth_SrvAuthFolder::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Folder::GetPropertyNames(names);
    names.emplace_back("version");
    names.emplace_back("product_analytics");
}

bool Auth_SrvAuthFolder::IsPropertyReadOnly(const std::string& name)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    return hash == kHashVersion || hash == kHashProductAnalytics ||
           ZovSrv_Folder::IsPropertyReadOnly(name);
}

void Auth_SrvAuthFolder::Initialize()
{
    ZovSrv_Folder::Initialize();
    if (const auto settings = mSettings ? mSettings() : nullptr) {
        settings->AddListener(static_cast<Auth_SettingsListener*>(this));
        mListened = settings;
    }
}

void Auth_SrvAuthFolder::Shutdown()
{
    // The exchange empties mListened first, so a second Shutdown finds nothing to leave. A store
    // that is already gone locks to null and is skipped.
    if (const auto settings = std::exchange(mListened, {}).lock())
        settings->RemoveListener(static_cast<Auth_SettingsListener*>(this));
    ZovSrv_Folder::Shutdown();
}

void Auth_SrvAuthFolder::SettingsChanged(uint32_t what, Auth_Settings& /*settings*/)
{
    if (what == Auth_SettingsListener::eChange_ProductAnalytics)
        NotifyPropertyChanged("product_analytics", std::string(), 0, nullptr);
}
