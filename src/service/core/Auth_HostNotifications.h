#pragma once
// The orchestration room's door: how the service tells the host programs
// beside it (the recording application, the DSP mixer engine, the Kelto
// Meter) that installed plug-ins changed. The room implements it; the
// composition root hands it to the service, whose operations of these names
// forward to it. Main context only.

#include <string>
#include <vector>

class Auth_HostNotifications {
public:
    // Asks the recording application to rescan the native items among ids
    // (paths by position); DSP-platform items arm the meter notification.
    virtual void SendRescanPlugins(const std::vector<std::string>& ids,
                                   const std::vector<std::string>& paths,
                                   const std::string& defaultType) = 0;
    // Arms the deferred meter and mixer-engine notification unless armed.
    virtual void ScheduleKelto2MeterNotify() = 0;

protected:
    ~Auth_HostNotifications() = default;
};
