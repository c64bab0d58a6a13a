#pragma once
// The network id that a peer linked to this installation ("linkedNetworkID.json",
// member "linked_network_id", in the user's preferences folder of the maker,
// beside "nework_uid.json"). A peer sets it through the connection handshake;
// this process only writes the file, so that the latest value survives a
// restart for whoever reads it.

#include <filesystem>
#include <string>

class Ntwk_LinkedNetworkID {
public:
    static constexpr const char* kFileName = "linkedNetworkID.json";
    static constexpr const char* kMember = "linked_network_id";

    // The file kept in `folder`.
    explicit Ntwk_LinkedNetworkID(std::filesystem::path folder);
    // The file in the user's preferences folder of the maker.
    Ntwk_LinkedNetworkID();

    // Writes {"linked_network_id": id}, indented by four blanks, under a
    // temporary name moved into place (the folder is made when missing).
    // A failure is logged by the writer and answered false.
    [[nodiscard]] bool Write(const std::string& id) const;

    std::filesystem::path GetFilePath() const { return mFolder / kFileName; }

private:
    std::filesystem::path mFolder;
};
