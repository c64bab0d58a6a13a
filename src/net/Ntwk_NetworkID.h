#pragma once
// The network identity this process presents to its peers: one UUID per user
// account on the machine, kept in "nework_uid.json" (member "network_id") in
// the user's preferences folder of the maker, so that it stays the same from
// run to run. A missing, unreadable or malformed file is replaced by a new id.

#include "foundation/ZovUID.h"

#include <cstdint>
#include <filesystem>
#include <string>

class Ntwk_NetworkID {
public:
    static constexpr const char* kFileName = "nework_uid.json";
    static constexpr const char* kMember = "network_id";

    // The identity file kept in `folder`.
    explicit Ntwk_NetworkID(std::filesystem::path folder);

    // The id the file holds; when it holds none (no file, a file that does
    // not parse, a root that is not an object, a missing or malformed
    // member), a new random id, which is then written to the file (under a
    // temporary name moved into place) as its only member. The folder is
    // created when missing. A file that cannot be written is logged and the
    // new id is returned anyway. A file larger than kMaxFileBytes is not
    // read: it is set aside as "nework_uid.json.bak" with one warning.
    ZovUID LoadOrCreate() const;
    static constexpr uint64_t kMaxFileBytes = 16ull << 20;

    std::filesystem::path GetFilePath() const { return mFolder / kFileName; }

    // The process-wide id, from the file in the user's preferences folder
    // of the maker: set on the first call of either function, then unchanged
    // for the life of the process. Safe from any thread.
    static void LoadOrCreateNetworkID();
    static ZovUID GetNetworkID();

private:
    std::filesystem::path mFolder;
};
