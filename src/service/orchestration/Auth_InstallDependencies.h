#pragma once
// The install dependencies an application or plug-in declares in its
// app_data or plugin_data document, in the member "install_dependencies":
//
//     {"install_dependencies": {"schema_version": 1,
//       "apps": [{"name": "Kelto2", "policy": "install", "required": true}],
//       "plugins": [{"plugin_id": "orlen_hooks", "policy": "install_or_update"}],
//       "launch_apps": [...], "launch_plugins": [{"name": "...", "background": true}]}}
//
// The record's reader (Parse) and the install chain: before an item is
// queued, the plug-ins it names are queued at once and then the applications
// one at a time, each only when its policy asks for it given what the
// catalogue offers and the machine holds; the completion hears the first
// error of a required dependency, or null. A completion without an error
// says only that every dependency was queued, needed nothing or failed
// without being required: "required" guards the queueing, not the install.
// The launch lists are the launch folder's (Auth_SrvAppLaunchDependencies).
// The service is reached through a host held weakly; without it nothing is
// queued. Main context only.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_DependencyHost;

class Auth_InstallDependencies {
public:
    using Completion = std::function<void(const char* error)>;

    enum EKind : int32_t { eApp = 0, ePlugin = 1 };
    enum EPolicy : int32_t { eInstall = 0, eUpdate = 1, eInstallOrUpdate = 2 };

    // One accepted element of a list, in the order apps, plugins,
    // launch_apps, launch_plugins, each list in array order.
    struct Entry {
        EKind kind = eApp;
        // 1 for the launch lists.
        int32_t launch = 0;
        std::string id;
        EPolicy policy = eInstall;
        // Read in apps and plugins only.
        bool required = false;
        // Read in launch_apps and launch_plugins only.
        bool background = false;
    };

    // The steps of one application chain share it; each pending completion
    // keeps it alive.
    struct ChainState {
        std::vector<Entry> entries;
        std::string owner;
        // The first failed required dependency's key; never replaced.
        const char* firstError = nullptr;
        Completion done;
        std::weak_ptr<Auth_DependencyHost> host;
    };

    // What a caller adds to a plug-in dependency's request.
    struct Extras {
        std::vector<Zov::ESDKType> formats;
        Completion onComplete;
    };

    explicit Auth_InstallDependencies(std::weak_ptr<Auth_DependencyHost> host = {});
    virtual ~Auth_InstallDependencies() = default;
    Auth_InstallDependencies(const Auth_InstallDependencies&) = delete;
    Auth_InstallDependencies& operator=(const Auth_InstallDependencies&) = delete;

    // The feature gate (Auth_InstallDependencyGate).
    [[nodiscard]] static bool IsEnabled();
    // The document is an object with a member "install_dependencies".
    [[nodiscard]] static bool HasInstallDependencies(const ZovJsonValue& data);
    // Clears entries and fills them from the document's record; true when
    // the record was accepted, also when it yields no entry. A malformed
    // record or entry gives fewer entries and a warning, never an error.
    [[nodiscard]] static bool Parse(const ZovJsonValue& data, std::vector<Entry>& entries);
    // "install", "update", "install_or_update"; "unknown" otherwise.
    static const char* PolicyName(int32_t policy);

    // Resolves and queues the record's apps and plugins; the completion is
    // called once, possibly before this returns.
    virtual void QueueDependencies(const ZovJsonValue& data, const std::string& owner,
                                   Completion completion);
    // Decides on one plug-in dependency and queues it: null or an error key;
    // queued (when given) becomes true only when a request was handed on.
    [[nodiscard]] const char* QueuePluginDependency(const Entry& entry, const std::string& owner,
                                                    const Extras& extras, bool* queued = nullptr);
    // The application chain over the list's application entries; the
    // completion as for QueueDependencies.
    void QueueAppDependencies(const std::vector<Entry>& entries, const std::string& owner,
                              Completion completion);

    // The chain's steps: the application at index (the completion once past
    // the last), and the step after an application's answer.
    static void QueueNextAppDependency(const std::shared_ptr<ChainState>& chain, size_t index);
    static void AdvanceChain(const std::shared_ptr<ChainState>& chain, size_t index,
                             const char* error, bool required);

private:
    // Starts a chain over the entries; done at once when there is none.
    void StartChain(std::vector<Entry> apps, const std::string& owner, const char* firstError,
                    Completion completion);

    std::weak_ptr<Auth_DependencyHost> mHost;
};
