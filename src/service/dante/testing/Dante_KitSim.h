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

    using Id64 = std::array<uint8_t, 8>;

    // A device on the browsed network.
    struct NetworkDevice {
        std::string name;
        std::string routerInfo;
        std::optional<Id64> instanceId;
        uint16_t processId = 0;
        std::optional<Id64> manufacturer;
        std::optional<Id64> model;
        uint16_t safeMode = 0;
    };

    // What an opened device shows; a change reaches the device's media-changed
    // callback at the next processing pass.
    struct Channel {
        std::string name;
        bool stale = false;
        // The kit answers no channel for this index.
        bool missing = false;
        // Receive channels: the subscription (empty device: none) and the
        // kit's receive status.
        std::string subscribedDevice;
        std::string subscribedChannel;
        int status = 0;
    };
    // A transmit flow: the index of the channel in each slot (-1 empty).
    struct Flow {
        std::string name;
        std::string destination;
        std::vector<int> slots;
    };
    struct DeviceModel {
        int state = 0;
        std::vector<dr_address_t> addresses;
        uint32_t latency = 0;
        // The media channel counts; channels past the listed ones are named
        // "CH<n>" (1-based).
        uint16_t txChannels = 0;
        uint16_t rxChannels = 0;
        std::vector<Channel> tx;
        std::vector<Channel> rx;
        std::vector<Flow> txFlows;
        unsigned rxFlows = 0;
        // Bit i: component i stale.
        uint32_t stale = 0;
        // Media types the device supports besides audio (1).
        std::set<int> mediaTypes;
    };

    // How the sim answers a kind of device request ("ping",
    // "query_capabilities", "update_component", "set_unicast_performance",
    // "subscribe").
    enum class Reply { eAtNextPass, eHeld, eRefused };

    // ---- monitoring bodies in the sim's own layout (numbers big-endian, the
    // type first; see the readers)
    struct StatusInterface {
        uint16_t flags = 0;
        // Lowest byte first in the dotted text.
        uint32_t ip = 0;
        Mac mac{};
    };
    struct ClockPort {
        uint8_t ptpVersion = 0;
        uint8_t state = 0;
        uint8_t networkIndex = 0;
    };
    using Bytes = std::vector<uint8_t>;
    // class (2), vendor (8), instance device id (8), process id (2), body
    // size (2), zeros to 24.
    static Bytes Head(uint16_t messageClass, const Id64& vendor, const Id64& instance = {},
                      uint16_t processId = 0, uint16_t bodySize = 0);
    static Bytes ManfVersionsBody(uint8_t major, uint8_t minor, uint16_t patch, uint32_t build,
                                  const std::string& manufacturer, const std::string& model);
    static Bytes LockStatusBody(uint8_t status);
    static Bytes InterfaceStatusBody(uint16_t flags, const std::vector<StatusInterface>& list);
    static Bytes ClockingBody(const std::vector<ClockPort>& ports);
    static Bytes SampleRateBody(uint32_t current, const std::vector<uint32_t>& available);
    static Bytes UpgradeBody(uint16_t state, uint16_t error, uint32_t progress, uint32_t total);
    static Bytes IdSetBody(uint16_t type, const std::vector<uint8_t>& elements);
    // 0x0141 count (1), per state: fields, input mask, input values, output
    // mask, output values (4 each).
    static Bytes GpioStatusBody(const std::vector<conmon_audinate_gpio_state_t>& states);

    // ---- control and query bodies in the sim's layout: type (2),
    // congestion delay (4), then by type (see the builders).
    static constexpr uint16_t kGpioControl = 0x0140;
    static constexpr uint16_t kSysResetControl = 0x0090;
    static constexpr uint16_t kSampleRateControl = 0x0082;
    static constexpr uint16_t kUpgradeControl = 0x0071;
    struct AudinateControl {
        uint16_t type = 0;
        uint32_t congestionDelay = 0;
        uint16_t gpioFields = 0;
        // (mask, values) of each state.
        std::vector<std::pair<uint32_t, uint32_t>> gpioStates;
        uint16_t resetMode = 0;
        uint32_t rate = 0;
        uint16_t protocol = 0;
        uint16_t port = 0;
        // As the body carries it: network byte order.
        uint32_t address = 0;
        uint32_t fileLength = 0;
        std::string fileName;
        Id64 overrideManufacturer{};
        Id64 overrideModel{};
        // The body holds exactly what its type gives.
        bool wellFormed = false;
    };
    static AudinateControl DecodeControl(const Bytes& body);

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
    // The browsed network: devices join and leave; browsers that run hear the
    // node change and a network change at the next processing pass.
    void AddNetworkDevice(NetworkDevice device);
    // Every device of that name leaves.
    void RemoveNetworkDevice(const std::string& name);
    // Reconfirmations of that name fail (until cleared).
    void SetReconfirmFails(const std::string& name, bool fails);
    // The model of the device of that name (the one a later open shows, and
    // the open one's): fn edits it, changes reaches the callback.
    void ChangeDevice(const std::string& name, const std::function<void(DeviceModel&)>& fn,
                      uint32_t changes);
    void SetReply(const std::string& kind, Reply reply);
    // Answers the held requests of that kind of the device with result.
    void AnswerHeld(const std::string& name, const std::string& kind, aud_error_t result = 0);
    // A fixed answer of dr_devices_num_requests_pending (none: the count).
    void SetPendingReadBack(std::optional<unsigned> pending);
    // ---- ConMon: each reaches the client's callbacks at the next pass.
    struct Control {
        std::string device;
        uint16_t messageClass = 0;
        Id64 vendor{};
        Bytes body;
    };
    void SetConMonState(int state);
    void EmitConMonEvent(uint32_t flags, bool localReady, bool remoteReady);
    // The kit's other client changes: its networks changed; the local Dante
    // device name or the DNS domain name is now name; the client holds count
    // device monitoring subscriptions. Each reaches the client's callback
    // (when one is set) at the next pass.
    void ChangeConMonNetworks();
    void ChangeConMonDeviceName(const std::string& name);
    void ChangeConMonDomainName(const std::string& name);
    void ChangeConMonSubscriptions(unsigned count);
    // Whether each of the four callbacks is set now: networks, device name,
    // domain name, subscriptions.
    std::array<bool, 4> ConMonChangeCallbacks() const;
    // A monitoring message on the registration of (channel, direction).
    void SendMonitoringMessage(uint16_t channelType, uint16_t direction, Bytes head, Bytes body);
    void SetInstanceName(const Id64& device, const std::string& name);
    // The control messages sent, decoded.
    std::vector<Control> Controls() const;
    // The registrations made: "channel/direction", in order.
    std::vector<std::string> Registrations() const;
    // The controls sent, from the first one after the previous take.
    std::vector<Control> TakeControls();
    // Transmit flows handed out and not released.
    int OutstandingFlows() const;
    void SetConMonPendingReadBack(std::optional<unsigned> pending);
    // Answers the held ConMon requests of that kind ("register",
    // "subscribe", "control") with result.
    void AnswerHeldConMon(const std::string& kind, aud_error_t result);
    // Open kit devices of that name.
    int OpenCount(const std::string& name) const;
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

    // ---- scenario files: {"configuration_service": {...}, "devices": [...]}
    // (the fixture program's comment). False with a message for a malformed
    // file.
    struct ScenarioDevice {
        NetworkDevice device;
        // What the device tells in its versions message.
        std::string manufacturer;
        std::string model;
        uint16_t txChannels = 0;
        uint16_t rxChannels = 0;
        std::optional<std::chrono::milliseconds> leavesAfter;
    };
    struct Scenario {
        ConfigurationService service;
        std::vector<ScenarioDevice> devices;
    };
    [[nodiscard]] static bool LoadScenario(const std::string& path, Scenario& scenario,
                                           std::string& error);
    [[nodiscard]] static bool ParseScenario(const std::string& text, Scenario& scenario,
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
    void db_browse_set_node_changed_callback(db_browse_t* browse,
                                             db_browse_node_changed_fn fn) override;
    void db_browse_set_network_changed_callback(db_browse_t* browse,
                                                db_browse_network_changed_fn fn) override;
    void* db_browse_get_context(db_browse_t* browse) override;
    void db_browse_config_init_defaults(db_browse_config_t* config) override;
    aud_error_t db_browse_start_config(db_browse_t* browse,
                                       const db_browse_config_t* config) override;
    void db_browse_stop(db_browse_t* browse) override;
    aud_error_t db_browse_rediscover(db_browse_t* browse, int flags) override;
    const db_browse_network_t* db_browse_get_network(db_browse_t* browse) override;
    unsigned db_browse_network_get_num_devices(const db_browse_network_t* network) override;
    db_browse_device_t* db_browse_network_device_at_index(const db_browse_network_t* network,
                                                          unsigned index) override;
    const char* db_browse_device_get_name(const db_browse_device_t* device) override;
    const char* db_browse_device_get_router_info(const db_browse_device_t* device) override;
    const conmon_instance_id_t*
    db_browse_device_get_instance_id(const db_browse_device_t* device) override;
    const dante_id64_t*
    db_browse_device_get_manufacturer_id(const db_browse_device_t* device) override;
    const dante_id64_t* db_browse_device_get_model_id(const db_browse_device_t* device) override;
    uint16_t db_browse_device_get_safe_mode_version(const db_browse_device_t* device) override;
    aud_error_t db_browse_device_reconfirm(db_browse_device_t* device, unsigned timeout,
                                           unsigned flags) override;
    aud_error_t aud_interface_get_identifiers(dante_env_t* env, aud_interface_identifier_t* ids,
                                              unsigned count) override;
    char* conmon_instance_id_to_string(const conmon_instance_id_t* id, char* buffer,
                                       size_t size) override;
    char* dante_id64_to_hex_string(const dante_id64_t* id, char* buffer) override;
    aud_error_t dr_device_open_config_new(const char* name,
                                          dr_device_open_config_t** config) override;
    aud_error_t dr_device_open_with_config(dr_devices_t* devices, dr_device_open_config_t* config,
                                           dr_device_t** device) override;
    void dr_device_open_config_free(dr_device_open_config_t* config) override;
    void dr_device_set_context(dr_device_t* device, void* context) override;
    void* dr_device_get_context(dr_device_t* device) override;
    void dr_device_set_media_changed_callback(dr_device_t* device,
                                              dr_device_media_changed_fn fn) override;
    dr_media_device_t* dr_media_device_for_media_type(dr_device_t* device, int mediaType) override;
    void dr_media_device_mark_all_components_stale(dr_media_device_t* media) override;
    int dr_device_get_state(dr_device_t* device) override;
    const char* dr_device_state_to_string(int state) override;
    const char* dr_device_change_index_to_string(int index) override;
    const char* dr_device_component_to_string(int component) override;
    aud_error_t dr_device_get_media_txchannels(dr_device_t* device, int mediaType,
                                               uint16_t* count) override;
    aud_error_t dr_device_get_media_rxchannels(dr_device_t* device, int mediaType,
                                               uint16_t* count) override;
    bool dr_device_is_component_stale(dr_device_t* device, int component) override;
    aud_error_t dr_device_update_component(dr_device_t* device, dr_device_response_fn fn,
                                           dante_request_id_t* id, int component) override;
    aud_error_t dr_device_query_capabilities(dr_device_t* device, dr_device_response_fn fn,
                                             dante_request_id_t* id) override;
    aud_error_t dr_device_ping(dr_device_t* device, dr_device_response_fn fn,
                               dante_request_id_t* id) override;
    aud_error_t dr_device_set_unicast_performance_us(dr_device_t* device, uint32_t latency,
                                                     uint16_t fpp, dr_device_response_fn fn,
                                                     dante_request_id_t* id) override;
    aud_error_t dr_device_cancel_request(dr_device_t* device, dante_request_id_t id) override;
    aud_error_t dr_device_get_addresses(dr_device_t* device, unsigned max, dr_address_t* addresses,
                                        unsigned* count) override;
    aud_error_t dr_device_get_rx_latency_us(dr_device_t* device, uint32_t* latency) override;
    void dr_device_close(dr_device_t* device) override;
    bool dr_device_is_media_type_supported(dr_device_t* device, int mediaType) override;
    bool dr_media_device_is_component_stale(dr_media_device_t* media, int component) override;
    void dr_device_mark_component_stale(dr_device_t* device, int component) override;
    unsigned dr_device_num_txchannels(dr_device_t* device) override;
    unsigned dr_device_num_rxchannels(dr_device_t* device) override;
    dr_txchannel_t* dr_device_txchannel_at_index(dr_device_t* device, unsigned index) override;
    dr_rxchannel_t* dr_device_rxchannel_at_index(dr_device_t* device, unsigned index) override;
    void dr_txchannel_mark_stale(dr_txchannel_t* channel) override;
    void dr_rxchannel_mark_stale(dr_rxchannel_t* channel) override;
    bool dr_txchannel_is_stale(dr_txchannel_t* channel) override;
    bool dr_rxchannel_is_stale(dr_rxchannel_t* channel) override;
    const char* dr_txchannel_get_name(dr_txchannel_t* channel) override;
    const char* dr_rxchannel_get_name(dr_rxchannel_t* channel) override;
    const char* dr_rxchannel_get_subscription_device(dr_rxchannel_t* channel) override;
    const char* dr_rxchannel_get_subscription_channel(dr_rxchannel_t* channel) override;
    int dr_rxchannel_get_status(dr_rxchannel_t* channel) override;
    const char* dante_rxstatus_to_string(int status) override;
    aud_error_t dr_rxchannel_subscribe(dr_rxchannel_t* channel, dr_device_response_fn fn,
                                       dante_request_id_t* id, const char* txDevice,
                                       const char* txChannel) override;
    unsigned dr_device_num_txflows(dr_device_t* device) override;
    unsigned dr_device_num_rxflows(dr_device_t* device) override;
    aud_error_t dr_device_txflow_at_index(dr_device_t* device, unsigned index,
                                          dr_txflow_t** flow) override;
    aud_error_t dr_device_rxflow_at_index(dr_device_t* device, unsigned index,
                                          dr_rxflow_t** flow) override;
    aud_error_t dr_txflow_get_name(dr_txflow_t* flow, const char** name) override;
    aud_error_t dr_txflow_get_destination(dr_txflow_t* flow, const char** device,
                                          const char** flowName) override;
    aud_error_t dr_txflow_num_slots(dr_txflow_t* flow, uint16_t* slots) override;
    aud_error_t dr_txflow_channel_at_slot(dr_txflow_t* flow, unsigned slot,
                                          dr_txchannel_t** channel) override;
    void dr_txflow_release(dr_txflow_t** flow) override;
    void dr_rxflow_release(dr_rxflow_t** flow) override;
    uint16_t conmon_message_head_get_message_class(const uint8_t* head, size_t size) override;
    const dante_id64_t* conmon_message_head_get_vendor_id(const uint8_t* head,
                                                          size_t size) override;
    uint16_t conmon_audinate_message_get_type(const uint8_t* body, size_t size) override;
    bool conmon_audinate_manf_versions_status_get_firmware_version_build(
        const uint8_t* body, size_t size, uint8_t* major, uint8_t* minor, uint16_t* patch,
        uint32_t* build) override;
    bool conmon_audinate_manf_versions_status_get_manufacturer_name(const uint8_t* body,
                                                                    size_t size, char* out,
                                                                    size_t outSize) override;
    bool conmon_audinate_manf_versions_status_get_model_name(const uint8_t* body, size_t size,
                                                             char* out, size_t outSize) override;
    bool conmon_audinate_get_lock_status(const uint8_t* body, size_t size,
                                         uint8_t* status) override;
    bool conmon_audinate_interface_status_get_flags(const uint8_t* body, size_t size,
                                                    uint16_t* flags) override;
    unsigned conmon_audinate_interface_status_num_interfaces(const uint8_t* body,
                                                             size_t size) override;
    const conmon_audinate_interface_t*
    conmon_audinate_interface_status_interface_at_index(const uint8_t* body, size_t size,
                                                        unsigned index) override;
    uint16_t conmon_audinate_interface_get_flags(const conmon_audinate_interface_t* i) override;
    uint32_t
    conmon_audinate_interface_get_ip_address(const conmon_audinate_interface_t* i) override;
    const uint8_t*
    conmon_audinate_interface_get_mac_address(const conmon_audinate_interface_t* i) override;
    const conmon_audinate_clock_port_t*
    conmon_audinate_port_status_ext2_get_port_at_index(const uint8_t* body, size_t size,
                                                       unsigned index) override;
    uint8_t conmon_audinate_clocking_status_get_port_ptp_version(
        const conmon_audinate_clock_port_t* p) override;
    uint8_t
    conmon_audinate_clocking_status_get_port_state(const conmon_audinate_clock_port_t* p) override;
    uint8_t conmon_audinate_clocking_status_get_port_network_index(
        const conmon_audinate_clock_port_t* p) override;
    bool conmon_audinate_srate_get_current(const uint8_t* body, size_t size,
                                           uint32_t* rate) override;
    unsigned conmon_audinate_srate_get_available_count(const uint8_t* body, size_t size) override;
    bool conmon_audinate_srate_get_available(const uint8_t* body, size_t size, unsigned index,
                                             uint32_t* rate) override;
    bool conmon_audinate_upgrade_status_get_upgrade_status(
        const uint8_t* body, size_t size, conmon_audinate_upgrade_status_t* status) override;
    const char* conmon_audinate_upgrade_state_to_string(uint16_t state) override;
    const char* conmon_audinate_upgrade_error_to_string(uint16_t error) override;
    unsigned conmon_audinate_id_set_num_elements(const uint8_t* body, size_t size) override;
    bool conmon_audinate_id_set_element_at_index(const uint8_t* body, size_t size, unsigned index,
                                                 uint8_t* element) override;
    bool
    conmon_audinate_gpio_status_state_get_at_index(const uint8_t* body, size_t size, unsigned index,
                                                   conmon_audinate_gpio_state_t* state) override;
    uint32_t conmon_audinate_message_get_congestion_delay(const uint8_t* body,
                                                          size_t size) override;
    void conmon_audinate_init_query_message(conmon_audinate_message_t* message, uint16_t type,
                                            uint32_t congestionDelay) override;
    uint16_t
    conmon_audinate_query_message_get_size(const conmon_audinate_message_t* message) override;
    void conmon_audinate_init_gpio_control(conmon_audinate_message_t* message,
                                           uint32_t congestionDelay, uint16_t fields,
                                           uint16_t states) override;
    uint16_t
    conmon_audinate_gpio_control_get_fields(const conmon_audinate_message_t* message) override;
    uint16_t
    conmon_audinate_gpio_control_get_state_num(const conmon_audinate_message_t* message) override;
    void conmon_audinate_gpio_control_state_set_at_index(conmon_audinate_message_t* message,
                                                         unsigned index, uint32_t mask,
                                                         uint32_t values) override;
    uint16_t
    conmon_audinate_gpio_control_get_size(const conmon_audinate_message_t* message) override;
    void conmon_audinate_init_sys_reset_control(conmon_audinate_message_t* message,
                                                uint32_t congestionDelay) override;
    void conmon_audinate_sys_reset_control_set_mode(conmon_audinate_message_t* message,
                                                    uint16_t mode) override;
    uint16_t
    conmon_audinate_sys_reset_control_get_size(const conmon_audinate_message_t* message) override;
    void conmon_audinate_init_srate_control(conmon_audinate_message_t* message,
                                            uint32_t congestionDelay) override;
    void conmon_audinate_srate_control_set_rate(conmon_audinate_message_t* message,
                                                uint32_t rate) override;
    uint16_t
    conmon_audinate_srate_control_get_size(const conmon_audinate_message_t* message) override;
    aud_error_t conmon_audinate_init_upgrade_control_v3(conmon_audinate_message_t* message,
                                                        conmon_message_size_info_t* size,
                                                        uint32_t congestionDelay) override;
    aud_error_t conmon_audinate_upgrade_control_set_source_file(
        conmon_audinate_message_t* message, conmon_message_size_info_t* size,
        const conmon_audinate_upgrade_source_file_t* source) override;
    aud_error_t conmon_audinate_upgrade_control_set_override(conmon_audinate_message_t* message,
                                                             conmon_message_size_info_t* size,
                                                             const dante_id64_t* manufacturer,
                                                             const dante_id64_t* model) override;
    conmon_client_config_t* conmon_client_config_new(const char* name) override;
    void conmon_client_config_delete(conmon_client_config_t* config) override;
    aud_error_t conmon_client_new_dapi(dapi_t* dapi, const conmon_client_config_t* config,
                                       conmon_client_t** client) override;
    aud_error_t conmon_client_set_request_limit(conmon_client_t* client, unsigned limit) override;
    void conmon_client_set_context(conmon_client_t* client, void* context) override;
    unsigned conmon_client_requests_pending(conmon_client_t* client) override;
    void* conmon_client_get_context(conmon_client_t* client) override;
    void conmon_client_set_connection_state_changed_callback(conmon_client_t* client,
                                                             conmon_client_state_fn fn) override;
    void conmon_client_set_networks_changed_callback(conmon_client_t* client,
                                                     conmon_client_state_fn fn) override;
    void conmon_client_set_dante_device_name_changed_callback(conmon_client_t* client,
                                                              conmon_client_state_fn fn) override;
    void conmon_client_set_dns_domain_name_changed_callback(conmon_client_t* client,
                                                            conmon_client_state_fn fn) override;
    void conmon_client_set_subscriptions_changed_callback(
        conmon_client_t* client, conmon_client_subscriptions_changed_fn fn) override;
    const conmon_networks_t* conmon_client_get_networks(conmon_client_t* client) override;
    void conmon_client_set_event_callback(conmon_client_t* client,
                                          conmon_client_event_cb fn) override;
    aud_error_t conmon_client_auto_connect(conmon_client_t* client) override;
    unsigned conmon_client_request_limit(conmon_client_t* client) override;
    int conmon_client_state(conmon_client_t* client) override;
    bool conmon_client_is_local_ready(conmon_client_t* client) override;
    bool conmon_client_is_remote_ready(conmon_client_t* client) override;
    const char* conmon_client_get_dante_device_name(conmon_client_t* client) override;
    const char* conmon_client_get_dns_domain_name(conmon_client_t* client) override;
    const char* conmon_client_get_domain_uuid_text(conmon_client_t* client) override;
    aud_error_t conmon_client_register_monitoring_messages(
        conmon_client_t* client, conmon_client_response_fn fn, dante_request_id_t* id,
        uint16_t channelType, uint16_t direction, conmon_client_monitoring_fn messages) override;
    aud_error_t conmon_client_subscribe_global(conmon_client_t* client,
                                               conmon_client_response_fn fn, dante_request_id_t* id,
                                               uint16_t type) override;
    const char* conmon_client_device_name_for_instance_id(conmon_client_t* client,
                                                          const conmon_instance_id_t* id) override;
    const conmon_instance_id_t* conmon_message_head_get_instance_id(const uint8_t* head,
                                                                    size_t size) override;
    uint16_t conmon_message_head_get_body_size(const uint8_t* head, size_t size) override;
    aud_error_t conmon_client_send_control_message(conmon_client_t* client,
                                                   conmon_client_response_fn fn,
                                                   dante_request_id_t* id, const char* deviceName,
                                                   uint16_t messageClass,
                                                   const dante_id64_t* vendor, const uint8_t* body,
                                                   uint16_t size, aud_utime_t timeout) override;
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
    // Queues change (run under the sim's lock at the next pass; it answers
    // the callback to call) for the client.
    void QueueConMonChange(std::function<conmon_client_state_fn(conmon_client_t*)> change);
    std::unique_ptr<State> mState;
};
