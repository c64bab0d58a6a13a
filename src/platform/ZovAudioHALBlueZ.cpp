/*
 * Asks BlueZ for all its objects in one call and turns the paired devices among them into a list.
 * ReadPairedDevices sends the call, ReadManagedObjects walks the nested reply, and
 * ReadDeviceProperties picks out the few properties needed. The readers share the message's read
 * position, so each must consume exactly its own value before returning. Negative sd-bus codes
 * pass up through them, and any failure ends as an empty list.
 */
#include "platform/ZovAudioHALBlueZ.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <map>

namespace ZovAudioHALBlueZ {
namespace {

struct DeviceProperties {
    std::string mAddress, mName, mAlias;
    bool mPaired = false;
};

// Frees the reply and the error on every return path; both calls accept the untouched initial
// state.
struct Reply {
    ~Reply()
    {
        sd_bus_message_unref(mMessage);
        sd_bus_error_free(&mError);
    }
    sd_bus_message* mMessage = nullptr;
    sd_bus_error mError = SD_BUS_ERROR_NULL;
};

// Reads a variant holding a text into out; any other variant is skipped.
int ReadTextVariant(sd_bus_message* m, std::string& out)
{
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0)
        return r;
    // The peek does not move the read position. A variant of another type must still be skipped,
    // or the caller could not leave the dictionary entry.
    if (type != 'v' || !contents || std::strcmp(contents, "s") != 0)
        return sd_bus_message_skip(m, "v");
    const char* text = nullptr;
    r = sd_bus_message_read(m, "v", "s", &text);
    // The text points into the message's own memory, so it is copied before the message is freed.
    if (r >= 0 && text)
        out = text;
    return r;
}

int ReadBoolVariant(sd_bus_message* m, bool& out)
{
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0)
        return r;
    if (type != 'v' || !contents || std::strcmp(contents, "b") != 0)
        return sd_bus_message_skip(m, "v");
    // sd-bus stores a boolean through an int pointer; passing the address of a bool would let it
    // write past the variable.
    int value = 0;
    r = sd_bus_message_read(m, "v", "b", &value);
    if (r >= 0)
        out = value != 0;
    return r;
}

// The a{sv} of org.bluez.Device1.
int ReadDeviceProperties(sd_bus_message* m, DeviceProperties& out)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    // Entering returns a positive value for an entry, 0 at the end of the array and a negative
    // code on error, so r is checked again after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0)
            return r;
        const std::string property = name ? name : "";
        if (property == "Address")
            r = ReadTextVariant(m, out.mAddress);
        else if (property == "Name")
            r = ReadTextVariant(m, out.mName);
        else if (property == "Alias")
            r = ReadTextVariant(m, out.mAlias);
        else if (property == "Paired")
            r = ReadBoolVariant(m, out.mPaired);
        else
            r = sd_bus_message_skip(m, "v");
        // Leaving a container fails while part of it is unread, hence the skip of unknown
        // properties above.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// The a{oa{sa{sv}}} of GetManagedObjects, into path -> Device1 properties.
int ReadManagedObjects(sd_bus_message* m, std::map<std::string, DeviceProperties>& out)
{
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read(m, "o", &path)) < 0)
            return r;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0)
            return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* interface = nullptr;
            if ((r = sd_bus_message_read(m, "s", &interface)) < 0)
                return r;
            // One object can carry several interfaces; only Device1 is stored, so adapters and
            // other objects never reach the map.
            if (interface && std::strcmp(interface, "org.bluez.Device1") == 0) {
                DeviceProperties properties;
                r = ReadDeviceProperties(m, properties);
                if (r >= 0 && path)
                    out[path] = properties;
            } else {
                r = sd_bus_message_skip(m, "a{sv}");
            }
            if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
                return r;
        }
        // Two levels are closed here, first the array of interfaces and then the entry of this
        // object, before the next object can be entered.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

} // namespace

std::vector<ZovAudioHAL::PairedBluetoothDevice> ReadPairedDevices(sd_bus* bus, uint64_t timeoutUs)
{
    std::vector<ZovAudioHAL::PairedBluetoothDevice> devices;
    if (!bus)
        return devices;
    Reply reply;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, "org.bluez", "/",
                                       "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects") < 0)
        return devices;
    // BlueZ is looked for, never started for this question.
    sd_bus_message_set_auto_start(call, 0);
    const int r = sd_bus_call(bus, call, timeoutUs, &reply.mError, &reply.mMessage);
    sd_bus_message_unref(call);
    if (r < 0)
        return devices;
    std::map<std::string, DeviceProperties> objects;
    // A reply that breaks off midway is dropped whole, including the devices already read from it.
    if (ReadManagedObjects(reply.mMessage, objects) < 0)
        return devices;
    // The map is sorted by object path, so the same set of devices comes out in the same order
    // each time.
    for (const auto& [path, properties] : objects) {
        ZovAudioHAL::PairedBluetoothDevice device;
        // Parsing also fills device.mAddress; a paired entry whose address is missing or malformed
        // is left out.
        if (!properties.mPaired ||
            !ZovAudioHAL::ParseBluetoothAddress(properties.mAddress, device.mAddress))
            continue;
        device.mName = properties.mName;
        // The alias comes first, then the name, then the address text, while mName holds the plain
        // name only. A device with neither alias nor name gets an empty mName and, for example,
        // "00:1A:7D:DA:71:13" here.
        device.mNameOrAddress = !properties.mAlias.empty() ? properties.mAlias
                                : !properties.mName.empty() ? properties.mName
                                                            : properties.mAddress;
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<ZovAudioHAL::PairedBluetoothDevice> ReadPairedDevicesFromSystemBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return {};
    std::vector<ZovAudioHAL::PairedBluetoothDevice> devices = ReadPairedDevices(bus);
    // The list holds its own copies of the texts, so the connection can be closed before it is
    // returned.
    sd_bus_flush_close_unref(bus);
    return devices;
}

} // namespace ZovAudioHALBlueZ
