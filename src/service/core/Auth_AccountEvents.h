#pragma once
// The core's door for the account: whether it is signed in, and the rooms
// that hear the sign-in and the sign-out. The core implements it; on a
// sign-out (once the downloads are cancelled) each room empties what is
// its own: the catalogue sync its maps, the served tree its folders.

#include <vector>

class Auth_AccountListener {
public:
    virtual void AccountSignedIn() {}
    // After the downloads were cancelled, on the main context.
    virtual void AccountSignedOut() {}
    virtual ~Auth_AccountListener() = default;
};

class Auth_AccountEvents {
public:
    virtual bool IsAccountSignedIn() const = 0;
    // Listeners are told in the order they were added. Main context only.
    virtual void AddAccountListener(Auth_AccountListener& listener) = 0;
    virtual void RemoveAccountListener(Auth_AccountListener& listener) = 0;

protected:
    ~Auth_AccountEvents() = default;
};
