#pragma once
// The kit's handles of one run of the Dante service, made in a fixed order by
// Initialize (the service tests GetRuntime() afterwards: null means Dante
// disabled). Destroying the globals releases none of the handles: they live
// until the process ends. Also the maker's Dante vendor identifier and the
// list of the machine's IPv4 interfaces.

#include "service/dante/Dante_Objects.h"

#include <map>
#include <string>
#include <utility>

class Dante_Globals : public Dante_Objects {
public:
    static constexpr unsigned kRoutingRequestLimit = 256;
    static constexpr unsigned kConMonRequestLimit = 50;
    static constexpr unsigned kBrowseTypes = 0x0D;

    // The globals answer their own handles: they read no service. They make
    // them with the kit handed in (null: the absent kit).
    explicit Dante_Globals(std::shared_ptr<Dante_Kit> kit)
        : Dante_Objects(std::weak_ptr<Dante_Service>(), std::move(kit))
    {
    }

    dapi_t* GetDAPI() override { return mDAPI; }
    dante_env_t* GetEnvironment() override { return mEnvironment; }
    dante_runtime_t* GetRuntime() override { return mRuntime; }
    dante_domain_handler_t* GetHandler() override { return mHandler; }
    dr_devices_t* GetDevices() override { return mDevices; }
    db_browse_t* GetBrowser() override { return mBrowserObj; }
    conmon_client_t* GetConMonClient() override { return mConMonClient; }
    cmm_client_t* GetCMMClient() override { return mCMMClient; }
    ~Dante_Globals() override = default;

    // Makes the kit objects; a failed step logs its line and leaves the later
    // handles null.
    void Initialize();

private:
    dapi_t* mDAPI = nullptr;
    dante_env_t* mEnvironment = nullptr;
    dante_runtime_t* mRuntime = nullptr;
    dante_domain_handler_t* mHandler = nullptr;
    dr_devices_t* mDevices = nullptr;
    db_browse_t* mBrowserObj = nullptr;
    conmon_client_t* mConMonClient = nullptr;
    cmm_client_t* mCMMClient = nullptr;
};

// The 8 bytes "ZovraInc", no terminator: compared as one block with a kit
// record's vendor or manufacturer field.
const uint8_t* Dante_GetVendorId();

// Clears interfaces and fills it, by running index in the system's order,
// with (name, dotted IPv4 address) of every interface address that has an
// IPv4 address, a name and (with onlyEnInterfaces) a name beginning "en".
void Dante_ListNetworkInterfaces(std::map<int, std::pair<std::string, std::string>>& interfaces,
                                 bool onlyEnInterfaces);
