#pragma once
// Bonjour publication of a listening server: `Ntwk_Service` is what the
// network server keeps while its service is announced, and
// `Ntwk_Bonjour::PublishServer` makes one after a successful bind.
//
// The announcement goes through the platform's publisher (the Avahi daemon on
// Linux). When no daemon answers, the publication is skipped with one log
// line and the server goes on as if it had been published. The system
// publishes its own server and does not browse for others.

#include <memory>
#include <string>

class ZovServicePublisher;

class Ntwk_Service {
public:
    virtual ~Ntwk_Service();

    // Starts the announcement. The description is not published (no TXT
    // record).
    virtual void Publish(const std::string& serviceType, const std::string& serviceName, int port,
                         const std::string& description) = 0;
    // Whether the server should restart its publication; never.
    [[nodiscard]] virtual bool NeedsRestart() { return false; }
    // The host name (`gethostname`) without its last ".local" and what
    // follows; empty when there is none.
    virtual std::string GetHostName();

    // The cut of GetHostName on a given name.
    static std::string CutLocalSuffix(const std::string& hostName);
};

// The publication through ZovServicePublisher. GetHostName gives the name
// the user gave the computer.
class Ntwk_BonjourService : public Ntwk_Service {
public:
    Ntwk_BonjourService();
    ~Ntwk_BonjourService() override;

    void Publish(const std::string& serviceType, const std::string& serviceName, int port,
                 const std::string& description) override;
    std::string GetHostName() override;

    // True once the daemon took the service.
    [[nodiscard]] bool IsPublished() const { return mPublished; }

private:
    std::unique_ptr<ZovServicePublisher> mPublisher;
    bool mPublished = false;
};

namespace Ntwk_Bonjour {

// Publishing is off in test and unit-test mode and while its feature key is
// off (the default).
[[nodiscard]] bool IsPublishingEnabled();

// The published name: `NTWK_SERVICE_HOSTNAME` when set, else the service's
// GetHostName when not empty, else the name the server was made with.
std::string ChooseServiceName(Ntwk_Service& service, const std::string& constructedName);

// What a server does after it bound its port: null when publishing is not
// enabled; otherwise StartPublication.
std::shared_ptr<Ntwk_Service> PublishServer(const std::string& serviceType,
                                            std::string& serviceName, int port,
                                            const std::string& description);

// A new publication, started, with serviceName replaced by the name it is
// published under (ChooseServiceName).
std::shared_ptr<Ntwk_Service> StartPublication(const std::string& serviceType,
                                               std::string& serviceName, int port,
                                               const std::string& description);

} // namespace Ntwk_Bonjour
