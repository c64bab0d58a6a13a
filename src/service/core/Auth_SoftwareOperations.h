#pragma once
// The service's one-operation-per-item registry as a door: what a scoped
// token (Auth_SoftwareOpToken) registers with and ends with. The service
// implements it; rooms that guard an item get it handed in (held weakly).
// Main context only.

#include "service/core/Auth_SoftwareItemKey.h"

class Auth_SoftwareOperations {
public:
    // False, with the refusal logged, when the item already has an
    // operation of any kind.
    [[nodiscard]] virtual bool BeginSoftwareOperation(const Auth_SoftwareItemKey& key,
                                                      Auth_SoftwareOpKind kind) = 0;
    // An absent key is ignored.
    virtual void EndSoftwareOperation(const Auth_SoftwareItemKey& key) = 0;

protected:
    ~Auth_SoftwareOperations() = default;
};
