#pragma once
// The resources (paths relative to the application's resources) that the
// feature of a key needs, registered by the key tables for programs that check
// their bundles. This service registers the lists and reads none of them.

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZovFeatureKey;

class ZovFeatureKeyResourceCheck {
public:
    using Resources = std::vector<std::string>;

    // Sets the list of the key's id, replacing an earlier one; the instance is
    // created by the first registration.
    static void Register(const ZovFeatureKey& key, Resources resources);
    // The instance, empty before the first registration.
    static std::shared_ptr<ZovFeatureKeyResourceCheck> Instance();

    // The list of the id, or null.
    const Resources* Find(const std::string& id) const;
    const std::map<std::string, Resources>& GetEntries() const { return mEntries; }

private:
    std::map<std::string, Resources> mEntries;
};
