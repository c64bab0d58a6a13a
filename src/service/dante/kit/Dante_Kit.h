#pragma once
// The Dante API kit as the Dante client sees it: the kit calls it makes,
// under the kit's own names, on opaque handles, with int results (0 for
// success) and context pointers that callbacks read back. An implementation
// fires every callback from inside a processing pass of its runtime
// (dante_runtime_process, dante_runtime_process_with_sockets), except the
// asynchronous change event, which it may fire from any thread.
//
// One kit serves the process: the composition root installs it before the
// Dante service starts (Install), and every call goes through Get(). Without
// an installed kit, Get() answers the absent kit, whose dapi_new fails: the
// Dante client then runs disabled.
//
// Wide texts (interface names of the configuration service) are UTF-16.

#include <sys/select.h>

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

// The six bytes of an interface's MAC address.
constexpr int CMM_MAC_ADDRESS_LENGTH = 6;

class Dante_Kit {
public:
    virtual ~Dante_Kit() = default;

    // The installed kit, or the absent one.
    static Dante_Kit& Get();
    // Makes kit the process's kit (null: back to the absent kit). Called by
    // the composition root (and by tests) while no Dante service runs.
    static void Install(std::shared_ptr<Dante_Kit> kit);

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

    // ---- control and monitoring
    virtual conmon_client_config_t* conmon_client_config_new(const char* name) = 0;
    virtual void conmon_client_config_delete(conmon_client_config_t* config) = 0;
    virtual aud_error_t conmon_client_new_dapi(dapi_t* dapi, const conmon_client_config_t* config,
                                               conmon_client_t** client) = 0;
    virtual aud_error_t conmon_client_set_request_limit(conmon_client_t* client,
                                                        unsigned limit) = 0;
    virtual void conmon_client_set_context(conmon_client_t* client, void* context) = 0;
    virtual unsigned conmon_client_requests_pending(conmon_client_t* client) = 0;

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
