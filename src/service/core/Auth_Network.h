#pragma once
// Stand-in of the web API client's signed-in GET: the request goes through
// the cloud account service's HTTPRequestVarReauth, which renews the token
// and replays it. The web API client replaces it.

#include "foundation/json/ZovJsonDocument.h"

#include <functional>
#include <string>

class Auth_Network {
public:
    // error: the error key (empty on success) and its description.
    using ObjectDoneFn =
        std::function<void(const ZovJsonDocumentPtr& document, const std::string& errorKey,
                           const std::string& description)>;
    // A GET expecting a JSON object. Without a cloud account service the
    // completion gets "auth.not_signed_in" at once.
    static void GetAPI2Data(const std::string& url, ObjectDoneFn completion);
};
