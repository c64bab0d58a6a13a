#pragma once
// Observer pair. A listener interface T derives from ZovListener<T>; a class
// that tells T listeners about changes derives from ZovBroadcaster<T>. Both
// sides know each other: destroying either one detaches it from the other, so
// neither is left with a dangling entry. The broadcaster does not own its
// listeners. Nothing here locks: both sets are used on the owner's thread.

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class ZovBroadcasterBase;

class ZovListenerBase {
public:
    virtual ~ZovListenerBase() = default;
    virtual void AttachBroadcaster(ZovBroadcasterBase* broadcaster) = 0;
    virtual void DetachBroadcaster(ZovBroadcasterBase* broadcaster) = 0;
};

class ZovBroadcasterBase {
public:
    virtual ~ZovBroadcasterBase() = default;
    virtual void RemoveListener(ZovListenerBase* listener) = 0;
};

template <class T> class ZovListener : public ZovListenerBase {
public:
    ZovListener() = default;
    ZovListener(const ZovListener&) = delete;
    ZovListener& operator=(const ZovListener&) = delete;

    ~ZovListener() override
    {
        while (!mBroadcasters.empty()) {
            ZovBroadcasterBase* broadcaster = *mBroadcasters.begin();
            if (broadcaster)
                broadcaster->RemoveListener(this); // ends in DetachBroadcaster
            // Whatever the broadcaster did, the entry must go or this loops.
            mBroadcasters.erase(broadcaster);
        }
    }

    void AttachBroadcaster(ZovBroadcasterBase* broadcaster) override
    {
        if (!broadcaster)
            return;
        mBroadcasters.insert(broadcaster);
        OnBroadcasterAttached(broadcaster);
    }

    void DetachBroadcaster(ZovBroadcasterBase* broadcaster) override
    {
        if (!broadcaster)
            return;
        OnBroadcasterDetached(broadcaster);
        mBroadcasters.erase(broadcaster);
    }

    virtual void OnBroadcasterAttached(ZovBroadcasterBase* /*broadcaster*/) {}
    virtual void OnBroadcasterDetached(ZovBroadcasterBase* /*broadcaster*/) {}

    const std::set<ZovBroadcasterBase*>& GetBroadcasters() const { return mBroadcasters; }

private:
    std::set<ZovBroadcasterBase*> mBroadcasters;
};

template <class T> class ZovBroadcaster : public ZovBroadcasterBase {
public:
    ZovBroadcaster() = default;
    ZovBroadcaster(const ZovBroadcaster&) = delete;
    ZovBroadcaster& operator=(const ZovBroadcaster&) = delete;

    ~ZovBroadcaster() override
    {
        while (!mListeners.empty()) {
            ZovListener<T>* listener = *mListeners.begin();
            mListeners.erase(mListeners.begin());
            if (listener)
                listener->DetachBroadcaster(this);
        }
    }

    // Attaches a listener once; OnListenerAdded runs on every call.
    void AddListener(T* listener)
    {
        ZovListener<T>* entry = listener;
        if (entry && !mListeners.count(entry)) {
            entry->AttachBroadcaster(this);
            mListeners.insert(entry);
        }
        OnListenerAdded(entry);
    }

    void RemoveListener(T* listener) { RemoveEntry(listener); }

    void RemoveListener(ZovListenerBase* listener) override
    {
        RemoveEntry(static_cast<ZovListener<T>*>(listener));
    }

    virtual int32_t GetBroadcasterValue() const { return mBroadcasterValue; }

    // The hooks see the listener as its listener part: OnListenerRemoved also
    // runs while a listener is being destroyed, when only that part is left.
    virtual void OnListenerAdded(ZovListener<T>* /*listener*/) {}
    virtual void OnListenerRemoved(ZovListener<T>* /*listener*/) {}

    [[nodiscard]] bool HasListener(const T* listener) const
    {
        return mListeners.count(const_cast<T*>(listener)) != 0;
    }
    std::size_t GetListenerCount() const { return mListeners.size(); }

protected:
    // Calls f with each listener, in address order. A listener removed while
    // the walk is under way is skipped; one added is left for the next walk.
    template <class F> void ForEachListener(F&& f)
    {
        const std::vector<ZovListener<T>*> snapshot(mListeners.begin(), mListeners.end());
        for (ZovListener<T>* entry : snapshot)
            if (mListeners.count(entry))
                f(static_cast<T*>(entry));
    }

    int32_t mBroadcasterValue = 0;

private:
    void RemoveEntry(ZovListener<T>* entry)
    {
        if (!entry)
            return;
        OnListenerRemoved(entry);
        entry->DetachBroadcaster(this);
        mListeners.erase(entry);
    }

    std::set<ZovListener<T>*> mListeners;
};
