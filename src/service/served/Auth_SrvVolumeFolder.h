#pragma once
// Auth_SrvVolumeFolder: the folder /auth/disk_volumes, one Auth_SrvVolume per
// mounted volume, kept in step with mounts, unmounts and renames. It applies
// the user's default volume from the settings store, publishes the content
// folder that follows from it ("default_content_location") and whether the
// service runs from a read-only volume. Its three properties are read-only.
// The store is the one its source names at each use (none: no default is
// applied or stored). Main context only.
//
// A volume is named by the UUID its description gives; one without a UUID
// gets a name-based id made from its mount path, so such volumes do not share
// one object.

#include "runtime/files/ZovVolumeData.h"
#include "service/core/Auth_Settings.h"
#include "tree/ZovSrv_Folder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Auth_Service;
class Auth_SrvVolume;
class ZovDiskChangeNotifier;
class ZovVolumeSource;

class Auth_SrvVolumeFolder : public Auth_SettingsListener, public ZovSrv_Folder {
public:
    // The service is told after each refresh to relink the plug-ins' data
    // folders.
    explicit Auth_SrvVolumeFolder(std::string name, std::weak_ptr<Auth_Service> service = {},
                                  Auth_SettingsSource settings = {});
    ~Auth_SrvVolumeFolder() override;

    // Once the folder is owned by a shared pointer: starts watching the
    // volumes, lists them, applies the stored default volume and works out
    // the read-only flag.
    void Init();
    // Brings the volume objects in line with the mounted volumes.
    void VolumesConditionChanged();
    // Marks the volume of that id default (the system volume for the empty
    // id), stores the id in the settings and updates the content location.
    // False, and nothing changed, when a non-empty id names no volume; false
    // too when the settings could not be saved (the change stays pending).
    [[nodiscard]] bool SetDefaultVolume(const std::string& id);
    // Refreshes the free space of every volume: the query runs on the
    // low-priority context and its result is taken in on the main context,
    // where done gets null, or an error key when the list is empty or names a
    // volume without an object (the others are still updated). A request
    // made while a query runs joins it; the requests are answered in the
    // order made.
    using FreeSpaceDone = std::function<void(const char* error)>;
    void UpdateFreeSpace(FreeSpaceDone done);
    // Whether a free-space query is running.
    [[nodiscard]] bool IsQueryingFreeSpace() const { return !mFreeSpaceWaiters.empty(); }

    // The default volume's mount path unless it is the system volume.
    std::string GetDefaultExternalVolumePath() const;
    // Appends the non-empty mount paths, without the system volume's when
    // asked.
    void GetVolumePaths(std::vector<std::string>& paths, bool withoutSystem) const;
    [[nodiscard]] bool IsSystemVolume(const std::string& mountPath) const;

    const std::string& GetDefaultVolumeID() const { return mDefaultVolume; }
    const std::string& GetDefaultContentLocation() const { return mDefaultContentLocation; }
    [[nodiscard]] bool IsRunningFromReadonlyVolume() const { return mRunningFromReadonly; }

    // The id a volume record is published under.
    static std::string GetVolumeID(const VolumeData& volume);

    void SettingsChanged(uint32_t what, Auth_Settings& settings) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    bool IsPropertyReadOnly(const std::string& name) override;

private:
    // The Part's marking: a stored id that names no volume leaves none
    // default and keeps the id.
    void ApplyDefaultVolume(const std::string& id);
    void UpdateDefaultContentLocation();
    void UpdateRunningFromReadonlyVolume();
    std::vector<Auth_SrvVolume*> GetVolumes() const;
    Auth_SrvVolume* FindVolume(const std::string& id) const;

    std::shared_ptr<Auth_Settings> Settings() const { return mSettings ? mSettings() : nullptr; }

    std::weak_ptr<Auth_Service> mService;
    Auth_SettingsSource mSettings;
    // The store Init registered with, left when the folder goes.
    std::weak_ptr<Auth_Settings> mListened;
    std::string mDefaultVolume;
    // The volumes as the last free-space refresh listed them, kept while the
    // source says nothing was mounted or unmounted since.
    struct ListedVolume {
        std::string mID;
        std::string mPath;
    };
    struct Listing {
        std::vector<ListedVolume> mVolumes;
        std::optional<uint64_t> mGeneration;
    };
    // What a query found: the listing it used (described anew when the
    // mount table moved on) and the bytes available by volume id.
    struct FreeSpace {
        Listing mListing;
        std::vector<std::pair<std::string, int64_t>> mFree;
    };
    // Any thread: the bytes available of the listed volumes, or of a fresh
    // listing when the mount table changed since.
    static FreeSpace QueryFreeSpace(const std::shared_ptr<ZovVolumeSource>& source, Listing listed);
    void TakeFreeSpace(FreeSpace found);
    Listing mListed;
    // The requests waiting for the running query, in the order made.
    std::vector<FreeSpaceDone> mFreeSpaceWaiters;
    std::string mDefaultContentLocation;
    bool mRunningFromReadonly = false;
    std::shared_ptr<ZovDiskChangeNotifier> mNotifier;
};
