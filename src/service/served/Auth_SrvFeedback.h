#pragma once
// Auth_SrvFeedbacks: the folder /auth/feedbacks of feedback items for the
// issue tracker, and Auth_SrvFeedback, one item: a random id (its name) and
// the payload text a client gave. The folder's children are its storage.
// Main context only.

#include "foundation/ZovUID.h"
#include "tree/ZovSrv_Folder.h"

#include <string>

class Auth_SrvFeedback : public ZovSrv_Object {
public:
    explicit Auth_SrvFeedback(std::string payload);

    std::string GetName() const override;
    std::string GetType() const override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

    const ZovUID& GetID() const { return mID; }
    const std::string& GetPayload() const { return mPayload; }

private:
    ZovUID mID;
    std::string mPayload;
};

class Auth_SrvFeedbacks : public ZovSrv_Folder {
public:
    Auth_SrvFeedbacks();

    // Adds an item whose payload is the "payload" member of the request's
    // parameters as pretty-printed JSON text (any type; empty without one).
    void AddFeedback(const ZovJsonValue& parameters);
    // Removes the first item of that id; nothing when there is none.
    void RemoveFeedback(const ZovUID& id);
};
