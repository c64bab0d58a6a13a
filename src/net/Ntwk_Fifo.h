#pragma once
// Ntwk_Fifo: a first-in first-out list that holds no memory while it is
// empty. A connection keeps several such lists (messages to send, commands
// waiting for the main thread, answers owed), and most connections are idle
// most of the time: std::deque keeps a block of about half a kilobyte even
// when empty, this gives its room back once its last item is taken.
//
// The items live in one vector from a head index on; the room of the items
// taken is reused once they are the larger part, so a list that never runs
// empty does not grow without end. Not thread-safe.

#include <cstddef>
#include <utility>
#include <vector>

template <class T> class Ntwk_Fifo {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    [[nodiscard]] bool empty() const { return mHead == mItems.size(); }
    std::size_t size() const { return mItems.size() - mHead; }

    T& front() { return mItems[mHead]; }
    const T& front() const { return mItems[mHead]; }
    iterator begin() { return mItems.begin() + static_cast<std::ptrdiff_t>(mHead); }
    iterator end() { return mItems.end(); }
    const_iterator begin() const { return mItems.begin() + static_cast<std::ptrdiff_t>(mHead); }
    const_iterator end() const { return mItems.end(); }

    void push_back(T item)
    {
        if (mHead != 0 && mItems.size() == mItems.capacity() && 2 * mHead >= mItems.size())
            Compact();
        mItems.push_back(std::move(item));
    }
    // Takes the first item away; the last one taken gives the room back.
    void pop_front()
    {
        mItems[mHead] = T();
        if (++mHead == mItems.size())
            clear();
    }
    // Every item gone, and the room with them.
    void clear()
    {
        std::vector<T>().swap(mItems);
        mHead = 0;
    }

private:
    // Moves the items still held to the start of the room.
    void Compact()
    {
        mItems.erase(mItems.begin(), mItems.begin() + static_cast<std::ptrdiff_t>(mHead));
        mHead = 0;
    }

    std::vector<T> mItems;
    std::size_t mHead = 0;
};
