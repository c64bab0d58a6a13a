/*
 * Answers the whole kit interface as a system in which nothing exists: getters of handles give
 * null, counts and states are 0, predicates are false, and setters, stops and releases do nothing.
 * The answers fit together, so a loop over a count of 0 asks for no element, and a null handle
 * taken from one call can be passed to the next. The class keeps no data, so no call depends on an
 * earlier one. A few helpers still do real work because they need no API: the default browse
 * config, the hex text of an id and the errno access.
 */
#pragma once
// The kit of a process without the vendor's Dante API: dapi_new fails, so the
// Dante client runs disabled ("dante" shows its properties and commands and no
// devices). Every other call fails or answers nothing; none is reached once
// dapi_new has failed.

#include "service/dante/kit/Dante_Kit.h"

// Apart from the constant below there is no state, so a call gives the same answer at any time and
// on any thread; errno, which aud_system_error_get_last reads, belongs to the calling thread.
// Parameters stay unnamed where a body ignores them, and override makes the compiler reject a
// signature that drifts from Dante_Kit.
class Dante_KitAbsent final : public Dante_Kit {
public:
    // The result of every failing call.
    static constexpr aud_error_t kNotAvailable = 1;

    // Lets a caller recognise this kit without first making a call that fails.
    [[nodiscard]] bool IsAbsent() const override { return true; }
    aud_error_t dapi_new(dapi_t** dapi) override;
    // The three getters ignore the instance they are given. Null matches what dapi_new leaves in
    // its out pointer, so a caller that goes on regardless still ends up with no environment,
    // runtime or handler.
    dante_env_t* dapi_get_env(dapi_t*) override { return nullptr; }
    dante_runtime_t* dapi_get_runtime(dapi_t*) override { return nullptr; }
    dante_domain_handler_t* dapi_get_domain_handler(dapi_t*) override { return nullptr; }

    // Neither the socket set nor the timeout is written, so after this result both still hold what
    // the caller put there and must not be taken for an answer.
    aud_error_t dante_runtime_get_sockets_and_timeout(dante_runtime_t*, dante_sockets_t*,
                                                      aud_utime_t*) override
    {
        return kNotAvailable;
    }
    // Processing runs no callback, as the setters in this class drop the functions they are given.
    aud_error_t dante_runtime_process_with_sockets(dante_runtime_t*, dante_sockets_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dante_runtime_process(dante_runtime_t*) override { return kNotAvailable; }
    // 0 means that a descriptor set fetched earlier still holds, so a loop that polls this is not
    // sent back to fetch again.
    int dante_runtime_sockets_have_changed(dante_runtime_t*) override { return 0; }
    // The failure tells the caller that the function and its context were not kept: it will not be
    // called, and there is nothing to withdraw later.
    aud_error_t dante_runtime_set_async_change_event(dante_runtime_t*,
                                                     dante_runtime_async_change_fn, void*) override
    {
        return kNotAvailable;
    }

    aud_error_t dr_devices_new_dapi(dapi_t*, dr_devices_t** devices) override;
    // The context is dropped, so the getter below answers null and not the value set here. Code
    // that finds its owner through the context has to test for null.
    void dr_devices_set_context(dr_devices_t*, void*) override {}
    void* dr_devices_get_context(dr_devices_t*) override { return nullptr; }
    aud_error_t dr_devices_set_request_limit(dr_devices_t*, unsigned) override
    {
        return kNotAvailable;
    }
    // Stays at 0 because the setter above refuses the limit; a caller that compares the read-back
    // with a limit above 0 sees that it was not taken.
    unsigned dr_devices_get_request_limit(dr_devices_t*) override { return 0; }
    // Requests fail when they are issued, so none is ever waiting, and a caller that waits for the
    // number to reach 0 is done at once.
    unsigned dr_devices_num_requests_pending(dr_devices_t*) override { return 0; }

    aud_error_t db_browse_new(dante_env_t*, unsigned, db_browse_t** browse) override;
    void db_browse_set_context(db_browse_t*, void*) override {}

    conmon_client_config_t* conmon_client_config_new(const char*) override { return nullptr; }
    // Pairs with conmon_client_config_new, which hands out null here, so there is nothing to free.
    void conmon_client_config_delete(conmon_client_config_t*) override {}
    aud_error_t conmon_client_new_dapi(dapi_t*, const conmon_client_config_t*,
                                       conmon_client_t** client) override;
    aud_error_t conmon_client_set_request_limit(conmon_client_t*, unsigned) override
    {
        return kNotAvailable;
    }
    void conmon_client_set_context(conmon_client_t*, void*) override {}
    unsigned conmon_client_requests_pending(conmon_client_t*) override { return 0; }

    // This call has no result code: the null handle itself is the failure. The cmm_client calls
    // below accept that null and answer with a failure, 0, false or null.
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
    // The simulated kit uses the same 0 for a client whose connection has not been answered yet,
    // so the absent service looks like one that is still out of reach.
    int cmm_client_get_connection_state(cmm_client_t*) override { return 0; }
    // Options, state and info are null in the simulated kit too until its service has answered, so
    // callers need the null check with either kit.
    const cmm_options_t* cmm_client_get_system_options(cmm_client_t*) override { return nullptr; }
    const cmm_state_t* cmm_client_get_system_state(cmm_client_t*) override { return nullptr; }
    const cmm_system_info_t* cmm_client_get_system_info(cmm_client_t*) override { return nullptr; }
    // cmm_client_set_system_config fails without starting a request, so there is none to wait for.
    bool cmm_client_has_active_request(cmm_client_t*) override { return false; }
    // Null rather than an empty config. cmm_config_reset ignores it, and the two calls that add an
    // interface fail, so building a request stops there.
    cmm_config_t* cmm_client_get_temp_config(cmm_client_t*) override { return nullptr; }
    aud_error_t cmm_client_set_system_config(cmm_client_t*,
                                             const cmm_system_config_request_t*) override
    {
        return kNotAvailable;
    }
    unsigned cmm_info_max_dante_networks(const cmm_system_info_t*) override { return 0; }
    unsigned cmm_options_num_interfaces(const cmm_options_t*) override { return 0; }
    // With a count of 0 every index is out of range, which null expresses. The lookup by name
    // below answers in the same way.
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
    // Null is also the simulated kit's answer when no change is waiting to take effect.
    const cmm_config_t* cmm_state_get_pending_config(const cmm_state_t*) override
    {
        return nullptr;
    }
    void cmm_config_reset(cmm_config_t*) override {}
    // The address is not read, so its pointer may be null and its length does not matter here.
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
    // An empty text rather than null, so the name can be compared or copied without a check. The
    // literal has static storage and stays valid. The address below differs: it is null and must
    // be checked before its bytes are read.
    const char16_t* cmm_interface_get_name(const cmm_interface_t*) override { return u""; }
    const uint8_t* cmm_interface_get_mac_address(const cmm_interface_t*) override
    {
        return nullptr;
    }

    void db_browse_set_node_changed_callback(db_browse_t*, db_browse_node_changed_fn) override {}
    void db_browse_set_network_changed_callback(db_browse_t*, db_browse_network_changed_fn) override
    {
    }
    void* db_browse_get_context(db_browse_t*) override { return nullptr; }
    // Fills the config with the same values as the simulated kit, so code that prepares a browse
    // config works with readable fields whichever kit is in use. The failure comes one step later,
    // from db_browse_start_config.
    void db_browse_config_init_defaults(db_browse_config_t* config) override
    {
        if (config)
            *config = {0, {0, 0}, -1};
    }
    aud_error_t db_browse_start_config(db_browse_t*, const db_browse_config_t*) override
    {
        return kNotAvailable;
    }
    // May be called after a start that failed, as there is no browsing to end.
    void db_browse_stop(db_browse_t*) override {}
    aud_error_t db_browse_rediscover(db_browse_t*, int) override { return kNotAvailable; }
    // Null because browsing cannot start. The count below accepts that null and gives 0, so a walk
    // over the network's devices ends before its first step.
    const db_browse_network_t* db_browse_get_network(db_browse_t*) override { return nullptr; }
    unsigned db_browse_network_get_num_devices(const db_browse_network_t*) override { return 0; }
    db_browse_device_t* db_browse_network_device_at_index(const db_browse_network_t*,
                                                          unsigned) override
    {
        return nullptr;
    }
    // Empty here, while the simulated kit answers null for a null device; a caller that serves
    // both kits has to allow for either.
    const char* db_browse_device_get_name(const db_browse_device_t*) override { return ""; }
    const char* db_browse_device_get_router_info(const db_browse_device_t*) override { return ""; }
    // Null says that the device has no such id, which the simulated kit also answers for a record
    // without one. The manufacturer and model ids below follow the same rule.
    const conmon_instance_id_t* db_browse_device_get_instance_id(const db_browse_device_t*) override
    {
        return nullptr;
    }
    const dante_id64_t* db_browse_device_get_manufacturer_id(const db_browse_device_t*) override
    {
        return nullptr;
    }
    const dante_id64_t* db_browse_device_get_model_id(const db_browse_device_t*) override
    {
        return nullptr;
    }
    uint16_t db_browse_device_get_safe_mode_version(const db_browse_device_t*) override
    {
        return 0;
    }
    aud_error_t db_browse_device_reconfirm(db_browse_device_t*, unsigned, unsigned) override
    {
        return kNotAvailable;
    }
    // The array is left alone, so the index fields keep what the caller stored in them and mean
    // nothing after this result.
    aud_error_t aud_interface_get_identifiers(dante_env_t*, aud_interface_identifier_t*,
                                              unsigned) override
    {
        return kNotAvailable;
    }
    char* conmon_instance_id_to_string(const conmon_instance_id_t*, char* buffer,
                                       size_t size) override;
    // Works without the API, as it forwards to the shared Dante_Kit::Id64ToHex. The buffer has to
    // be large enough for that text; the simulated kit passes one of 17 characters.
    char* dante_id64_to_hex_string(const dante_id64_t* id, char* buffer) override;
    // Clears the out pointer as the creating calls in the source file do, so a later
    // dr_device_open_config_free receives null and not a leftover value.
    aud_error_t dr_device_open_config_new(const char*, dr_device_open_config_t** config) override
    {
        if (config)
            *config = nullptr;
        return kNotAvailable;
    }
    aud_error_t dr_device_open_with_config(dr_devices_t*, dr_device_open_config_t*,
                                           dr_device_t** device) override
    {
        if (device)
            *device = nullptr;
        return kNotAvailable;
    }
    // No config is allocated by this kit, so there is none to release.
    void dr_device_open_config_free(dr_device_open_config_t*) override {}
    void dr_device_set_context(dr_device_t*, void*) override {}
    void* dr_device_get_context(dr_device_t*) override { return nullptr; }
    void dr_device_set_media_changed_callback(dr_device_t*, dr_device_media_changed_fn) override {}
    dr_media_device_t* dr_media_device_for_media_type(dr_device_t*, int) override
    {
        return nullptr;
    }
    void dr_media_device_mark_all_components_stale(dr_media_device_t*) override {}
    // 0 goes with the text UNKNOWN, both in the conversion below and in the simulated kit's table
    // of states.
    int dr_device_get_state(dr_device_t*) override { return 0; }
    // The value is not looked at: each state reads as UNKNOWN here, and each change index and
    // component as a question mark. The literals keep the pointers valid for good.
    const char* dr_device_state_to_string(int) override { return "UNKNOWN"; }
    const char* dr_device_change_index_to_string(int) override { return "?"; }
    const char* dr_device_component_to_string(int) override { return "?"; }
    // The count is not written, so the caller must not use its variable after the failure unless
    // it was set beforehand. The same holds for the receive channels below.
    aud_error_t dr_device_get_media_txchannels(dr_device_t*, int, uint16_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dr_device_get_media_rxchannels(dr_device_t*, int, uint16_t*) override
    {
        return kNotAvailable;
    }
    // Nothing counts as stale, so a caller that refreshes stale components has no reason to issue
    // a request.
    bool dr_device_is_component_stale(dr_device_t*, int) override { return false; }
    // On this result no request id is written and the response function will not run, so the
    // caller must not wait for an answer. The query, ping and performance calls below behave the
    // same way.
    aud_error_t dr_device_update_component(dr_device_t*, dr_device_response_fn, dante_request_id_t*,
                                           int) override
    {
        return kNotAvailable;
    }
    aud_error_t dr_device_query_capabilities(dr_device_t*, dr_device_response_fn,
                                             dante_request_id_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dr_device_ping(dr_device_t*, dr_device_response_fn, dante_request_id_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dr_device_set_unicast_performance_us(dr_device_t*, uint32_t, uint16_t,
                                                     dr_device_response_fn,
                                                     dante_request_id_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t dr_device_cancel_request(dr_device_t*, dante_request_id_t) override
    {
        return kNotAvailable;
    }
    // The count is set to 0 although the call fails, so a loop bounded by it reads nothing from
    // the address array, which is left unwritten.
    aud_error_t dr_device_get_addresses(dr_device_t*, unsigned, dr_address_t*,
                                        unsigned* count) override
    {
        if (count)
            *count = 0;
        return kNotAvailable;
    }
    aud_error_t dr_device_get_rx_latency_us(dr_device_t*, uint32_t*) override
    {
        return kNotAvailable;
    }
    void dr_device_close(dr_device_t*) override {}

    uint16_t conmon_message_head_get_message_class(const uint8_t*, size_t) override { return 0; }
    const dante_id64_t* conmon_message_head_get_vendor_id(const uint8_t*, size_t) override
    {
        return nullptr;
    }
    uint16_t conmon_audinate_message_get_type(const uint8_t*, size_t) override { return 0; }
    // False means that none of the output fields was written. This holds for each of the message
    // readers below that return a bool.
    bool conmon_audinate_manf_versions_status_get_firmware_version_build(const uint8_t*, size_t,
                                                                         uint8_t*, uint8_t*,
                                                                         uint16_t*,
                                                                         uint32_t*) override
    {
        return false;
    }
    bool conmon_audinate_manf_versions_status_get_manufacturer_name(const uint8_t*, size_t, char*,
                                                                    size_t) override
    {
        return false;
    }
    bool conmon_audinate_manf_versions_status_get_model_name(const uint8_t*, size_t, char*,
                                                             size_t) override
    {
        return false;
    }
    bool conmon_audinate_get_lock_status(const uint8_t*, size_t, uint8_t*) override
    {
        return false;
    }
    bool conmon_audinate_interface_status_get_flags(const uint8_t*, size_t, uint16_t*) override
    {
        return false;
    }
    // 0 keeps a caller from asking for entries; the entry getter below would answer null, and the
    // field getters accept that null and give 0 or null.
    unsigned conmon_audinate_interface_status_num_interfaces(const uint8_t*, size_t) override
    {
        return 0;
    }
    const conmon_audinate_interface_t*
    conmon_audinate_interface_status_interface_at_index(const uint8_t*, size_t, unsigned) override
    {
        return nullptr;
    }
    uint16_t conmon_audinate_interface_get_flags(const conmon_audinate_interface_t*) override
    {
        return 0;
    }
    uint32_t conmon_audinate_interface_get_ip_address(const conmon_audinate_interface_t*) override
    {
        return 0;
    }
    const uint8_t*
    conmon_audinate_interface_get_mac_address(const conmon_audinate_interface_t*) override
    {
        return nullptr;
    }
    const conmon_audinate_clock_port_t*
    conmon_audinate_port_status_ext2_get_port_at_index(const uint8_t*, size_t, unsigned) override
    {
        return nullptr;
    }
    uint8_t conmon_audinate_clocking_status_get_port_ptp_version(
        const conmon_audinate_clock_port_t*) override
    {
        return 0;
    }
    uint8_t
    conmon_audinate_clocking_status_get_port_state(const conmon_audinate_clock_port_t*) override
    {
        return 0;
    }
    uint8_t conmon_audinate_clocking_status_get_port_network_index(
        const conmon_audinate_clock_port_t*) override
    {
        return 0;
    }
    bool conmon_audinate_srate_get_current(const uint8_t*, size_t, uint32_t*) override
    {
        return false;
    }
    unsigned conmon_audinate_srate_get_available_count(const uint8_t*, size_t) override
    {
        return 0;
    }
    bool conmon_audinate_srate_get_available(const uint8_t*, size_t, unsigned, uint32_t*) override
    {
        return false;
    }
    bool
    conmon_audinate_upgrade_status_get_upgrade_status(const uint8_t*, size_t,
                                                      conmon_audinate_upgrade_status_t*) override
    {
        return false;
    }
    // Empty rather than null, so the text can go into a message without a check.
    const char* conmon_audinate_upgrade_state_to_string(uint16_t) override { return ""; }
    const char* conmon_audinate_upgrade_error_to_string(uint16_t) override { return ""; }
    unsigned conmon_audinate_id_set_num_elements(const uint8_t*, size_t) override { return 0; }
    bool conmon_audinate_id_set_element_at_index(const uint8_t*, size_t, unsigned,
                                                 uint8_t*) override
    {
        return false;
    }

    void* conmon_client_get_context(conmon_client_t*) override { return nullptr; }
    // The function is dropped, as in the other change setters below, so the caller hears of no
    // change and has to take the fixed answers of the getters as final.
    void conmon_client_set_connection_state_changed_callback(conmon_client_t*,
                                                             conmon_client_state_fn) override
    {
    }
    void conmon_client_set_networks_changed_callback(conmon_client_t*,
                                                     conmon_client_state_fn) override
    {
    }
    void conmon_client_set_dante_device_name_changed_callback(conmon_client_t*,
                                                              conmon_client_state_fn) override
    {
    }
    void conmon_client_set_dns_domain_name_changed_callback(conmon_client_t*,
                                                            conmon_client_state_fn) override
    {
    }
    void conmon_client_set_subscriptions_changed_callback(
        conmon_client_t*, conmon_client_subscriptions_changed_fn) override
    {
    }
    const conmon_networks_t* conmon_client_get_networks(conmon_client_t*) override
    {
        return nullptr;
    }
    void conmon_client_set_event_callback(conmon_client_t*, conmon_client_event_cb) override {}
    aud_error_t conmon_client_auto_connect(conmon_client_t*) override { return kNotAvailable; }
    unsigned conmon_client_request_limit(conmon_client_t*) override { return 0; }
    // The state stays 0 and both ready flags false, because conmon_client_auto_connect above fails
    // and no event can change them.
    int conmon_client_state(conmon_client_t*) override { return 0; }
    bool conmon_client_is_local_ready(conmon_client_t*) override { return false; }
    bool conmon_client_is_remote_ready(conmon_client_t*) override { return false; }
    const char* conmon_client_get_dante_device_name(conmon_client_t*) override { return ""; }
    const char* conmon_client_get_dns_domain_name(conmon_client_t*) override { return ""; }
    const char* conmon_client_get_domain_uuid_text(conmon_client_t*) override { return ""; }
    // Neither function is kept and no id is written: there will be no answer and no monitoring
    // message.
    aud_error_t conmon_client_register_monitoring_messages(conmon_client_t*,
                                                           conmon_client_response_fn,
                                                           dante_request_id_t*, uint16_t, uint16_t,
                                                           conmon_client_monitoring_fn) override
    {
        return kNotAvailable;
    }
    aud_error_t conmon_client_subscribe_global(conmon_client_t*, conmon_client_response_fn,
                                               dante_request_id_t*, uint16_t) override
    {
        return kNotAvailable;
    }
    // Null stands for an unknown id, as it does in the simulated kit for an instance without a
    // name.
    const char* conmon_client_device_name_for_instance_id(conmon_client_t*,
                                                          const conmon_instance_id_t*) override
    {
        return nullptr;
    }
    const conmon_instance_id_t* conmon_message_head_get_instance_id(const uint8_t*, size_t) override
    {
        return nullptr;
    }
    uint16_t conmon_message_head_get_body_size(const uint8_t*, size_t) override { return 0; }
    // The body is not read or sent, so its buffer stays entirely the caller's.
    aud_error_t conmon_client_send_control_message(conmon_client_t*, conmon_client_response_fn,
                                                   dante_request_id_t*, const char*, uint16_t,
                                                   const dante_id64_t*, const uint8_t*, uint16_t,
                                                   aud_utime_t) override
    {
        return kNotAvailable;
    }

    bool dr_device_is_media_type_supported(dr_device_t*, int) override { return false; }
    bool dr_media_device_is_component_stale(dr_media_device_t*, int) override { return false; }
    void dr_device_mark_component_stale(dr_device_t*, int) override {}
    unsigned dr_device_num_txchannels(dr_device_t*) override { return 0; }
    unsigned dr_device_num_rxchannels(dr_device_t*) override { return 0; }
    dr_txchannel_t* dr_device_txchannel_at_index(dr_device_t*, unsigned) override
    {
        return nullptr;
    }
    dr_rxchannel_t* dr_device_rxchannel_at_index(dr_device_t*, unsigned) override
    {
        return nullptr;
    }
    void dr_txchannel_mark_stale(dr_txchannel_t*) override {}
    void dr_rxchannel_mark_stale(dr_rxchannel_t*) override {}
    bool dr_txchannel_is_stale(dr_txchannel_t*) override { return false; }
    bool dr_rxchannel_is_stale(dr_rxchannel_t*) override { return false; }
    const char* dr_txchannel_get_name(dr_txchannel_t*) override { return ""; }
    const char* dr_rxchannel_get_name(dr_rxchannel_t*) override { return ""; }
    // Null, unlike the empty channel name above, because null is how the simulated kit reports a
    // channel without a subscription.
    const char* dr_rxchannel_get_subscription_device(dr_rxchannel_t*) override { return nullptr; }
    const char* dr_rxchannel_get_subscription_channel(dr_rxchannel_t*) override { return nullptr; }
    int dr_rxchannel_get_status(dr_rxchannel_t*) override { return 0; }
    // Fits dr_rxchannel_get_status, which gives 0; the simulated kit names that value NONE as
    // well.
    const char* dante_rxstatus_to_string(int) override { return "NONE"; }
    aud_error_t dr_rxchannel_subscribe(dr_rxchannel_t*, dr_device_response_fn, dante_request_id_t*,
                                       const char*, const char*) override
    {
        return kNotAvailable;
    }
    unsigned dr_device_num_txflows(dr_device_t*) override { return 0; }
    unsigned dr_device_num_rxflows(dr_device_t*) override { return 0; }
    // Nulls the caller's pointer before failing, so handing that pointer to the release call below
    // is harmless.
    aud_error_t dr_device_txflow_at_index(dr_device_t*, unsigned, dr_txflow_t** flow) override
    {
        if (flow)
            *flow = nullptr;
        return kNotAvailable;
    }
    aud_error_t dr_device_rxflow_at_index(dr_device_t*, unsigned, dr_rxflow_t** flow) override
    {
        if (flow)
            *flow = nullptr;
        return kNotAvailable;
    }
    // The name pointer is not written. The other flow readers below leave their outputs alone too,
    // so each result must be checked before an output is used.
    aud_error_t dr_txflow_get_name(dr_txflow_t*, const char**) override { return kNotAvailable; }
    aud_error_t dr_txflow_get_destination(dr_txflow_t*, const char**, const char**) override
    {
        return kNotAvailable;
    }
    aud_error_t dr_txflow_num_slots(dr_txflow_t*, uint16_t*) override { return kNotAvailable; }
    aud_error_t dr_txflow_channel_at_slot(dr_txflow_t*, unsigned, dr_txchannel_t**) override
    {
        return kNotAvailable;
    }
    void dr_txflow_release(dr_txflow_t**) override {}
    void dr_rxflow_release(dr_rxflow_t**) override {}

    bool conmon_audinate_gpio_status_state_get_at_index(const uint8_t*, size_t, unsigned,
                                                        conmon_audinate_gpio_state_t*) override
    {
        return false;
    }
    uint32_t conmon_audinate_message_get_congestion_delay(const uint8_t*, size_t) override
    {
        return 0;
    }
    // Without the kit no body is built: every size is 0.
    void conmon_audinate_init_query_message(conmon_audinate_message_t*, uint16_t, uint32_t) override
    {
    }
    uint16_t conmon_audinate_query_message_get_size(const conmon_audinate_message_t*) override
    {
        return 0;
    }
    void conmon_audinate_init_gpio_control(conmon_audinate_message_t*, uint32_t, uint16_t,
                                           uint16_t) override
    {
    }
    uint16_t conmon_audinate_gpio_control_get_fields(const conmon_audinate_message_t*) override
    {
        return 0;
    }
    uint16_t conmon_audinate_gpio_control_get_state_num(const conmon_audinate_message_t*) override
    {
        return 0;
    }
    void conmon_audinate_gpio_control_state_set_at_index(conmon_audinate_message_t*, unsigned,
                                                         uint32_t, uint32_t) override
    {
    }
    uint16_t conmon_audinate_gpio_control_get_size(const conmon_audinate_message_t*) override
    {
        return 0;
    }
    void conmon_audinate_init_sys_reset_control(conmon_audinate_message_t*, uint32_t) override {}
    void conmon_audinate_sys_reset_control_set_mode(conmon_audinate_message_t*, uint16_t) override
    {
    }
    uint16_t conmon_audinate_sys_reset_control_get_size(const conmon_audinate_message_t*) override
    {
        return 0;
    }
    void conmon_audinate_init_srate_control(conmon_audinate_message_t*, uint32_t) override {}
    void conmon_audinate_srate_control_set_rate(conmon_audinate_message_t*, uint32_t) override {}
    uint16_t conmon_audinate_srate_control_get_size(const conmon_audinate_message_t*) override
    {
        return 0;
    }
    // The size info is not written either, so a caller must not send a body with the size it finds
    // there.
    aud_error_t conmon_audinate_init_upgrade_control_v3(conmon_audinate_message_t*,
                                                        conmon_message_size_info_t*,
                                                        uint32_t) override
    {
        return kNotAvailable;
    }
    aud_error_t conmon_audinate_upgrade_control_set_source_file(
        conmon_audinate_message_t*, conmon_message_size_info_t*,
        const conmon_audinate_upgrade_source_file_t*) override
    {
        return kNotAvailable;
    }
    aud_error_t conmon_audinate_upgrade_control_set_override(conmon_audinate_message_t*,
                                                             conmon_message_size_info_t*,
                                                             const dante_id64_t*,
                                                             const dante_id64_t*) override
    {
        return kNotAvailable;
    }

    aud_errno_t aud_system_error_get_last() override;
    // Passes the errno value through unchanged, as the simulated kit does. The two text functions
    // below then give one shared text for whatever is not AUD_SUCCESS.
    aud_error_t aud_error_from_system_error(aud_errno_t error) override { return error; }
    const char* aud_error_get_name(aud_error_t error) override;
    const char* aud_error_message(aud_error_t error) override;
};
