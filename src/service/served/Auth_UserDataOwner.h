#pragma once
// The side of an application object through which the user-data patcher
// reads and writes the application's user data in the account's entry.

#include <cstdint>
#include <string>

class Auth_UserDataOwner {
public:
    virtual ~Auth_UserDataOwner() = default;
    // The id of the account's entry for the application.
    virtual int64_t GetUserAppID() const = 0;
    // The user data as JSON text.
    virtual const std::string& GetUserData() const = 0;
    virtual const std::string& GetOwnerName() const = 0;
    virtual void SetUserData(const std::string& userData) = 0;
};
