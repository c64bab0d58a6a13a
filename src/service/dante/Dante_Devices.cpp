#include "service/dante/Dante_Devices.h"

#include "service/dante/Dante_CallRecord.h"

Dante_Devices::Dante_Devices() : ZovSrv_Folder("devices", true) {}

Dante_Devices::~Dante_Devices() = default;

void Dante_Devices::ShutdownAllDevices()
{
    Dante_RecordCall("Dante_Devices::ShutdownAllDevices");
}

void Dante_Devices::StopDeviceTimers()
{
    Dante_RecordCall("Dante_Devices::StopDeviceTimers");
}

void Dante_Devices::RemoveAllDevices()
{
    Dante_RecordCall("Dante_Devices::RemoveAllDevices");
}
