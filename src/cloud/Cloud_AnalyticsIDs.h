#pragma once
// One anonymous analytics identifier per product, kept in a small JSON record
// ({"anonymous_id", "identified_user"}) per product that every process of the
// user shares. A new record is published by a hard link of a fully written
// temporary file, so that of several processes creating it at once exactly
// one wins and all read back the winner; every other change is a rename of a
// synced temporary file. When no record can be written the process uses an
// identifier of its own for the rest of its life.
//
// Every operation holds one process-wide recursive mutex: callable from any
// thread. Failed saves of a rotation or an identification are retried on the
// main context, five times 100 ms apart.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

class Cloud_AnalyticsIDs {
public:
    // The product's identifier, creating its record when it has none.
    static std::string GetAnonymousId(const std::string& product);
    // The user recorded as identified for that identifier; empty when none
    // (or when the record holds another identifier).
    static std::string GetIdentifiedUser(const std::string& product,
                                         const std::string& anonymousId);
    // False without a record file; otherwise whether a file can be written
    // beside it. The record is not touched.
    [[nodiscard]] static bool CanWriteRecord(const std::string& product);
    // Records the user for the identifier when it is still the record's.
    [[nodiscard]] static bool RecordIdentified(const std::string& product,
                                               const std::string& anonymousId,
                                               const std::string& userId);
    // A new identifier, without an identified user, in every record (signing
    // out); files without the ".json" extension are left alone.
    static void RotateAll();

    // The identifiers folder: the process's store's, else the default one.
    static std::filesystem::path GetFolder();
    // analytics_ids in the maker's preferences folder.
    static std::filesystem::path GetDefaultFolder();
    // The record of a product: every byte other than ASCII letters, digits,
    // "-", "." and "_" becomes "_", then ".json".
    static std::filesystem::path GetRecordPath(const std::string& product);

    // Where the records are kept, with this process's own identifiers of the
    // products whose record could not be saved. The composition root or a
    // test makes one over the folder it chooses and makes it the process's
    // with Use; the operations above act on the process's store.
    class Store {
    public:
        explicit Store(std::filesystem::path folder) : mFolder(std::move(folder)) {}
        const std::filesystem::path& GetFolder() const { return mFolder; }

    private:
        friend class Cloud_AnalyticsIDs;
        std::filesystem::path mFolder;
        std::map<std::string, std::string> mFallbacks;
    };
    // Makes the store the process's; none: the default folder, read at each
    // use. The process-only identifiers of the store before are forgotten.
    static void Use(std::shared_ptr<Store> store);

    // Tests: the number of RotateAll calls so far.
    static uint32_t GetRotationCountForTesting() { return sRotations.load(); }

private:
    // The process's store's own identifiers (under the mutex).
    static std::map<std::string, std::string>& Fallbacks();
    static std::filesystem::path MakeTempPath(const std::filesystem::path& target);
    [[nodiscard]] static bool SaveRecord(const std::string& recordJson,
                                         const std::filesystem::path& path);
    [[nodiscard]] static bool RotateRecord(const std::filesystem::path& path,
                                           const std::string& expectedId);
    static void RetryLater(std::function<bool()> fn, const std::filesystem::path& path,
                           int attempts);

    static inline std::atomic<uint32_t> sRotations{0};
};
