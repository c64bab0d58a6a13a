#pragma once
// The kit of a process without the vendor's Dante API: dapi_new fails, so the
// Dante client runs disabled ("dante" shows its properties and commands and no
// devices). Every other call fails or answers nothing; none is reached once
// dapi_new has failed.

#include "service/dante/kit/Dante_Kit.h"

class Dante_KitAbsent final : public Dante_Kit {
public:
    // The result of every failing call.
    static constexpr aud_error_t kNotAvailable = 1;

    aud_error_t dapi_new(dapi_t** dapi) override;
    dante_env_t* dapi_get_env(dapi_t*) override { return nullptr; }
    dante_runtime_t* dapi_get_runtime(dapi_t*) override { return nullptr; }
    dante_domain_handler_t* dapi_get_domain_handler(dapi_t*) override { return nullptr; }

    aud_error_t dante_runtime_get_sockets_and_timeout(dante_runtime_t*, dante_sockets_t*,
                                                      aud_utime_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dante_runtime_process_with_sockets(dante_runtime_t*, dante_sockets_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dante_runtime_process(dante_runtime_t*) override { return kNotAvailable; }
    int dante_runtime_sockets_have_changed(dante_runtime_t*) override { return 0; }
    aud_error_t dante_runtime_set_async_change_event(dante_runtime_t*,
                                                     dante_runtime_async_change_fn, void*) override
    {
        return kNotAvailable;
    }

    aud_error_t dr_devices_new_dapi(dapi_t*, dr_devices_t** devices) override;
    void dr_devices_set_context(dr_devices_t*, void*) override {}
    void* dr_devices_get_context(dr_devices_t*) override { return nullptr; }
    aud_error_t dr_devices_set_request_limit(dr_devices_t*, unsigned) override
    {
        return kNotAvailable;
    }
    unsigned dr_devices_get_request_limit(dr_devices_t*) override { return 0; }
    unsigned dr_devices_num_requests_pending(dr_devices_t*) override { return 0; }

    aud_error_t db_browse_new(dante_env_t*, unsigned, db_browse_t** browse) override;
    void db_browse_set_context(db_browse_t*, void*) override {}

    conmon_client_config_t* conmon_client_config_new(const char*) override { return nullptr; }
    void conmon_client_config_delete(conmon_client_config_t*) override {}
    aud_error_t conmon_client_new_dapi(dapi_t*, const conmon_client_config_t*,
                                       conmon_client_t** client) override;
    aud_error_t conmon_client_set_request_limit(conmon_client_t*, unsigned) override
    {
        return kNotAvailable;
    }
    void conmon_client_set_context(conmon_client_t*, void*) override {}
    unsigned conmon_client_requests_pending(conmon_client_t*) override { return 0; }

    cmm_client_t* cmm_client_new_dapi(dapi_t*) override { return nullptr; }
    aud_error_t cmm_client_set_server_port(cmm_client_t*, uint16_t) override
    {
        return kNotAvailable;
    }
    aud_error_t cmm_client_init(cmm_client_t*, const char*) override { return kNotAvailable; }
    void cmm_client_set_context(cmm_client_t*, void*) override {}
    void* cmm_client_get_context(cmm_client_t*) override { return nullptr; }
    void cmm_client_set_event_cb(cmm_client_t*, cmm_client_event_fn) override {}
    aud_error_t cmm_client_connect(cmm_client_t*) override { return kNotAvailable; }
    int cmm_client_get_connection_state(cmm_client_t*) override { return 0; }
    const cmm_options_t* cmm_client_get_system_options(cmm_client_t*) override { return nullptr; }
    const cmm_state_t* cmm_client_get_system_state(cmm_client_t*) override { return nullptr; }
    const cmm_system_info_t* cmm_client_get_system_info(cmm_client_t*) override { return nullptr; }
    bool cmm_client_has_active_request(cmm_client_t*) override { return false; }
    cmm_config_t* cmm_client_get_temp_config(cmm_client_t*) override { return nullptr; }
    aud_error_t cmm_client_set_system_config(cmm_client_t*,
                                             const cmm_system_config_request_t*) override
    {
        return kNotAvailable;
    }
    unsigned cmm_info_max_dante_networks(const cmm_system_info_t*) override { return 0; }
    unsigned cmm_options_num_interfaces(const cmm_options_t*) override { return 0; }
    const cmm_interface_t* cmm_options_interface_at_index(const cmm_options_t*, unsigned) override
    {
        return nullptr;
    }
    const cmm_interface_t* cmm_options_interface_with_name(const cmm_options_t*,
                                                           const char16_t*) override
    {
        return nullptr;
    }
    const cmm_config_t* cmm_state_get_current_config(const cmm_state_t*) override
    {
        return nullptr;
    }
    const cmm_config_t* cmm_state_get_pending_config(const cmm_state_t*) override
    {
        return nullptr;
    }
    void cmm_config_reset(cmm_config_t*) override {}
    aud_error_t cmm_config_add_interface(cmm_config_t*, const uint8_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t cmm_config_add_null_interface(cmm_config_t*) override { return kNotAvailable; }
    unsigned cmm_config_num_interfaces(const cmm_config_t*) override { return 0; }
    const cmm_interface_t* cmm_config_interface_at_index(const cmm_config_t*, unsigned) override
    {
        return nullptr;
    }
    bool cmm_interface_is_configured(const cmm_interface_t*) override { return false; }
    const char16_t* cmm_interface_get_name(const cmm_interface_t*) override { return u""; }
    const uint8_t* cmm_interface_get_mac_address(const cmm_interface_t*) override
    {
        return nullptr;
    }

    aud_errno_t aud_system_error_get_last() override;
    aud_error_t aud_error_from_system_error(aud_errno_t error) override { return error; }
    const char* aud_error_get_name(aud_error_t error) override;
    const char* aud_error_message(aud_error_t error) override;
};
