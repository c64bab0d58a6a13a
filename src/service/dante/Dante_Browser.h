#pragma once
// The kit's device browser as the browser host uses it: registers itself as
// the browser's context, installs the callbacks, starts browsing on one
// adapter and stops it. Node changes are only logged; a network change calls
// the handler. Main context only (the callbacks fire in the kit's passes).

#include "service/dante/Dante_Objects.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

class Dante_Browser : public Dante_Objects {
public:
    // The longest adapter name the kit's interface record holds.
    static constexpr size_t kMaxAdapterName = 62;

    explicit Dante_Browser(std::weak_ptr<Dante_Service> service) : Dante_Objects(std::move(service))
    {
    }
    ~Dante_Browser() override = default;
    Dante_Browser(const Dante_Browser&) = delete;
    Dante_Browser& operator=(const Dante_Browser&) = delete;

    void Start(const std::string& adapterName);
    void Stop();
    void Rediscover();
    void SetNetworkChangedHandler(std::function<void()> handler);
    void NodeChanged(const db_node_t* node, int change);

private:
    static void NetworkChangedCallback(db_browse_t* browse);
    static void NodeChangedCallback(db_browse_t* browse, const db_node_t* node, int change);

    std::function<void()> mNetworkChanged;
};
