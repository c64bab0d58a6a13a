#pragma once
// Auth_ObtainAllHelper: the install batch behind the command obtain_all. It
// takes plug-in and application ids, decides for each whether anything must
// be installed, installs the applications one after another through the
// service's application requests, hands the plug-ins to the plug-in install
// queue in one call per pass, gives applications refused because another
// operation held them one more try a second after the first pass, and keeps
// every item it holds marked busy ("is_busy") until it lets the item go.
//
// At most one batch runs: the service's current-batch slot holds the one
// strong reference, and a command that meets a running batch merges into it.
// Everything the batch posts holds a weak reference, so work for a destroyed
// batch does nothing. The batch is made over the service whose slot holds
// it, so the service outlives it. Main context only.

#include "foundation/ZovEnableSharedFromThis.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

class Auth_BatchHost;
class Auth_SrvCloudPluginBase;

class Auth_ObtainAllHelper : public ZovEnableSharedFromThis<Auth_ObtainAllHelper> {
public:
    // The answer for one requested id.
    enum class ObtainDecision {
        eUnknown,   // no such plug-in, or no such application of the user
        eDuplicate, // already in this batch (also named twice in one request)
        eUpToDate,  // nothing to install; not taken into the batch
        eInstall,   // taken into the batch and queued for install
    };
    // "unknown", "duplicate", "up_to_date", "install".
    static const char* DecisionName(ObtainDecision decision);

    // An application that left the user's applications before its turn; it
    // is released and reaches no client.
    static constexpr const char* kUnresolved = "obtain_all.unresolved";
    // The application install's refusal while another operation holds the
    // application: the application is parked for the retry pass.
    static constexpr const char* kSoftwareBusy = "zovsrv.software_busy";
    // How long after the first pass the parked applications are tried again.
    static constexpr std::chrono::microseconds kRetryDelay{1'000'000};

    // Made with std::make_shared by the command, over the service whose
    // current-batch slot is to hold it.
    explicit Auth_ObtainAllHelper(Auth_BatchHost& service);
    virtual ~Auth_ObtainAllHelper();
    Auth_ObtainAllHelper(const Auth_ObtainAllHelper&) = delete;
    Auth_ObtainAllHelper& operator=(const Auth_ObtainAllHelper&) = delete;

    // Classify one id and, for eInstall, queue it. Before Start for a new
    // batch, while running for a merge (the item is then marked busy at once).
    ObtainDecision RequestPlugin(const std::string& id);
    ObtainDecision RequestApp(int64_t id);
    // Marks everything accepted as busy and runs the first pass until its
    // first wait: a batch without applications has finished on return.
    // Called once, right after the batch went into the service's slot.
    void Start();
    // From Start until Finish: a command merges into a running batch only.
    [[nodiscard]] bool IsRunning() const { return mRunning; }

    // is_busy of every served application object with this id.
    void SetProgressOnApp(int64_t id, bool busy);
    // is_busy of the user's and the catalogue's plug-in object with this id.
    static void SetPluginBusy(Auth_BatchHost* service, const std::string& id, bool busy);
    // The collection master of the plug-in of this id; empty for none.
    static std::string GetCollectionMasterOf(Auth_BatchHost* service, const std::string& id);

private:
    // Not installed, its download paused.
    [[nodiscard]] bool IsIdleButAbsent(const Auth_SrvCloudPluginBase& plugin,
                                       const std::string& id);
    [[nodiscard]] bool TrackPlugin(const std::string& id);
    [[nodiscard]] bool TrackApp(int64_t id);
    // The steps of a pass.
    void DoAppInstall();
    void AppInstallEnded(int64_t id, const std::string& error);
    void DoInstall();
    void ArmDeferredRetry();
    void RetryParked();
    void DropParked();
    void Finish();
    void ReleaseApp(int64_t id);
    void ReleaseAll();

    Auth_BatchHost& mService;
    std::deque<std::string> mPluginInstallQueue;
    std::deque<int64_t> mAppInstallQueue;
    // Every plug-in accepted, with its collection master (empty for none).
    std::map<std::string, std::string> mBatchPlugins;
    std::set<std::string> mBatchMasters;
    std::set<int64_t> mBatchApps;
    bool mRunning = false;
    std::deque<int64_t> mParkedApps;
    // At most once in a batch's life.
    bool mRetryArmed = false;
};
