#pragma once
// Installs the applications and plug-ins an item declares it needs (its
// app_data or plugin_data member "install_dependencies") and then calls the
// completion once, with null or the failed dependency's error key. Until the
// dependency installer exists this stand-in installs nothing and completes
// at once with null. Main context only.

#include "foundation/json/ZovJsonDocument.h"

#include <functional>
#include <string>

class Auth_InstallDependencies {
public:
    using Completion = std::function<void(const char* error)>;

    virtual ~Auth_InstallDependencies() = default;
    // True when the data is an object with a member "install_dependencies".
    [[nodiscard]] static bool DeclaresDependencies(const ZovJsonValue& data);
    virtual void QueueDependencies(const ZovJsonValue& data, const std::string& itemID,
                                   Completion completion);
};
