#pragma once
// One progress value and one error for a request that brings several items
// along: the children's progress weighted by their download sizes, and each
// child's error passed on (the first one kept). Children report from any
// thread; the callbacks run outside the lock, on the reporting thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Auth_Plugin;

class Auth_DependencyProgressAggregator {
public:
    struct Child {
        std::string id;
        std::weak_ptr<Auth_Plugin> item;
        uint64_t size = 0;
        double progress = 0;
    };

    Auth_DependencyProgressAggregator(std::function<void(double)> onProgress,
                                      std::function<void(const char*)> onError);

    void RegisterChild(const std::shared_ptr<Auth_Plugin>& item, uint64_t size);
    void RegisterNamedChild(const std::string& name, uint64_t size);
    // Sets the first child of that id to p and reports the combined value
    // (every call reports, also one that changed nothing).
    void SetChildProgress(const std::string& id, double progress);
    // Records the first non-null error; every non-null error is passed on.
    void ReportChildError(const std::string& id, const char* error);
    [[nodiscard]] uint64_t GetTotalSize() const;
    [[nodiscard]] const char* GetFirstError() const;

private:
    mutable std::mutex mMutex;
    std::vector<Child> mChildren;
    std::function<void(double)> mOnProgress;
    std::function<void(const char*)> mOnError;
    const char* mFirstError = nullptr;
    bool mErrorReported = false;
};
