#include "net/Ntwk_Fifo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Takes everything the list holds, in order.
std::vector<std::string> Drain(Ntwk_Fifo<std::string>& fifo)
{
    std::vector<std::string> out;
    while (!fifo.empty()) {
        out.push_back(fifo.front());
        fifo.pop_front();
    }
    return out;
}

// Rows of pushes and pops, interleaved as a connection's queue sees them:
// every row must come out in the order it went in, also across the reuse
// of the room of items already taken.
TEST(FifoTest, ItemsLeaveInTheOrderTheyCame)
{
    struct Row {
        const char* name;
        int pushedAhead; // pushed before the steady state
        int rounds;      // then one push and one pop each
    };
    for (const Row& row : {Row{"one at a time", 0, 50}, Row{"a few ahead", 3, 200},
                           Row{"many ahead", 100, 1000}, Row{"never empty long", 1, 5000}}) {
        Ntwk_Fifo<std::string> fifo;
        std::vector<std::string> expected;
        std::vector<std::string> seen;
        int next = 0;
        for (; next < row.pushedAhead; ++next) {
            fifo.push_back(std::to_string(next));
            expected.push_back(std::to_string(next));
        }
        for (int round = 0; round < row.rounds; ++round, ++next) {
            fifo.push_back(std::to_string(next));
            expected.push_back(std::to_string(next));
            seen.push_back(fifo.front());
            fifo.pop_front();
            EXPECT_EQ(fifo.size(), static_cast<size_t>(row.pushedAhead)) << row.name;
        }
        for (const std::string& item : Drain(fifo))
            seen.push_back(item);
        EXPECT_EQ(seen, expected) << row.name;
    }
}

TEST(FifoTest, TheLastItemTakenLetsGoOfWhatTheItemsHeld)
{
    Ntwk_Fifo<std::shared_ptr<int>> fifo;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    fifo.push_back(first);
    fifo.push_back(second);
    fifo.pop_front();
    // A taken item is let go at once, not when its room is reused.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 2);
    fifo.pop_front();
    EXPECT_TRUE(fifo.empty());
    EXPECT_EQ(second.use_count(), 1);
}

TEST(FifoTest, IterationCoversTheItemsStillHeld)
{
    Ntwk_Fifo<std::string> fifo;
    for (const char* item : {"a", "b", "c", "d"})
        fifo.push_back(item);
    fifo.pop_front();
    EXPECT_EQ(std::vector<std::string>(fifo.begin(), fifo.end()),
              (std::vector<std::string>{"b", "c", "d"}));
    fifo.clear();
    EXPECT_TRUE(fifo.empty());
    EXPECT_EQ(fifo.begin(), fifo.end());
}

} // namespace
