/*
 * Drives one browse handle of the kit: Start() resolves the adapter name to an interface index,
 * binds this object to the handle and starts browsing, and Stop() undoes this. The kit calls back
 * through static functions that know only the handle, so they look the object up in the shared
 * target table and do nothing when it has no entry. Device nodes end in a log line, while a
 * network change is passed to the one stored handler.
 */
#include "service/dante/Dante_Browser.h"

#include "service/dante/Dante_CallbackTargets.h"
#include "service/dante/Dante_Log.h"

#include <cstring>

namespace {

// The object each db_browse_t's callbacks are for.
using Targets = Dante_CallbackTargets<db_browse_t, Dante_Browser>;

} // namespace

void Dante_Browser::Start(const std::string& adapterName)
{
    dante_env_t* environment = GetEnvironment();
    if (!environment)
        return;
    db_browse_t* browser = GetBrowser();
    // Zeroed first, so the bytes after the copied name stay zero and the index reads 0 if the
    // lookup fills nothing in.
    aud_interface_identifier_t identifier{};
    uint32_t index = 0;
    // A name the record cannot hold leaves the interface unresolved: browsing
    // then watches no interface rather than one the kit guessed.
    if (adapterName.size() <= kMaxAdapterName) {
        identifier.flags = 1;
        std::memcpy(identifier.name, adapterName.data(), adapterName.size());
        // The result is dropped on purpose: the index alone decides below whether an interface was
        // found.
        static_cast<void>(Kit().aud_interface_get_identifiers(environment, &identifier, 1));
        index = identifier.index;
    } else {
        DANTE_ERROR("Dante_Browser::Start(): adapter name of %d bytes is too long, interface "
                    "not resolved",
                    static_cast<int>(adapterName.size()));
    }
    // Context and target are both set before browsing starts, so the first callback already finds
    // its object.
    Kit().db_browse_set_context(browser, this);
    Targets::Set(browser, this);
    Kit().db_browse_set_node_changed_callback(browser, &Dante_Browser::NodeChangedCallback);
    Kit().db_browse_set_network_changed_callback(browser, &Dante_Browser::NetworkChangedCallback);
    db_browse_config_t config{};
    Kit().db_browse_config_init_defaults(&config);
    // Index 3 gives a count of 1 with 3 in the first slot; index 0 gives a count of 0, so the slot
    // is not used.
    config.num_interface_indexes = index ? 1 : 0;
    config.interface_indexes[0] = index;
    config.mode = 1;
    // A failure is only logged: the context, target and callbacks stay installed until Stop().
    if (const aud_error_t result = Kit().db_browse_start_config(browser, &config);
        result != AUD_SUCCESS)
        DANTE_ERROR("db_browse_start_config(): %d(%s)", result, Kit().aud_error_message(result));
}

// Takes the callbacks off before stopping, and clears the context and target last. After that a
// lookup for this handle returns null.
void Dante_Browser::Stop()
{
    db_browse_t* browser = GetBrowser();
    Kit().db_browse_set_node_changed_callback(browser, nullptr);
    Kit().db_browse_set_network_changed_callback(browser, nullptr);
    Kit().db_browse_stop(browser);
    Kit().db_browse_set_context(browser, nullptr);
    Targets::Set(browser, nullptr);
}

void Dante_Browser::Rediscover()
{
    DANTE_INFO("Dante_Browser::Rediscover()");
    if (const aud_error_t result = Kit().db_browse_rediscover(GetBrowser(), 1);
        result != AUD_SUCCESS)
        DANTE_ERROR("db_browse_rediscover(): %d(%s)", result, Kit().aud_error_message(result));
}

void Dante_Browser::SetNetworkChangedHandler(std::function<void()> handler)
{
    mNetworkChanged = std::move(handler);
}

void Dante_Browser::NetworkChangedCallback(db_browse_t* browse)
{
    auto* self = Targets::Find(browse);
    // The handler is optional: an empty std::function would throw when called, so it is tested
    // first.
    if (self && self->mNetworkChanged)
        self->mNetworkChanged();
}

void Dante_Browser::NodeChangedCallback(db_browse_t* browse, const db_node_t* node, int change)
{
    if (auto* self = Targets::Find(browse))
        self->NodeChanged(node, change);
}

void Dante_Browser::NodeChanged(const db_node_t* node, int change)
{
    if (!node)
        return;
    if (node->type != 0) {
        DANTE_INFO("Dante_Browser::NodeChanged(): Not Handled %d", static_cast<int>(node->type));
        return;
    }
    static const char* const lines[] = {
        "Dante_Browser::DeviceAdded(): '%s'", "Dante_Browser::DeviceModified(): '%s'",
        "Dante_Browser::DeviceRemoved(): '%s'", "Dante_Browser::DeviceConfirmed(): '%s'"};
    // Keeps the index inside the four lines above: change 2 logs the removal line, and 4 is
    // dropped.
    if (change < 0 || change > 3)
        return;
    const char* name = Kit().db_browse_device_get_name(node->device);
    DANTE_INFO(lines[change], name ? name : "");
}
