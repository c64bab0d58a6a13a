/*
 * Publishes one service through the Avahi client library and follows host name changes and name
 * collisions. Publish stores the service data, creates the client and then starts the poll thread;
 * from there callbacks drive the work. A running client leads to AddService, which fills and
 * commits the entry group, and a collision leads through GroupChanged to a new name and back to
 * AddService. What happens after the start reaches only the log, not the caller of Publish.
 */
#include "platform/ZovServicePublisherAvahi.h"

#include "foundation/log/ZovLog.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

// Everything below runs on the poll thread once the poll is started, or on
// the caller's thread before that (avahi_client_new calls back at once when
// the daemon is up).
struct ZovServicePublisherAvahi::Impl {
    // Set by the first Publish and kept even when a later step of it fails, so it also marks the
    // publisher as used.
    AvahiThreadedPoll* mPoll = nullptr;
    AvahiClient* mClient = nullptr;
    // Made by the first AddService and reused; freeing the client frees it too.
    AvahiEntryGroup* mGroup = nullptr;
    std::string mType;
    std::string mName;
    uint16_t mPort = 0;

    static void OnClient(AvahiClient* client, AvahiClientState state, void* self)
    {
        static_cast<Impl*>(self)->ClientChanged(client, state);
    }
    static void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
    {
        static_cast<Impl*>(self)->GroupChanged(group, state);
    }

    // Works with the client it is handed, because a call from inside avahi_client_new comes before
    // mClient is assigned.
    void ClientChanged(AvahiClient* client, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            AddService(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)registered; the service follows
            // once the client runs again.
            if (mGroup)
                avahi_entry_group_reset(mGroup);
            break;
        case AVAHI_CLIENT_FAILURE:
            ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Warn,
                           "Bonjour: the Avahi daemon went away (%s); \"%s\" is no longer "
                           "published",
                           avahi_strerror(avahi_client_errno(client)), mName.c_str());
            break;
        // Comes only to clients made with AVAHI_CLIENT_NO_FAIL, a flag Publish does not pass.
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state)
    {
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Each round continues from the last name tried: "Printer" gives "Printer #2", then
            // "Printer #3". The returned string must be freed here, so mName takes its copy first.
            char* alternative = avahi_alternative_service_name(mName.c_str());
            ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Info,
                           "Bonjour: the name \"%s\" is taken; publishing as \"%s\"",
                           mName.c_str(), alternative);
            mName = alternative;
            avahi_free(alternative);
            AddService(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Error,
                           "Bonjour: publishing \"%s\" failed: %s", mName.c_str(),
                           avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        }
    }

    void AddService(AvahiClient* client)
    {
        if (!mGroup) {
            mGroup = avahi_entry_group_new(client, OnGroup, this);
            if (!mGroup) {
                ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Error,
                               "Bonjour: no entry group for \"%s\": %s", mName.c_str(),
                               avahi_strerror(avahi_client_errno(client)));
                return;
            }
        }
        // Empties the group, which may still hold the entry under an earlier name or from an
        // earlier run of the client.
        avahi_entry_group_reset(mGroup);
        // The null domain and host leave both to the daemon; the typed null at the end closes the
        // variadic list of TXT strings, here empty.
        int error = avahi_entry_group_add_service(mGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                  AvahiPublishFlags(0), mName.c_str(),
                                                  mType.c_str(), nullptr, nullptr, mPort,
                                                  static_cast<const char*>(nullptr));
        // A clash the daemon knows of at once shows up as this return value, one found later on
        // the network comes through OnGroup; both take the same renaming path.
        if (error == AVAHI_ERR_COLLISION) {
            GroupChanged(mGroup, AVAHI_ENTRY_GROUP_COLLISION);
            return;
        }
        if (error >= 0)
            error = avahi_entry_group_commit(mGroup);
        if (error < 0)
            ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Error,
                           "Bonjour: adding \"%s\" (%s) failed: %s", mName.c_str(), mType.c_str(),
                           avahi_strerror(error));
    }
};

ZovServicePublisherAvahi::ZovServicePublisherAvahi() : mImpl(std::make_unique<Impl>()) {}

ZovServicePublisherAvahi::~ZovServicePublisherAvahi()
{
    // Stopping the poll first means no callback runs while the client goes;
    // freeing the client withdraws its entry groups.
    if (mImpl->mPoll)
        avahi_threaded_poll_stop(mImpl->mPoll);
    if (mImpl->mClient)
        avahi_client_free(mImpl->mClient);
    // The client was built on this poll, so the poll goes last.
    if (mImpl->mPoll)
        avahi_threaded_poll_free(mImpl->mPoll);
}

ZovServicePublisher::EResult ZovServicePublisherAvahi::Publish(const std::string& serviceType,
                                                               const std::string& serviceName,
                                                               int port)
{
    if (mImpl->mPoll)
        return eResult_Failed;
    Impl& impl = *mImpl;
    // The type, name and port must be in place before avahi_client_new, which may call OnClient,
    // and so AddService, before it returns.
    impl.mType = serviceType;
    if (!impl.mType.empty() && impl.mType.back() == '.')
        impl.mType.pop_back();
    impl.mName = serviceName;
    impl.mPort = static_cast<uint16_t>(port);

    impl.mPoll = avahi_threaded_poll_new();
    if (!impl.mPoll)
        return eResult_Failed;
    int error = 0;
    impl.mClient = avahi_client_new(avahi_threaded_poll_get(impl.mPoll), AvahiClientFlags(0),
                                    Impl::OnClient, &impl, &error);
    if (!impl.mClient)
        return eResult_NoDaemon;
    // Started last: up to here callbacks run only on this thread, so the fields can be filled
    // without a lock.
    if (avahi_threaded_poll_start(impl.mPoll) < 0)
        return eResult_Failed;
    return eResult_Published;
}

std::string ZovServicePublisherAvahi::GetComputerName() const
{
    return ReadComputerName();
}
