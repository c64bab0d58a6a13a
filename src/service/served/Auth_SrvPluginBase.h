#pragma once
// Auth_SrvPluginBase: the base of every served object that stands for one
// plug-in or content item, in the cloud catalogue or installed. It holds what
// both copies of an item share (id, name, author, types, manifest,
// dependencies, collection master, error and a few flags) and publishes each
// as a read-only property; every setter publishes a real change only.
// Objects are made only through CreateInstance, owned by a shared pointer.
// Main context only.

#include "foundation/ZovFnv1a.h"
#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_PluginErrorSink.h"
#include "tree/ZovSrv_Object.h"
#include "webapi/Auth_Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Auth_SrvPluginBase : public ZovSrv_Object {
public:
    // A new object of the concrete class T with this id; T's constructor
    // takes the id and is reachable only from here. The sink takes the
    // object's errors (the served room's, which the service hands out);
    // without one they go nowhere.
    template <class T>
    static std::shared_ptr<T> CreateInstance(const std::string& id,
                                             std::weak_ptr<Auth_PluginErrorSink> errors = {})
    {
        struct Made : T {
            explicit Made(const std::string& madeID) : T(madeID) {}
        };
        const std::shared_ptr<T> made = std::make_shared<Made>(id);
        static_cast<Auth_SrvPluginBase&>(*made).mErrorSink = std::move(errors);
        return made;
    }

    ~Auth_SrvPluginBase() override;

    // The id is the object's name in the tree.
    std::string GetName() const override { return mPluginID; }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    std::string GetPluginID() const { return mPluginID; }
    const std::string& GetPluginName() const { return mPluginName; }
    void SetPluginName(std::string_view name);
    [[nodiscard]] bool IsSystemPlugin() const { return mSystemPlugin; }
    void SetSystemPlugin(bool systemPlugin);
    const std::string& GetPluginAuthor() const { return mAuthor; }
    void SetPluginAuthor(const std::string& author);
    // The version, build number, release notes and data folder size the
    // catalogue and the installed copy both show.
    const std::string& GetPluginVersion() const { return mVersion; }
    void SetPluginVersion(const std::string& version);
    int32_t GetPluginBuildNumber() const { return mBuildNumber; }
    void SetPluginBuildNumber(int32_t buildNumber);
    const std::string& GetPluginReleaseNotes() const { return mReleaseNotes; }
    void SetPluginReleaseNotes(const std::string& releaseNotes);
    uint64_t GetDataFolderSize() const { return mDataFolderSize; }
    void SetDataFolderSize(uint64_t size);
    const ZovJsonDocumentPtr& GetManifest() const { return mManifest; }
    // Shares the caller's document; an equal document changes nothing.
    void SetManifest(const ZovJsonDocumentPtr& manifest);
    const std::set<std::string>& GetDependencies() const { return mDependencies; }
    // Copies the set into out (nothing when out is the object's own set).
    void GetDependencies(std::set<std::string>& out) const;
    void SetDependencies(const std::set<std::string>& dependencies);
    const std::string& GetCollectionMaster() const { return mCollectionMaster; }
    // Stores and publishes a changed master, then makes this object and the
    // other copy of the same item (may be empty) agree on their masters.
    void SetCollectionMaster(const std::string& masterID,
                             const std::shared_ptr<Auth_SrvPluginBase>& other);
    const Auth_Error& GetError() const { return mError; }
    // A new error of this code and message (kind 2, made now), unless both
    // equal the current ones; logged and mirrored.
    void SetErrorCode(const std::string& code, const std::string& message);
    // Stores the error (its time too) in every case; a changed code, message
    // or kind is logged and mirrored, or, for a system plug-in, handed on to
    // the installed plug-ins that depend on it instead.
    void SetError(const Auth_Error& error);
    // Resets an error with a code and mirrors it; nothing when the code is
    // already empty.
    void ClearError();
    // Mirrors the current error into the errors folder and publishes its
    // code and description.
    void SyncToErrorSystem();
    [[nodiscard]] bool IsErrorFree() const { return mError.mCode.empty(); }
    const std::string& GetEffectType() const { return mEffectType; }
    void SetEffectType(std::string_view effectType);
    const std::string& GetPluginType() const { return mPluginType; }
    virtual void SetPluginType(const std::string& pluginType);
    const std::string& GetSdkVersion() const { return mSdkVersion; }
    void SetSdkVersion(std::string_view sdkVersion);
    const std::string& GetClientInterfaceSupportedVersion() const
    {
        return mClientInterfaceVersion;
    }
    void SetClientInterfaceSupportedVersion(std::string_view version);
    const std::string& GetRegistryUninstallDisplayName() const { return mUninstallDisplayName; }
    void SetRegistryUninstallDisplayName(std::string_view name);
    const std::string& GetRedemptionURL() const { return mRedemptionURL; }
    void SetRedemptionURL(std::string_view url);
    [[nodiscard]] bool IsDataRelocatable() const { return mDataRelocatable; }
    void SetDataRelocatable(bool relocatable);
    [[nodiscard]] bool CanCancelInstall() const { return mCanCancelInstall; }
    void SetCanCancelInstall(bool canCancel);
    [[nodiscard]] bool IsBusy() const { return mBusy; }
    void SetIsBusy(bool busy);
    // Counts the changes of the object's fields: every published change and
    // every change of a field that publishes nothing (the error's time, the
    // fields marked "stored only"). Equal counts: nothing changed between.
    uint64_t GetChangeCount() const { return mChangeCount; }

protected:
    explicit Auth_SrvPluginBase(std::string pluginID);

    // A property lookup by the hash of the name, which the most derived
    // class computes once and hands down: no value when the name is none of
    // the class's own, else whether a value was given.
    using PropertyAnswer = std::optional<bool>;
    [[nodiscard]] PropertyAnswer GetPluginBaseProperty(uint32_t nameHash, ZovJsonValue& out,
                                                       ZovJsonAllocator& allocator);
    [[nodiscard]] static bool IsPluginBaseProperty(uint32_t nameHash);
    // A class's GetPropertyValue through its lookup by hash; a name it does
    // not know (or the empty name) goes to the object base.
    template <class C>
    [[nodiscard]] bool
    GetPropertyValueByHash(const std::string& name, ZovJsonValue& out, ZovJsonAllocator& allocator,
                           PropertyAnswer (C::*lookup)(uint32_t, ZovJsonValue&, ZovJsonAllocator&))
    {
        if (!name.empty()) {
            C& self = static_cast<C&>(*this);
            if (const PropertyAnswer answer = (self.*lookup)(Zov::Fnv1a32(name), out, allocator))
                return *answer;
        }
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }

    // Stores value into member and publishes name when they differ.
    template <class V> void Store(V& member, const V& value, const char* name)
    {
        if (member == value)
            return;
        member = value;
        Publish(name);
    }
    // A text is copied only when it differs.
    void Store(std::string& member, std::string_view value, const char* name)
    {
        if (member == value)
            return;
        member.assign(value);
        Publish(name);
    }
    void Publish(const char* name);
    // A field that publishes nothing changed.
    void NoteChange() { ++mChangeCount; }
    // The sink given at creation; none once the service has gone.
    std::shared_ptr<Auth_PluginErrorSink> ErrorSink() const { return mErrorSink.lock(); }

private:
    const std::string mPluginID;
    std::weak_ptr<Auth_PluginErrorSink> mErrorSink;
    std::string mPluginName;
    bool mSystemPlugin = false;
    std::string mAuthor;
    std::string mVersion;
    int32_t mBuildNumber = 0;
    std::string mReleaseNotes;
    uint64_t mDataFolderSize = 0;
    ZovJsonDocumentPtr mManifest;
    std::set<std::string> mDependencies;
    std::string mCollectionMaster;
    Auth_Error mError;
    std::string mEffectType;
    std::string mPluginType;
    std::string mSdkVersion;
    std::string mClientInterfaceVersion;
    std::string mUninstallDisplayName;
    std::string mRedemptionURL;
    bool mDataRelocatable = false;
    bool mCanCancelInstall = true;
    bool mBusy = false;
    uint64_t mChangeCount = 0;
};
