#pragma once
// Announces one network service by DNS service discovery over multicast DNS
// (Bonjour), so that programs on the machine or the network find it by its
// type. One publisher announces one service; the announcement is withdrawn
// when the publisher goes.
//
// Create gives the Avahi publisher (ZovServicePublisherAvahi) unless a test
// installed a factory (ZovServicePublisherFake).

#include <functional>
#include <memory>
#include <string>

class ZovServicePublisher {
public:
    enum EResult : int {
        eResult_Published = 0, // handed to the daemon, which announces it
        eResult_NoDaemon = 1,  // no mDNS daemon answers; nothing is announced
        eResult_Failed = 2,    // the daemon refused the service
    };

    virtual ~ZovServicePublisher() = default;

    // Announces the service type ("_name._tcp", a trailing dot allowed) under
    // the instance name on the port, in the default domains, on every
    // interface. A name already taken is replaced by the daemon's
    // alternative ("name #2"). Call once per publisher.
    virtual EResult Publish(const std::string& serviceType, const std::string& serviceName,
                            int port) = 0;

    // The name the user gave the computer; empty when it has none.
    virtual std::string GetComputerName() const = 0;

    using Factory = std::function<std::unique_ptr<ZovServicePublisher>()>;
    static std::unique_ptr<ZovServicePublisher> Create();
    // Replaces the publishers Create makes; null goes back to Avahi.
    static void SetFactory(Factory factory);

    // The computer's name on Linux: PRETTY_HOSTNAME of /etc/machine-info (the
    // name set with hostnamectl), else the host name; empty when neither.
    static std::string ReadComputerName();
    // PRETTY_HOSTNAME from the text of a machine-info file (shell-style
    // assignments, values optionally quoted); empty when absent.
    static std::string PrettyHostNameFrom(const std::string& machineInfo);
};
