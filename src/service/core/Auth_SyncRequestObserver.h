#pragma once
// Told of each sync request the core hands on to the catalogue sync (and of
// the user devices folder's forced refresh), as one line naming the request,
// its context text and its flags ("SyncAllApps: <context> forced
// standalone"). Tests hand one in through the service context to see what a
// sign-in, a running application or a command asked for; the product has
// none. Main context only.

#include <string>

class Auth_SyncRequestObserver {
public:
    virtual void SyncRequested(const std::string& request) = 0;

protected:
    ~Auth_SyncRequestObserver() = default;
};
