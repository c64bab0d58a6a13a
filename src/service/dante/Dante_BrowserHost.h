#pragma once
// The host of the Dante device browser, owned by the Dante service. For now it
// browses nothing and records what the service asks of it
// (Dante_RecordCall).

#include "service/dante/Dante_Objects.h"

#include <string>

class Dante_BrowserHost : public Dante_Objects {
public:
    Dante_BrowserHost();
    ~Dante_BrowserHost() override;
    Dante_BrowserHost(const Dante_BrowserHost&) = delete;
    Dante_BrowserHost& operator=(const Dante_BrowserHost&) = delete;

    void Start(const std::string& adapterName);
    void Stop();
    void Rediscover();

    const std::string& GetAdapterName() const { return mAdapterName; }

private:
    std::string mAdapterName;
};
