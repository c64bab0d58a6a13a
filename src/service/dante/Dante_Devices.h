#pragma once
// The folder "devices" of the Dante service. For now it holds no device and
// records what the service asks of it (Dante_RecordCall).

#include "service/dante/Dante_Objects.h"
#include "tree/ZovSrv_Folder.h"

class Dante_Devices : public ZovSrv_Folder, public Dante_Objects {
public:
    Dante_Devices();
    ~Dante_Devices() override;

    void ShutdownAllDevices();
    void StopDeviceTimers();
    void RemoveAllDevices();
};
