/*
 * Builds the kit objects in dependency order: the DAPI object first, then what is read or made
 * from it, each handle stored in a member that the header's getters return. Initialize has no
 * return value, so a caller learns the outcome from those getters. Some failures end the sequence
 * early, while others are only logged. Two free functions that use no kit supply the vendor bytes
 * and the IPv4 interface list.
 */
#include "service/dante/Dante_Globals.h"

#include "service/dante/Dante_Log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

void Dante_Globals::Initialize()
{
    Dante_Kit& kit = Kit();
    // No vendor kit: nothing failed, there is nothing to make. The service
    // says once that Dante is disabled.
    if (kit.IsAbsent())
        return;

    const aud_error_t made = kit.dapi_new(&mDAPI);
    if (made != AUD_SUCCESS)
        DANTE_ERROR("dapi_new(): %d", made);
    // The handle, not the error code above, decides whether to go on, since every later step needs
    // it.
    if (!mDAPI) {
        DANTE_ERROR("mDAPI is null");
        return;
    }

    // A null environment, runtime or domain handler is logged but does not end the sequence.
    mEnvironment = kit.dapi_get_env(mDAPI);
    if (!mEnvironment)
        DANTE_ERROR("mEnvironment is null");
    mRuntime = kit.dapi_get_runtime(mDAPI);
    if (!mRuntime)
        DANTE_ERROR("mRuntime is null");
    mHandler = kit.dapi_get_domain_handler(mDAPI);
    if (!mHandler)
        DANTE_ERROR("mHandler is null");

    // An error code and a null handle both count as failure, and the reset keeps GetDevices() from
    // returning whatever a failed call left behind.
    if (kit.dr_devices_new_dapi(mDAPI, &mDevices) != AUD_SUCCESS || !mDevices) {
        mDevices = nullptr;
        DANTE_ERROR("Could not create devices object");
        return;
    }
    // The context is the address of the member, not the handle's value: code reading it back must
    // dereference it once, and only while this object exists.
    kit.dr_devices_set_context(mDevices, &mDAPI);

    if (kit.dr_devices_set_request_limit(mDevices, kRoutingRequestLimit) != AUD_SUCCESS) {
        DANTE_ERROR("Could not set request limit");
        return;
    }
    // The limit is read back because the kit may hold another value; a mismatch is only logged.
    const unsigned limit = kit.dr_devices_get_request_limit(mDevices);
    if (limit != kRoutingRequestLimit)
        DANTE_INFO("Request limit %d doesn't match what we set (%d)", static_cast<int>(limit),
                   static_cast<int>(kRoutingRequestLimit));

    const aud_error_t browse = kit.db_browse_new(mEnvironment, kBrowseTypes, &mBrowserObj);
    if (browse != AUD_SUCCESS) {
        mBrowserObj = nullptr;
        DANTE_ERROR("db_browse_new(): %d", browse);
        return;
    }
    if (!mBrowserObj) {
        DANTE_ERROR("mBrowserObj is null");
        return;
    }

    conmon_client_config_t* config = kit.conmon_client_config_new("zov_conmon_client");
    if (!config) {
        DANTE_ERROR("Failed to initialize client - insufficient memory\n");
        return;
    }
    if (kit.conmon_client_new_dapi(mDAPI, config, &mConMonClient) != AUD_SUCCESS)
        mConMonClient = nullptr;
    // The config is needed only to make the client, so it is deleted whether or not that worked.
    kit.conmon_client_config_delete(config);
    const aud_error_t conmonLimit =
        kit.conmon_client_set_request_limit(mConMonClient, kConMonRequestLimit);
    DANTE_INFO("Set ConMon request limit to %u", static_cast<unsigned>(conmonLimit));

    mCMMClient = kit.cmm_client_new_dapi(mDAPI);
    if (!mCMMClient)
        return;
    if (kit.cmm_client_set_server_port(mCMMClient, 0) != AUD_SUCCESS) {
        DANTE_ERROR("Failed to set CMM port");
        return;
    }
    if (kit.cmm_client_init(mCMMClient, "mixer_helper") != AUD_SUCCESS)
        DANTE_ERROR("Failed to initialize CMM clientn");
}

const uint8_t* Dante_GetVendorId()
{
    // Spelled as single characters because a string literal would need a ninth byte for its
    // terminator.
    static constexpr uint8_t kVendor[8] = {'Z', 'o', 'v', 'r', 'a', 'I', 'n', 'c'};
    return kVendor;
}

void Dante_ListNetworkInterfaces(std::map<int, std::pair<std::string, std::string>>& interfaces,
                                 bool onlyEnInterfaces)
{
    interfaces.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    int index = 0;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may give an entry with no address, so the pointer is tested before its family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const std::string name = entry->ifa_name ? entry->ifa_name : "";
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            text[0] = '\0';
        if (name.empty() || text[0] == '\0')
            continue;
        // Searching backwards from position 0 can match only at the start: "en0" passes, "ben0"
        // does not.
        if (onlyEnInterfaces && name.rfind("en", 0) != 0)
            continue;
        // The index moves only for entries kept, so keys run from 0 without gaps. An interface
        // with two IPv4 addresses takes two keys.
        interfaces[index++] = {name, text};
    }
    freeifaddrs(list);
}
