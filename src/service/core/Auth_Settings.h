#pragma once
// The service's persistent settings, in "auth_state.json" of its data folder:
// the machine's product-analytics choice (one for every account) and, per
// account user, that user's settings on this machine (the default content
// volume). The store follows the signed-in account through the cloud account
// service's UserChanged and tells its listeners what changed. Writes are
// batched: each change marks the store dirty and the file is written once the
// last open DeferredWriter goes. Main context only.
//
// A file this store could not load is never replaced by what it holds in
// memory: one that does not parse (or is over kMaxFileBytes) is set aside as
// "auth_state.json.bak" at start (an older backup becoming ".bak.1"), with
// one warning, and the product-analytics choice it held counts as lost: no
// analytics until the user answers again. One of a version this store does
// not know is left as it is (the change stays in memory, with one warning).
// A write that fails keeps the change pending: LastWriteFailed says so until
// a write succeeds, which the next change or a retry after kRetryDelay
// tries.

#include "cloud/Cloud_Service.h"
#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovSingleton.h"
#include "foundation/json/ZovJsonDocument.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Auth_Settings;

// Where a served object finds the settings store at each use: the service's
// store (Auth_Service::GetSettings) in the product, a test's own in tests;
// null while there is none.
using Auth_SettingsSource = std::function<std::shared_ptr<Auth_Settings>()>;

class Auth_SettingsListener : public ZovListener<Auth_SettingsListener> {
public:
    // Change codes of SettingsChanged.
    enum : uint32_t {
        eChange_Loaded = 0,           // the current user's settings were read from the file
        eChange_UserSwitched = 1,     // the user switched; the document was just emptied
        eChange_DefaultVolume = 2,    // the current user's default volume changed
        eChange_ProductAnalytics = 5, // the machine's product-analytics choice changed
    };
    virtual void SettingsChanged(uint32_t /*what*/, Auth_Settings& /*settings*/) {}
};

// Auth_Settings::Writer: holds the dirty flag; Write stores the document of
// the store it is part of.
class Auth_Settings_Writer {
public:
    virtual ~Auth_Settings_Writer() = default;
    void Write();
    [[nodiscard]] bool IsDirty() const { return mDirty; }

protected:
    bool mDirty = false;
};

class Auth_Settings : public ZovBroadcaster<Auth_SettingsListener>,
                      public Cloud_ServiceListener,
                      public Auth_Settings_Writer,
                      public ZovSingleton<Auth_Settings>,
                      public std::enable_shared_from_this<Auth_Settings> {
public:
    using Writer = Auth_Settings_Writer;

    // A batch scope on a store: its file is written when the last open scope
    // goes, if anything changed. Scopes opened on the store while one is open
    // join its batch.
    class DeferredWriter {
    public:
        explicit DeferredWriter(Auth_Settings& settings);
        virtual ~DeferredWriter();
        DeferredWriter(const DeferredWriter&) = delete;
        DeferredWriter& operator=(const DeferredWriter&) = delete;

        class Impl;

    private:
        std::shared_ptr<Impl> mImpl;
    };

    // Hears the user changes of the given cloud account service while both
    // live (from Initialize to Shutdown); none: the user is only what
    // UserChanged is told.
    explicit Auth_Settings(std::weak_ptr<Cloud_Service> account = {});
    ~Auth_Settings() override;

    void Initialize();
    void Shutdown();

    // Cloud_ServiceListener.
    void RequestTimedOut(const std::string& /*errorKey*/) override {}
    void UserChanged(const std::string& userName) override;

    [[nodiscard]] bool HasUser() const { return !mUserName.empty(); }
    const std::string& GetUserName() const { return mUserName; }
    std::string GetDefaultVolumeUUID() const;
    void SetDefaultVolumeUUID(const std::string& uuid);
    std::optional<bool> GetProductAnalytics() const { return mProductAnalytics; }
    void SetProductAnalytics(bool enabled);
    // The choice as the file holds it (what the tree shows), and whether a
    // damaged file lost it at start (unset then counts as "no").
    std::optional<bool> GetStoredProductAnalytics() const { return mStoredProductAnalytics; }
    [[nodiscard]] bool ChoiceLost() const { return mChoiceLost && !mProductAnalytics; }
    // Whether the last write failed (the change is still pending).
    [[nodiscard]] bool LastWriteFailed() const { return mWriteFailed; }

    static constexpr uint64_t kMaxFileBytes = 16ull << 20;
    static constexpr std::chrono::seconds kRetryDelay{30};

    const std::string& GetSettingsPath() const { return mSettingsPath; }

private:
    friend class Auth_Settings_Writer;

    void ParseSettingsFile();
    void ReadProductAnalytics();
    void StoreDefaultVolume(const std::string& uuid);
    void Notify(uint32_t what);
    // Builds the document to write; false when there is nothing to write.
    bool BuildDocumentToWrite(ZovJsonDocument& out);
    // Whether the file on disk may be replaced now; an unparsable one is
    // moved aside first.
    bool PrepareFileForWrite();
    // Moves a damaged file to ".bak" (an older ".bak" to ".bak.1").
    bool SetAside(std::error_code& error) const;
    void PostRetry();

    std::weak_ptr<Cloud_Service> mAccount;
    // The batch that is open, if any.
    std::weak_ptr<DeferredWriter::Impl> mOpenBatch;
    std::string mUserName;
    std::string mSettingsPath;
    ZovJsonDocument mDocument;
    std::optional<bool> mProductAnalytics;
    std::optional<bool> mStoredProductAnalytics;
    bool mWarnedUnsupportedFile = false;
    bool mChoiceLost = false;
    bool mWriteFailed = false;
    bool mRetryPosted = false;
};
