#pragma once
// A socket table that tests drive: while the object lives it is the table
// the process asks (ZovSocketTable::Get), and every lookup answers the owner
// the test set (nothing: a socket the table does not know). Lookups are
// recorded.
//
//     zovtest::FakeSocketTable table;
//     table.SetOwner(12345);   // every peer belongs to another account

#include "platform/ZovSocketTable.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zovtest {

class FakeSocketTable {
public:
    FakeSocketTable() : mTable(std::make_shared<Table>()) { ZovSocketTable::Install(mTable); }
    ~FakeSocketTable() { ZovSocketTable::Install(nullptr); }
    FakeSocketTable(const FakeSocketTable&) = delete;
    FakeSocketTable& operator=(const FakeSocketTable&) = delete;

    void SetOwner(std::optional<uint32_t> owner)
    {
        std::lock_guard lock(mTable->mMutex);
        mTable->mOwner = owner;
    }
    // The (own, other) ends of every lookup so far.
    std::vector<std::pair<ZovSocketTable::Endpoint, ZovSocketTable::Endpoint>> Lookups() const
    {
        std::lock_guard lock(mTable->mMutex);
        return mTable->mLookups;
    }

private:
    struct Table : ZovSocketTable {
        std::optional<uint32_t> FindTcpOwner(const Endpoint& own, const Endpoint& other) override
        {
            std::lock_guard lock(mMutex);
            mLookups.emplace_back(own, other);
            return mOwner;
        }
        mutable std::mutex mMutex;
        std::optional<uint32_t> mOwner;
        std::vector<std::pair<Endpoint, Endpoint>> mLookups;
    };
    std::shared_ptr<Table> mTable;
};

} // namespace zovtest
