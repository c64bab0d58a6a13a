#pragma once
// The host of the Dante control-and-monitoring client, owned by the Dante
// service and started by the browser host when the first devices appear.
// It does not yet reach the kit's ConMon client: it only stands while it is
// started.

class Dante_ConMonHost {
public:
    Dante_ConMonHost();
    virtual ~Dante_ConMonHost();
    Dante_ConMonHost(const Dante_ConMonHost&) = delete;
    Dante_ConMonHost& operator=(const Dante_ConMonHost&) = delete;

    void Start();
    void Stop();
    [[nodiscard]] bool IsStarted() const { return mStarted; }

private:
    bool mStarted = false;
};
