#pragma once
// What the service is given: references to the parts it works with, built by
// the composition root (src/app) from the real ones and by tests from fakes.
// Service objects take the context in their constructor instead of reaching
// for process-wide instances, so a test decides every collaborator. The
// members grow as the floors below provide them (file and privileged-helper
// I/O, the settings store).

#include "runtime/dispatch/ZovClock.h"
#include "webapi/Auth_Network.h"

#include <functional>
#include <memory>

class Auth_Settings;
class HelperToolClientBase;
class Auth_SyncRequestObserver;
class Cloud_Service;
class IHTTP_Client;
class ZovDispatch;
class ZovFeatureKeyStore;
class ZovSrv_Root;

struct Auth_ServiceContext {
    // Contexts, posts and timers: the main context owns the tree.
    ZovDispatch& dispatch;
    // Where configurable feature keys find their values.
    const ZovFeatureKeyStore& featureKeys;
    // The root of the served tree.
    ZovSrv_Root& root;
    // Steady and wall time, named by whoever builds the context: src/app the
    // process clock, tests their manual clock (or the process clock in real
    // time).
    const ZovClock& clock;
    // The process's HTTP client (src/app hands in its share of Cloud_Curl);
    // the service hears its time-outs. None in tests that make no requests.
    IHTTP_Client* httpClient = nullptr;
    // Whether the cloud account is signed in (src/app asks its account
    // service); empty asks the account service below.
    std::function<bool()> isSignedIn;
    // The cloud account service the service hears and asks (src/app hands in
    // the process's, held weakly); empty: none (signed out, nothing heard).
    std::function<std::shared_ptr<Cloud_Service>()> account;
    // The settings store the service and its served objects read and listen
    // to; empty: the store the service's start-up made (src/app hands in
    // nothing). Tests that make a store of their own hand it in.
    std::function<std::shared_ptr<Auth_Settings>()> settings;
    // The privileged helper tool's client the service's file steps ask when
    // a plain step fails; empty: the one the service's start-up made. Tests
    // that script the tool hand theirs in.
    std::function<std::shared_ptr<HelperToolClientBase>()> helperTool;
    // SetRoot's start-up: the signed-in or signed-out syncs and the root's
    // "initialized" mark. Tests that build the served tree alone, without a
    // catalogue to sync from, turn it off.
    bool startUp = true;
    // Told of each sync request the core hands on (tests); none in the
    // product.
    Auth_SyncRequestObserver* syncRequestObserver = nullptr;
    // The web API client, over the cloud link of the account service and its
    // HTTP client (src/app hands in the process's link; tests that make
    // requests hand in one over their stand-in). None: every request fails
    // as without an account service.
    Auth_Network webApi;

    // A feature key's value as the service reads it: a value a test forced
    // on the key, else the one in the store above (src/app's is the process's
    // store), else the process's store, else the key's default (or fallback).
    template <class Key> auto FeatureKey(const Key& key) const { return key.Get(featureKeys); }
    template <class Key, class Value> auto FeatureKeyOr(const Key& key, const Value& fallback) const
    {
        return key.GetValueOr(featureKeys, fallback);
    }
};
