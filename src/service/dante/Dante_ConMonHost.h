#pragma once
// The host of the Dante control-and-monitoring client, owned by the Dante
// service and started by the browser host. For now it records what it is
// asked (Dante_RecordCall).

class Dante_ConMonHost {
public:
    Dante_ConMonHost();
    virtual ~Dante_ConMonHost();
    Dante_ConMonHost(const Dante_ConMonHost&) = delete;
    Dante_ConMonHost& operator=(const Dante_ConMonHost&) = delete;

    void Start();
    void Stop();
};
