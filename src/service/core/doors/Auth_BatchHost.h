#pragma once
// Auth_BatchHost: what an install batch (orchestration's obtain_all and its
// Auth_ObtainAllHelper) asks of the service: the catalogue's and the
// installed items it classifies and marks busy, the queue it hands them to,
// the slot that holds the batch that runs, and the context its passes post
// through. The service implements it. Main context only.

#include "service/core/Auth_CatalogueQueries.h"

#include <cstdint>
#include <memory>
#include <string>

class Auth_ObtainAllHelper;
class Auth_QueueRequests;
class Auth_SrvDiskPluginBase;
struct Auth_ServiceContext;

class Auth_BatchHost {
public:
    virtual const Auth_ServiceContext& GetContext() const = 0;
    // Where the batch's plug-ins and applications are queued.
    virtual Auth_QueueRequests& GetBatchQueue() = 0;

    // The cloud plug-in of that id: the user's unless it is content or a
    // system plug-in, else the catalogue's; none.
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) = 0;
    // The installed item of that id, content too.
    virtual std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t id) = 0;
    // The user's and the catalogue's applications by id.
    virtual const std::shared_ptr<Auth_CloudAppsMap>& GetUserApps() = 0;
    virtual const std::shared_ptr<Auth_CloudAppsMap>& GetAllApps() = 0;

    // The batch that runs, or the last one until it is replaced.
    virtual const std::shared_ptr<Auth_ObtainAllHelper>& GetCurrentBatch() const = 0;
    virtual void SetCurrentBatch(std::shared_ptr<Auth_ObtainAllHelper> batch) = 0;

protected:
    ~Auth_BatchHost() = default;
};
