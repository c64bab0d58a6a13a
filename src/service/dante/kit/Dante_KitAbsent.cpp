/*
 * Holds the calls of the absent kit that are defined outside the class: those that would create an
 * object null the caller's pointer and return kNotAvailable, and the text helpers still give
 * readable answers.
 */
#include "service/dante/kit/Dante_KitAbsent.h"

#include <cerrno>
#include <cstring>

aud_error_t Dante_KitAbsent::dapi_new(dapi_t** dapi)
{
    // A null out pointer is tolerated; otherwise it is cleared, so no stale handle outlives the
    // failure.
    if (dapi)
        *dapi = nullptr;
    return kNotAvailable;
}

aud_error_t Dante_KitAbsent::dr_devices_new_dapi(dapi_t*, dr_devices_t** devices)
{
    if (devices)
        *devices = nullptr;
    return kNotAvailable;
}

aud_error_t Dante_KitAbsent::db_browse_new(dante_env_t*, unsigned, db_browse_t** browse)
{
    if (browse)
        *browse = nullptr;
    return kNotAvailable;
}

aud_error_t Dante_KitAbsent::conmon_client_new_dapi(dapi_t*, const conmon_client_config_t*,
                                                    conmon_client_t** client)
{
    if (client)
        *client = nullptr;
    return kNotAvailable;
}

aud_errno_t Dante_KitAbsent::aud_system_error_get_last()
{
    return errno;
}

const char* Dante_KitAbsent::aud_error_get_name(aud_error_t error)
{
    return error == AUD_SUCCESS ? "AUD_SUCCESS" : "AUD_ERR_NOT_AVAILABLE";
}

const char* Dante_KitAbsent::aud_error_message(aud_error_t error)
{
    return error == AUD_SUCCESS ? "success" : "the Dante API is not available";
}

char* Dante_KitAbsent::conmon_instance_id_to_string(const conmon_instance_id_t*, char* buffer,
                                                    size_t size)
{
    // With a size of 0 the buffer stays untouched, since even the terminator needs one byte.
    if (buffer && size)
        buffer[0] = '\0';
    return buffer;
}

char* Dante_KitAbsent::dante_id64_to_hex_string(const dante_id64_t* id, char* buffer)
{
    return Dante_Kit::Id64ToHex(id, buffer);
}
