#pragma once
// A simulated Dante kit: a real implementation of the kit layer that tests,
// the fixture program and the benchmarks drive, never part of the product.
//
// Descriptors. The configuration service, browsing, ConMon and every open
// device each own an eventfd, readable while the sim holds something for it;
// dante_runtime_get_sockets_and_timeout puts them in the read set. Its
// time-out is the span to the next scheduled answer on ZovClock (kIdleWait
// when none is scheduled, or the fixed one a test sets). With a manual clock
// installed, an answer's due time is an entry of that clock that makes the
// configuration service's descriptor readable, so a select waiting in real
// time wakes when a test moves the clock.
//
// Callbacks (the configuration service's events) fire only inside
// dante_runtime_process and dante_runtime_process_with_sockets, on the
// calling thread, with no lock of the sim held. The asynchronous change event
// fires on the driver's thread when the driver opens or closes a device.
//
// The driver operations may be called from any thread. What they change in
// the configuration service's published state is applied at the next
// processing pass, as a real service's answer arrives.

#include "service/dante/kit/Dante_Kit.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class Dante_KitSim final : public Dante_Kit {
public:
    // The time-out when no answer is scheduled.
    static constexpr std::chrono::microseconds kIdleWait{5'000};
    // The result of a failed call (and of a set with a descriptor that does
    // not fit in an fd_set).
    static constexpr aud_error_t kFailed = 2;
    static constexpr aud_error_t kDescriptorOutOfRange = 34;

    using Mac = std::array<uint8_t, CMM_MAC_ADDRESS_LENGTH>;

    struct Interface {
        std::u16string name;
        Mac mac{};
        bool configured = true;
    };

    // The configuration service the sim plays.
    struct ConfigurationService {
        // Absent: a connection is accepted and never answered.
        bool present = true;
        // Refused: cmm_client_connect fails.
        bool refuses = false;
        std::vector<Interface> interfaces;
        // Names of the interfaces of the current configuration, in order
        // (unknown names become configured interfaces of no option).
        std::vector<std::u16string> current;
        unsigned maxDanteNetworks = 1;
        // How long each answer takes.
        std::chrono::microseconds answerDelay{2'000};
        // A configuration request is never answered (the request stays active).
        bool holdsRequests = false;
        // After a request, the configuration stays pending this long (none:
        // applied with the answer; a very long span: never).
        std::optional<std::chrono::microseconds> pendingFor;
    };

    Dante_KitSim();
    ~Dante_KitSim() override;
    Dante_KitSim(const Dante_KitSim&) = delete;
    Dante_KitSim& operator=(const Dante_KitSim&) = delete;

    // ---- driver
    // The next call of that name fails with result (calls that answer a
    // handle answer null; "db_browse_new" with result 0 succeeds without a
    // browser). One-shot.
    void FailNext(const std::string& call, aud_error_t result = kFailed);
    void SetRoutingRequestLimitReadBack(unsigned limit);
    // A fixed kit time-out in place of the schedule's (none: the schedule).
    void SetRuntimeTimeout(std::optional<aud_utime_t> timeout);
    void SetConfigurationService(ConfigurationService service);
    // The service's current configuration changes (event flag 0x10).
    void SetCurrentConfig(std::vector<std::u16string> names);
    // The service's interfaces change (event flag 0x08).
    void SetInterfaces(std::vector<Interface> interfaces);
    // An event with these flags and no change.
    void EmitConfigurationEvent(uint64_t flags);
    // Opens or closes a device's descriptor: the set changes, and the
    // asynchronous change event fires on this thread.
    int OpenDevice(const std::string& name);
    void CloseDevice(const std::string& name);
    // Makes the device's descriptor readable until a pass processes it.
    void HoldForDevice(const std::string& name);
    // A descriptor of the caller's that goes into the read set (not owned).
    void AddForeignDescriptor(int fd);

    // ---- observations
    // The actions called on the kit, in order, one line each (queries such
    // as cmm_client_get_* are left out).
    std::vector<std::string> Calls() const;
    std::vector<std::string> TakeCalls();
    int CountCalls(const std::string& prefix) const;
    // Processing passes run so far, and a wait (in real time, at most limit)
    // until more than after have run: for a thread that moves a manual clock
    // while the main thread pumps the kit. True when they have.
    uint64_t PassCount() const;
    [[nodiscard]] bool WaitForPass(uint64_t after, std::chrono::milliseconds limit) const;
    // The threads on which processing passes ran.
    std::set<std::thread::id> PassThreads() const;
    // The configuration requests received: the MAC addresses of each
    // (all zero for a null interface).
    std::vector<std::vector<Mac>> ConfigRequests() const;
    int GetDescriptorOf(const std::string& device) const;
    int GetConfigurationDescriptor() const;
    std::optional<std::pair<dante_runtime_async_change_fn, void*>> GetAsyncChangeEvent() const;

    // ---- scenario files: {"configuration_service": {...}, "timeout_ms": N}
    // (README of the fixture). False with a message for a malformed file.
    [[nodiscard]] static bool LoadScenario(const std::string& path, ConfigurationService& service,
                                           std::string& error);
    [[nodiscard]] static bool ParseScenario(const std::string& text, ConfigurationService& service,
                                            std::string& error);

    // ---- the kit
    aud_error_t dapi_new(dapi_t** dapi) override;
    dante_env_t* dapi_get_env(dapi_t* dapi) override;
    dante_runtime_t* dapi_get_runtime(dapi_t* dapi) override;
    dante_domain_handler_t* dapi_get_domain_handler(dapi_t* dapi) override;
    aud_error_t dante_runtime_get_sockets_and_timeout(dante_runtime_t* runtime,
                                                      dante_sockets_t* sockets,
                                                      aud_utime_t* timeout) override;
    aud_error_t dante_runtime_process_with_sockets(dante_runtime_t* runtime,
                                                   dante_sockets_t* sockets) override;
    aud_error_t dante_runtime_process(dante_runtime_t* runtime) override;
    int dante_runtime_sockets_have_changed(dante_runtime_t* runtime) override;
    aud_error_t dante_runtime_set_async_change_event(dante_runtime_t* runtime,
                                                     dante_runtime_async_change_fn fn,
                                                     void* context) override;
    aud_error_t dr_devices_new_dapi(dapi_t* dapi, dr_devices_t** devices) override;
    void dr_devices_set_context(dr_devices_t* devices, void* context) override;
    void* dr_devices_get_context(dr_devices_t* devices) override;
    aud_error_t dr_devices_set_request_limit(dr_devices_t* devices, unsigned limit) override;
    unsigned dr_devices_get_request_limit(dr_devices_t* devices) override;
    unsigned dr_devices_num_requests_pending(dr_devices_t* devices) override;
    aud_error_t db_browse_new(dante_env_t* env, unsigned typeMask, db_browse_t** browse) override;
    void db_browse_set_context(db_browse_t* browse, void* context) override;
    conmon_client_config_t* conmon_client_config_new(const char* name) override;
    void conmon_client_config_delete(conmon_client_config_t* config) override;
    aud_error_t conmon_client_new_dapi(dapi_t* dapi, const conmon_client_config_t* config,
                                       conmon_client_t** client) override;
    aud_error_t conmon_client_set_request_limit(conmon_client_t* client, unsigned limit) override;
    void conmon_client_set_context(conmon_client_t* client, void* context) override;
    unsigned conmon_client_requests_pending(conmon_client_t* client) override;
    cmm_client_t* cmm_client_new_dapi(dapi_t* dapi) override;
    aud_error_t cmm_client_set_server_port(cmm_client_t* client, uint16_t port) override;
    aud_error_t cmm_client_init(cmm_client_t* client, const char* name) override;
    void cmm_client_set_context(cmm_client_t* client, void* context) override;
    void* cmm_client_get_context(cmm_client_t* client) override;
    void cmm_client_set_event_cb(cmm_client_t* client, cmm_client_event_fn fn) override;
    aud_error_t cmm_client_connect(cmm_client_t* client) override;
    int cmm_client_get_connection_state(cmm_client_t* client) override;
    const cmm_options_t* cmm_client_get_system_options(cmm_client_t* client) override;
    const cmm_state_t* cmm_client_get_system_state(cmm_client_t* client) override;
    const cmm_system_info_t* cmm_client_get_system_info(cmm_client_t* client) override;
    bool cmm_client_has_active_request(cmm_client_t* client) override;
    cmm_config_t* cmm_client_get_temp_config(cmm_client_t* client) override;
    aud_error_t cmm_client_set_system_config(cmm_client_t* client,
                                             const cmm_system_config_request_t* request) override;
    unsigned cmm_info_max_dante_networks(const cmm_system_info_t* info) override;
    unsigned cmm_options_num_interfaces(const cmm_options_t* options) override;
    const cmm_interface_t* cmm_options_interface_at_index(const cmm_options_t* options,
                                                          unsigned index) override;
    const cmm_interface_t* cmm_options_interface_with_name(const cmm_options_t* options,
                                                           const char16_t* name) override;
    const cmm_config_t* cmm_state_get_current_config(const cmm_state_t* state) override;
    const cmm_config_t* cmm_state_get_pending_config(const cmm_state_t* state) override;
    void cmm_config_reset(cmm_config_t* config) override;
    aud_error_t cmm_config_add_interface(cmm_config_t* config, const uint8_t* mac) override;
    aud_error_t cmm_config_add_null_interface(cmm_config_t* config) override;
    unsigned cmm_config_num_interfaces(const cmm_config_t* config) override;
    const cmm_interface_t* cmm_config_interface_at_index(const cmm_config_t* config,
                                                         unsigned index) override;
    bool cmm_interface_is_configured(const cmm_interface_t* iface) override;
    const char16_t* cmm_interface_get_name(const cmm_interface_t* iface) override;
    const uint8_t* cmm_interface_get_mac_address(const cmm_interface_t* iface) override;
    aud_errno_t aud_system_error_get_last() override;
    aud_error_t aud_error_from_system_error(aud_errno_t error) override;
    const char* aud_error_get_name(aud_error_t error) override;
    const char* aud_error_message(aud_error_t error) override;

    struct State;

private:
    std::unique_ptr<State> mState;
};
