#pragma once
// The publisher over the Avahi daemon (avahi-client, reached on the system
// D-Bus). Its callbacks run on a thread of Avahi's own (AvahiThreadedPoll).

#include "platform/ZovServicePublisher.h"

#include <memory>

class ZovServicePublisherAvahi : public ZovServicePublisher {
public:
    ZovServicePublisherAvahi();
    ~ZovServicePublisherAvahi() override;
    ZovServicePublisherAvahi(const ZovServicePublisherAvahi&) = delete;
    ZovServicePublisherAvahi& operator=(const ZovServicePublisherAvahi&) = delete;

    EResult Publish(const std::string& serviceType, const std::string& serviceName,
                    int port) override;
    std::string GetComputerName() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};
