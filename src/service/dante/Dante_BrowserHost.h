#pragma once
// The host of the Dante device browser, owned by the Dante service: follows
// the devices the kit sees on one adapter. Each network change walks the
// whole network, reconfirms the devices the devices folder knows (unless they
// update their firmware), classifies each device by its manufacturer and
// model ids, starts its service's ConMon host when the first devices appear
// and hands the records to the devices folder. Made by the service it belongs
// to (held weakly). Main context only.

#include "service/dante/Dante_DeviceInfo.h"
#include "service/dante/Dante_KnownModels.h"
#include "service/dante/Dante_Objects.h"

#include <memory>
#include <string>
#include <vector>

class Dante_Browser;
class Dante_Service;

class Dante_BrowserHost : public Dante_Objects {
public:
    // The timeout passed with a reconfirmation by name.
    static constexpr unsigned kReconfirmTimeout = 61;

    explicit Dante_BrowserHost(std::weak_ptr<Dante_Service> service,
                               Dante_KnownModels models = Dante_BuildKnownModels());
    ~Dante_BrowserHost() override;
    Dante_BrowserHost(const Dante_BrowserHost&) = delete;
    Dante_BrowserHost& operator=(const Dante_BrowserHost&) = delete;

    void Start(const std::string& adapterName);
    void Stop();
    void Rediscover();
    void Reconfirm(const std::string& deviceName);
    void NetworkChanged();

    const std::string& GetAdapterName() const { return mAdapterName; }
    const std::string& GetAdapterAddress() const { return mAdapterAddress; }

private:
    // Fills manufacturer, model and type from the kit's ids.
    void Classify(const dante_id64_t* manufacturer, const dante_id64_t* model,
                  Dante_DeviceInfo& info) const;

    std::weak_ptr<Dante_Service> mService;
    Dante_KnownModels mModels;
    std::unique_ptr<Dante_Browser> mBrowser;
    std::string mAdapterName;
    std::string mAdapterAddress;
};
