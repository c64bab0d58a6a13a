#pragma once
// The Dante API kit as the Dante client sees it: the kit calls it makes,
// under the kit's own names, on opaque handles, with int results (0 for
// success) and context pointers that callbacks read back. An implementation
// fires every callback from inside a processing pass of its runtime
// (dante_runtime_process, dante_runtime_process_with_sockets), except the
// asynchronous change event, which it may fire from any thread.
//
// Whoever makes the Dante service hands it its kit (the composition root the
// absent kit, whose dapi_new fails, so the Dante client runs disabled; tests
// the simulated one), and every object the service makes calls that kit.
//
// Wide texts (interface names of the configuration service) are UTF-16.

#include <sys/select.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Opaque handles.
struct dapi_t;
struct dante_env_t;
struct dante_runtime_t;
struct dante_domain_handler_t;
struct dr_devices_t;
struct db_browse_t;
struct conmon_client_t;
struct conmon_client_config_t;
struct cmm_client_t;
struct cmm_system_info_t;
struct cmm_options_t;
struct cmm_state_t;
struct cmm_config_t;
struct cmm_interface_t;
struct db_browse_network_t;
struct db_browse_device_t;
struct dr_device_t;
struct dr_device_open_config_t;
struct dr_media_device_t;
struct dr_txchannel_t;
struct dr_rxchannel_t;
struct dr_txflow_t;
struct dr_rxflow_t;

using aud_error_t = int;
using aud_errno_t = int;
constexpr aud_error_t AUD_SUCCESS = 0;

// The runtime's socket record: the descriptor count handed to select(2) as
// its first argument, then the read, write and error sets.
struct dante_sockets_t {
    int n;
    fd_set read_fds;
    fd_set write_fds;
    fd_set error_fds;
};

struct aud_utime_t {
    int64_t tv_sec;
    int32_t tv_usec;
};

// An event of the configuration service: its change flags.
struct cmm_event_t {
    uint64_t flags;
};

// A request to apply a system configuration.
struct cmm_system_config_request_t {
    uint16_t action;
    const cmm_config_t* config;
};

using dante_runtime_async_change_fn = void (*)(void* context);
using cmm_client_event_fn = void (*)(cmm_client_t* client, const cmm_event_t* event);

// ---- browsing records
// An 8-byte identifier (manufacturer, model).
struct dante_id64_t {
    uint8_t data[8];
};
// A ConMon instance: the device's 8-byte id and its process id.
struct conmon_instance_id_t {
    uint8_t device_id[8];
    uint16_t process_id;
};
// One local interface, resolved by name (flags 1) into its index.
struct aud_interface_identifier_t {
    uint32_t flags;
    char name[64];
    uint32_t index;
};
// What a browse watches: the count of interfaces, up to two indexes, and
// the kit's mode field (-1 by default).
struct db_browse_config_t {
    uint32_t num_interface_indexes;
    uint32_t interface_indexes[2];
    int32_t mode;
};
// A changed browse node: kind 0 is a device, the second field that device.
struct db_node_t {
    uint32_t type;
    db_browse_device_t* device;
};
using db_browse_node_changed_fn = void (*)(db_browse_t* browse, const db_node_t* node, int change);
using db_browse_network_changed_fn = void (*)(db_browse_t* browse);

// ---- routing devices
using dante_request_id_t = uint64_t;
// One address of a device: IPv4 in network order and its port.
struct dr_address_t {
    uint32_t host;
    uint16_t port;
};
using dr_device_media_changed_fn = void (*)(dr_device_t* device, int mediaType, uint32_t changes);
// ---- monitoring messages
// The longest ConMon body.
constexpr size_t CONMON_MESSAGE_MAX_BODY_SIZE = 1448;
// An interface entry and a clock port inside an Audinate status body (the
// readers hand out pointers into the body they were given).
struct conmon_audinate_interface_t;
struct conmon_audinate_clock_port_t;
struct conmon_audinate_upgrade_status_t {
    uint16_t state;
    uint16_t error;
    uint32_t progress;
    uint32_t total;
};

// ---- control and query bodies, built by the kit into a caller's buffer
struct conmon_audinate_message_t {
    uint8_t data[CONMON_MESSAGE_MAX_BODY_SIZE];
};
// The Audinate vendor id of the kit's own control and query messages.
inline constexpr dante_id64_t CONMON_VENDOR_ID_AUDINATE = {
    {'A', 'u', 'd', 'i', 'n', 'a', 't', 'e'}};
constexpr size_t CONMON_AUDINATE_UPGRADE_FILENAME_LENGTH = 256;
// Where a device fetches a firmware upgrade: protocol 2 is TFTP; the address
// in network byte order.
struct conmon_audinate_upgrade_source_file_t {
    uint16_t protocol;
    uint16_t port;
    uint32_t addr_inet;
    uint32_t file_len;
    char filename[CONMON_AUDINATE_UPGRADE_FILENAME_LENGTH];
};
// The size of an upgrade control as it is built.
struct conmon_message_size_info_t {
    uint16_t size;
};
// One GPIO state of a status message.
struct conmon_audinate_gpio_state_t {
    uint32_t fields;
    uint32_t input_mask;
    uint32_t input_values;
    uint32_t output_mask;
    uint32_t output_values;
};

// ---- the ConMon client
using conmon_client_state_fn = void (*)(conmon_client_t* client);
using conmon_client_event_cb = void (*)(conmon_client_t* client, uint32_t flags);
// The client's networks as the kit holds them (read, never changed here).
struct conmon_networks_t;
// One device monitoring subscription of the client.
struct conmon_client_subscription_t;
using conmon_client_subscriptions_changed_fn =
    void (*)(conmon_client_t* client, unsigned count,
             const conmon_client_subscription_t* const* subscriptions);
using conmon_client_response_fn = void (*)(conmon_client_t* client, dante_request_id_t id,
                                           aud_error_t result);
// head: 24 bytes; body: the head's body size (null when none).
using conmon_client_monitoring_fn = void (*)(conmon_client_t* client, uint16_t channelType,
                                             uint16_t direction, const uint8_t* head,
                                             size_t headSize, const uint8_t* body);
constexpr size_t CONMON_MESSAGE_HEAD_SIZE = 24;

using dr_device_response_fn = void (*)(dr_device_t* device, dante_request_id_t id,
                                       aud_error_t result);

// The six bytes of an interface's MAC address.
constexpr int CMM_MAC_ADDRESS_LENGTH = 6;

class Dante_Kit {
public:
    virtual ~Dante_Kit() = default;

    // The sixteen lower-case hex digits of id into buffer (17 bytes), for
    // the kits' dante_id64_to_hex_string; "" for a null id.
    static char* Id64ToHex(const dante_id64_t* id, char* buffer);

    // Whether this is the absent kit of a process without the vendor's API
    // (not a kit call: what the service says and answers depends on it).
    [[nodiscard]] virtual bool IsAbsent() const { return false; }

    // ---- the API instance
    virtual aud_error_t dapi_new(dapi_t** dapi) = 0;
    virtual dante_env_t* dapi_get_env(dapi_t* dapi) = 0;
    virtual dante_runtime_t* dapi_get_runtime(dapi_t* dapi) = 0;
    virtual dante_domain_handler_t* dapi_get_domain_handler(dapi_t* dapi) = 0;

    // ---- the select-loop contract
    virtual aud_error_t dante_runtime_get_sockets_and_timeout(dante_runtime_t* runtime,
                                                              dante_sockets_t* sockets,
                                                              aud_utime_t* timeout) = 0;
    virtual aud_error_t dante_runtime_process_with_sockets(dante_runtime_t* runtime,
                                                           dante_sockets_t* sockets) = 0;
    virtual aud_error_t dante_runtime_process(dante_runtime_t* runtime) = 0;
    // 1 when the socket set changed since the last fetch.
    virtual int dante_runtime_sockets_have_changed(dante_runtime_t* runtime) = 0;
    virtual aud_error_t dante_runtime_set_async_change_event(dante_runtime_t* runtime,
                                                             dante_runtime_async_change_fn fn,
                                                             void* context) = 0;

    // ---- routing
    virtual aud_error_t dr_devices_new_dapi(dapi_t* dapi, dr_devices_t** devices) = 0;
    virtual void dr_devices_set_context(dr_devices_t* devices, void* context) = 0;
    virtual void* dr_devices_get_context(dr_devices_t* devices) = 0;
    virtual aud_error_t dr_devices_set_request_limit(dr_devices_t* devices, unsigned limit) = 0;
    virtual unsigned dr_devices_get_request_limit(dr_devices_t* devices) = 0;
    virtual unsigned dr_devices_num_requests_pending(dr_devices_t* devices) = 0;

    // ---- browsing
    virtual aud_error_t db_browse_new(dante_env_t* env, unsigned typeMask,
                                      db_browse_t** browse) = 0;
    virtual void db_browse_set_context(db_browse_t* browse, void* context) = 0;

    virtual void db_browse_set_node_changed_callback(db_browse_t* browse,
                                                     db_browse_node_changed_fn fn) = 0;
    virtual void db_browse_set_network_changed_callback(db_browse_t* browse,
                                                        db_browse_network_changed_fn fn) = 0;
    virtual void* db_browse_get_context(db_browse_t* browse) = 0;
    virtual void db_browse_config_init_defaults(db_browse_config_t* config) = 0;
    virtual aud_error_t db_browse_start_config(db_browse_t* browse,
                                               const db_browse_config_t* config) = 0;
    virtual void db_browse_stop(db_browse_t* browse) = 0;
    virtual aud_error_t db_browse_rediscover(db_browse_t* browse, int flags) = 0;
    // Null while browsing has not started.
    virtual const db_browse_network_t* db_browse_get_network(db_browse_t* browse) = 0;
    virtual unsigned db_browse_network_get_num_devices(const db_browse_network_t* network) = 0;
    virtual db_browse_device_t*
    db_browse_network_device_at_index(const db_browse_network_t* network, unsigned index) = 0;
    virtual const char* db_browse_device_get_name(const db_browse_device_t* device) = 0;
    virtual const char* db_browse_device_get_router_info(const db_browse_device_t* device) = 0;
    // Null when the device has none.
    virtual const conmon_instance_id_t*
    db_browse_device_get_instance_id(const db_browse_device_t* device) = 0;
    virtual const dante_id64_t*
    db_browse_device_get_manufacturer_id(const db_browse_device_t* device) = 0;
    virtual const dante_id64_t* db_browse_device_get_model_id(const db_browse_device_t* device) = 0;
    virtual uint16_t db_browse_device_get_safe_mode_version(const db_browse_device_t* device) = 0;
    virtual aud_error_t db_browse_device_reconfirm(db_browse_device_t* device, unsigned timeout,
                                                   unsigned flags) = 0;
    virtual aud_error_t aud_interface_get_identifiers(dante_env_t* env,
                                                      aud_interface_identifier_t* ids,
                                                      unsigned count) = 0;
    // Writes the text into buffer (NUL-terminated, cut at size) and answers it.
    virtual char* conmon_instance_id_to_string(const conmon_instance_id_t* id, char* buffer,
                                               size_t size) = 0;
    // Sixteen hex digits and a NUL into buffer (17 bytes at least).
    virtual char* dante_id64_to_hex_string(const dante_id64_t* id, char* buffer) = 0;

    // ---- one routing device
    virtual aud_error_t dr_device_open_config_new(const char* name,
                                                  dr_device_open_config_t** config) = 0;
    virtual aud_error_t dr_device_open_with_config(dr_devices_t* devices,
                                                   dr_device_open_config_t* config,
                                                   dr_device_t** device) = 0;
    virtual void dr_device_open_config_free(dr_device_open_config_t* config) = 0;
    virtual void dr_device_set_context(dr_device_t* device, void* context) = 0;
    virtual void* dr_device_get_context(dr_device_t* device) = 0;
    virtual void dr_device_set_media_changed_callback(dr_device_t* device,
                                                      dr_device_media_changed_fn fn) = 0;
    virtual dr_media_device_t* dr_media_device_for_media_type(dr_device_t* device,
                                                              int mediaType) = 0;
    virtual void dr_media_device_mark_all_components_stale(dr_media_device_t* media) = 0;
    virtual int dr_device_get_state(dr_device_t* device) = 0;
    virtual const char* dr_device_state_to_string(int state) = 0;
    virtual const char* dr_device_change_index_to_string(int index) = 0;
    virtual const char* dr_device_component_to_string(int component) = 0;
    // The counts of the media type's channels.
    virtual aud_error_t dr_device_get_media_txchannels(dr_device_t* device, int mediaType,
                                                       uint16_t* count) = 0;
    virtual aud_error_t dr_device_get_media_rxchannels(dr_device_t* device, int mediaType,
                                                       uint16_t* count) = 0;
    virtual bool dr_device_is_component_stale(dr_device_t* device, int component) = 0;
    // Requests: the kit writes the request's id into *id when it accepts it
    // and answers through fn at a later processing pass.
    virtual aud_error_t dr_device_update_component(dr_device_t* device, dr_device_response_fn fn,
                                                   dante_request_id_t* id, int component) = 0;
    virtual aud_error_t dr_device_query_capabilities(dr_device_t* device, dr_device_response_fn fn,
                                                     dante_request_id_t* id) = 0;
    virtual aud_error_t dr_device_ping(dr_device_t* device, dr_device_response_fn fn,
                                       dante_request_id_t* id) = 0;
    virtual aud_error_t dr_device_set_unicast_performance_us(dr_device_t* device, uint32_t latency,
                                                             uint16_t fpp, dr_device_response_fn fn,
                                                             dante_request_id_t* id) = 0;
    virtual aud_error_t dr_device_cancel_request(dr_device_t* device, dante_request_id_t id) = 0;
    // Up to max records into addresses; *count the number written.
    virtual aud_error_t dr_device_get_addresses(dr_device_t* device, unsigned max,
                                                dr_address_t* addresses, unsigned* count) = 0;
    virtual aud_error_t dr_device_get_rx_latency_us(dr_device_t* device, uint32_t* latency) = 0;
    virtual void dr_device_close(dr_device_t* device) = 0;
    virtual bool dr_device_is_media_type_supported(dr_device_t* device, int mediaType) = 0;
    virtual bool dr_media_device_is_component_stale(dr_media_device_t* media, int component) = 0;
    virtual void dr_device_mark_component_stale(dr_device_t* device, int component) = 0;

    // ---- channels and flows of one routing device. Channel handles live
    // as long as the device is open; flows are released by the caller.
    virtual unsigned dr_device_num_txchannels(dr_device_t* device) = 0;
    virtual unsigned dr_device_num_rxchannels(dr_device_t* device) = 0;
    // Null when the device has no channel of that index.
    virtual dr_txchannel_t* dr_device_txchannel_at_index(dr_device_t* device, unsigned index) = 0;
    virtual dr_rxchannel_t* dr_device_rxchannel_at_index(dr_device_t* device, unsigned index) = 0;
    virtual void dr_txchannel_mark_stale(dr_txchannel_t* channel) = 0;
    virtual void dr_rxchannel_mark_stale(dr_rxchannel_t* channel) = 0;
    virtual bool dr_txchannel_is_stale(dr_txchannel_t* channel) = 0;
    virtual bool dr_rxchannel_is_stale(dr_rxchannel_t* channel) = 0;
    virtual const char* dr_txchannel_get_name(dr_txchannel_t* channel) = 0;
    virtual const char* dr_rxchannel_get_name(dr_rxchannel_t* channel) = 0;
    // Null when the channel is not subscribed.
    virtual const char* dr_rxchannel_get_subscription_device(dr_rxchannel_t* channel) = 0;
    virtual const char* dr_rxchannel_get_subscription_channel(dr_rxchannel_t* channel) = 0;
    virtual int dr_rxchannel_get_status(dr_rxchannel_t* channel) = 0;
    virtual const char* dante_rxstatus_to_string(int status) = 0;
    // Both names null: the subscription is removed.
    virtual aud_error_t dr_rxchannel_subscribe(dr_rxchannel_t* channel, dr_device_response_fn fn,
                                               dante_request_id_t* id, const char* txDevice,
                                               const char* txChannel) = 0;
    virtual unsigned dr_device_num_txflows(dr_device_t* device) = 0;
    virtual unsigned dr_device_num_rxflows(dr_device_t* device) = 0;
    virtual aud_error_t dr_device_txflow_at_index(dr_device_t* device, unsigned index,
                                                  dr_txflow_t** flow) = 0;
    virtual aud_error_t dr_device_rxflow_at_index(dr_device_t* device, unsigned index,
                                                  dr_rxflow_t** flow) = 0;
    // *name null when the flow has none.
    virtual aud_error_t dr_txflow_get_name(dr_txflow_t* flow, const char** name) = 0;
    // *device null when the flow has no destination.
    virtual aud_error_t dr_txflow_get_destination(dr_txflow_t* flow, const char** device,
                                                  const char** flowName) = 0;
    virtual aud_error_t dr_txflow_num_slots(dr_txflow_t* flow, uint16_t* slots) = 0;
    // *channel null for an empty slot.
    virtual aud_error_t dr_txflow_channel_at_slot(dr_txflow_t* flow, unsigned slot,
                                                  dr_txchannel_t** channel) = 0;
    virtual void dr_txflow_release(dr_txflow_t** flow) = 0;
    virtual void dr_rxflow_release(dr_rxflow_t** flow) = 0;

    // ---- monitoring message readers. Every reader is checked against the
    // size it is given: a body shorter than what it reads answers false, 0 or
    // null, and nothing past size is read.
    virtual uint16_t conmon_message_head_get_message_class(const uint8_t* head, size_t size) = 0;
    virtual const dante_id64_t* conmon_message_head_get_vendor_id(const uint8_t* head,
                                                                  size_t size) = 0;
    virtual uint16_t conmon_audinate_message_get_type(const uint8_t* body, size_t size) = 0;
    virtual bool conmon_audinate_manf_versions_status_get_firmware_version_build(
        const uint8_t* body, size_t size, uint8_t* major, uint8_t* minor, uint16_t* patch,
        uint32_t* build) = 0;
    // Into out (NUL-terminated, cut at outSize).
    virtual bool conmon_audinate_manf_versions_status_get_manufacturer_name(const uint8_t* body,
                                                                            size_t size, char* out,
                                                                            size_t outSize) = 0;
    virtual bool conmon_audinate_manf_versions_status_get_model_name(const uint8_t* body,
                                                                     size_t size, char* out,
                                                                     size_t outSize) = 0;
    virtual bool conmon_audinate_get_lock_status(const uint8_t* body, size_t size,
                                                 uint8_t* status) = 0;
    virtual bool conmon_audinate_interface_status_get_flags(const uint8_t* body, size_t size,
                                                            uint16_t* flags) = 0;
    virtual unsigned conmon_audinate_interface_status_num_interfaces(const uint8_t* body,
                                                                     size_t size) = 0;
    virtual const conmon_audinate_interface_t*
    conmon_audinate_interface_status_interface_at_index(const uint8_t* body, size_t size,
                                                        unsigned index) = 0;
    virtual uint16_t conmon_audinate_interface_get_flags(const conmon_audinate_interface_t* i) = 0;
    // The address as the kit holds it: its lowest byte is the first of the
    // dotted text.
    virtual uint32_t
    conmon_audinate_interface_get_ip_address(const conmon_audinate_interface_t* i) = 0;
    virtual const uint8_t*
    conmon_audinate_interface_get_mac_address(const conmon_audinate_interface_t* i) = 0;
    virtual const conmon_audinate_clock_port_t*
    conmon_audinate_port_status_ext2_get_port_at_index(const uint8_t* body, size_t size,
                                                       unsigned index) = 0;
    virtual uint8_t
    conmon_audinate_clocking_status_get_port_ptp_version(const conmon_audinate_clock_port_t* p) = 0;
    virtual uint8_t
    conmon_audinate_clocking_status_get_port_state(const conmon_audinate_clock_port_t* p) = 0;
    virtual uint8_t conmon_audinate_clocking_status_get_port_network_index(
        const conmon_audinate_clock_port_t* p) = 0;
    virtual bool conmon_audinate_srate_get_current(const uint8_t* body, size_t size,
                                                   uint32_t* rate) = 0;
    // The listed count, as the body states it (each read is checked).
    virtual unsigned conmon_audinate_srate_get_available_count(const uint8_t* body,
                                                               size_t size) = 0;
    virtual bool conmon_audinate_srate_get_available(const uint8_t* body, size_t size,
                                                     unsigned index, uint32_t* rate) = 0;
    virtual bool
    conmon_audinate_upgrade_status_get_upgrade_status(const uint8_t* body, size_t size,
                                                      conmon_audinate_upgrade_status_t* status) = 0;
    virtual const char* conmon_audinate_upgrade_state_to_string(uint16_t state) = 0;
    virtual const char* conmon_audinate_upgrade_error_to_string(uint16_t error) = 0;
    // The id set's element count, as the body states it (each read is checked).
    virtual unsigned conmon_audinate_id_set_num_elements(const uint8_t* body, size_t size) = 0;
    virtual bool conmon_audinate_id_set_element_at_index(const uint8_t* body, size_t size,
                                                         unsigned index, uint8_t* element) = 0;
    virtual bool
    conmon_audinate_gpio_status_state_get_at_index(const uint8_t* body, size_t size, unsigned index,
                                                   conmon_audinate_gpio_state_t* state) = 0;
    virtual uint32_t conmon_audinate_message_get_congestion_delay(const uint8_t* body,
                                                                  size_t size) = 0;

    // ---- control and query builders (into message; sizes in bytes)
    virtual void conmon_audinate_init_query_message(conmon_audinate_message_t* message,
                                                    uint16_t type, uint32_t congestionDelay) = 0;
    virtual uint16_t
    conmon_audinate_query_message_get_size(const conmon_audinate_message_t* message) = 0;
    virtual void conmon_audinate_init_gpio_control(conmon_audinate_message_t* message,
                                                   uint32_t congestionDelay, uint16_t fields,
                                                   uint16_t states) = 0;
    virtual uint16_t
    conmon_audinate_gpio_control_get_fields(const conmon_audinate_message_t* message) = 0;
    virtual uint16_t
    conmon_audinate_gpio_control_get_state_num(const conmon_audinate_message_t* message) = 0;
    virtual void conmon_audinate_gpio_control_state_set_at_index(conmon_audinate_message_t* message,
                                                                 unsigned index, uint32_t mask,
                                                                 uint32_t values) = 0;
    virtual uint16_t
    conmon_audinate_gpio_control_get_size(const conmon_audinate_message_t* message) = 0;
    virtual void conmon_audinate_init_sys_reset_control(conmon_audinate_message_t* message,
                                                        uint32_t congestionDelay) = 0;
    virtual void conmon_audinate_sys_reset_control_set_mode(conmon_audinate_message_t* message,
                                                            uint16_t mode) = 0;
    virtual uint16_t
    conmon_audinate_sys_reset_control_get_size(const conmon_audinate_message_t* message) = 0;
    virtual void conmon_audinate_init_srate_control(conmon_audinate_message_t* message,
                                                    uint32_t congestionDelay) = 0;
    virtual void conmon_audinate_srate_control_set_rate(conmon_audinate_message_t* message,
                                                        uint32_t rate) = 0;
    virtual uint16_t
    conmon_audinate_srate_control_get_size(const conmon_audinate_message_t* message) = 0;
    virtual aud_error_t conmon_audinate_init_upgrade_control_v3(conmon_audinate_message_t* message,
                                                                conmon_message_size_info_t* size,
                                                                uint32_t congestionDelay) = 0;
    virtual aud_error_t conmon_audinate_upgrade_control_set_source_file(
        conmon_audinate_message_t* message, conmon_message_size_info_t* size,
        const conmon_audinate_upgrade_source_file_t* source) = 0;
    virtual aud_error_t conmon_audinate_upgrade_control_set_override(
        conmon_audinate_message_t* message, conmon_message_size_info_t* size,
        const dante_id64_t* manufacturer, const dante_id64_t* model) = 0;

    // ---- control and monitoring
    virtual conmon_client_config_t* conmon_client_config_new(const char* name) = 0;
    virtual void conmon_client_config_delete(conmon_client_config_t* config) = 0;
    virtual aud_error_t conmon_client_new_dapi(dapi_t* dapi, const conmon_client_config_t* config,
                                               conmon_client_t** client) = 0;
    virtual aud_error_t conmon_client_set_request_limit(conmon_client_t* client,
                                                        unsigned limit) = 0;
    virtual void conmon_client_set_context(conmon_client_t* client, void* context) = 0;
    virtual unsigned conmon_client_requests_pending(conmon_client_t* client) = 0;
    virtual void* conmon_client_get_context(conmon_client_t* client) = 0;
    virtual void conmon_client_set_connection_state_changed_callback(conmon_client_t* client,
                                                                     conmon_client_state_fn fn) = 0;
    // The changes the kit reports besides the connection state: its
    // networks, the local Dante device name, the DNS domain name, the set of
    // device monitoring subscriptions.
    virtual void conmon_client_set_networks_changed_callback(conmon_client_t* client,
                                                             conmon_client_state_fn fn) = 0;
    virtual void
    conmon_client_set_dante_device_name_changed_callback(conmon_client_t* client,
                                                         conmon_client_state_fn fn) = 0;
    virtual void conmon_client_set_dns_domain_name_changed_callback(conmon_client_t* client,
                                                                    conmon_client_state_fn fn) = 0;
    virtual void
    conmon_client_set_subscriptions_changed_callback(conmon_client_t* client,
                                                     conmon_client_subscriptions_changed_fn fn) = 0;
    virtual const conmon_networks_t* conmon_client_get_networks(conmon_client_t* client) = 0;
    virtual void conmon_client_set_event_callback(conmon_client_t* client,
                                                  conmon_client_event_cb fn) = 0;
    virtual aud_error_t conmon_client_auto_connect(conmon_client_t* client) = 0;
    virtual unsigned conmon_client_request_limit(conmon_client_t* client) = 0;
    // 2 connected, 3 a failed attempt.
    virtual int conmon_client_state(conmon_client_t* client) = 0;
    virtual bool conmon_client_is_local_ready(conmon_client_t* client) = 0;
    virtual bool conmon_client_is_remote_ready(conmon_client_t* client) = 0;
    virtual const char* conmon_client_get_dante_device_name(conmon_client_t* client) = 0;
    virtual const char* conmon_client_get_dns_domain_name(conmon_client_t* client) = 0;
    virtual const char* conmon_client_get_domain_uuid_text(conmon_client_t* client) = 0;
    virtual aud_error_t conmon_client_register_monitoring_messages(
        conmon_client_t* client, conmon_client_response_fn fn, dante_request_id_t* id,
        uint16_t channelType, uint16_t direction, conmon_client_monitoring_fn messages) = 0;
    virtual aud_error_t conmon_client_subscribe_global(conmon_client_t* client,
                                                       conmon_client_response_fn fn,
                                                       dante_request_id_t* id, uint16_t type) = 0;
    // Null when the kit knows no name for the instance.
    virtual const char*
    conmon_client_device_name_for_instance_id(conmon_client_t* client,
                                              const conmon_instance_id_t* id) = 0;
    virtual const conmon_instance_id_t* conmon_message_head_get_instance_id(const uint8_t* head,
                                                                            size_t size) = 0;
    virtual uint16_t conmon_message_head_get_body_size(const uint8_t* head, size_t size) = 0;
    virtual aud_error_t
    conmon_client_send_control_message(conmon_client_t* client, conmon_client_response_fn fn,
                                       dante_request_id_t* id, const char* deviceName,
                                       uint16_t messageClass, const dante_id64_t* vendor,
                                       const uint8_t* body, uint16_t size, aud_utime_t timeout) = 0;

    // ---- the local configuration service
    virtual cmm_client_t* cmm_client_new_dapi(dapi_t* dapi) = 0;
    virtual aud_error_t cmm_client_set_server_port(cmm_client_t* client, uint16_t port) = 0;
    virtual aud_error_t cmm_client_init(cmm_client_t* client, const char* name) = 0;
    virtual void cmm_client_set_context(cmm_client_t* client, void* context) = 0;
    virtual void* cmm_client_get_context(cmm_client_t* client) = 0;
    virtual void cmm_client_set_event_cb(cmm_client_t* client, cmm_client_event_fn fn) = 0;
    virtual aud_error_t cmm_client_connect(cmm_client_t* client) = 0;
    // 2 once connected.
    virtual int cmm_client_get_connection_state(cmm_client_t* client) = 0;
    virtual const cmm_options_t* cmm_client_get_system_options(cmm_client_t* client) = 0;
    virtual const cmm_state_t* cmm_client_get_system_state(cmm_client_t* client) = 0;
    virtual const cmm_system_info_t* cmm_client_get_system_info(cmm_client_t* client) = 0;
    virtual bool cmm_client_has_active_request(cmm_client_t* client) = 0;
    virtual cmm_config_t* cmm_client_get_temp_config(cmm_client_t* client) = 0;
    virtual aud_error_t
    cmm_client_set_system_config(cmm_client_t* client,
                                 const cmm_system_config_request_t* request) = 0;
    virtual unsigned cmm_info_max_dante_networks(const cmm_system_info_t* info) = 0;
    virtual unsigned cmm_options_num_interfaces(const cmm_options_t* options) = 0;
    virtual const cmm_interface_t* cmm_options_interface_at_index(const cmm_options_t* options,
                                                                  unsigned index) = 0;
    virtual const cmm_interface_t* cmm_options_interface_with_name(const cmm_options_t* options,
                                                                   const char16_t* name) = 0;
    virtual const cmm_config_t* cmm_state_get_current_config(const cmm_state_t* state) = 0;
    // Null when no configuration waits to be applied.
    virtual const cmm_config_t* cmm_state_get_pending_config(const cmm_state_t* state) = 0;
    virtual void cmm_config_reset(cmm_config_t* config) = 0;
    virtual aud_error_t cmm_config_add_interface(cmm_config_t* config, const uint8_t* mac) = 0;
    virtual aud_error_t cmm_config_add_null_interface(cmm_config_t* config) = 0;
    virtual unsigned cmm_config_num_interfaces(const cmm_config_t* config) = 0;
    virtual const cmm_interface_t* cmm_config_interface_at_index(const cmm_config_t* config,
                                                                 unsigned index) = 0;
    virtual bool cmm_interface_is_configured(const cmm_interface_t* iface) = 0;
    // UTF-16, NUL-terminated; never null.
    virtual const char16_t* cmm_interface_get_name(const cmm_interface_t* iface) = 0;
    virtual const uint8_t* cmm_interface_get_mac_address(const cmm_interface_t* iface) = 0;

    // ---- errors
    virtual aud_errno_t aud_system_error_get_last() = 0;
    virtual aud_error_t aud_error_from_system_error(aud_errno_t error) = 0;
    virtual const char* aud_error_get_name(aud_error_t error) = 0;
    virtual const char* aud_error_message(aud_error_t error) = 0;
};
