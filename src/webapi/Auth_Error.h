#pragma once
// The error value handed to the completions of the service's asynchronous
// operations: an error key (empty on success), a message, a severity (none 0,
// minor 1, major 2, critical 3) and the second at which it was made. Keys are
// the texts of tree/ZovSrv_ErrorKeys.h and are compared by text.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <string>

class Auth_Error {
public:
    static constexpr int32_t kSeverityMajor = 2;

    // What a web API reply must hold to count as a success.
    enum EDataCheck : int32_t {
        eDataCheck_None = 0,     // any success status will do
        eDataCheck_Document = 1, // a parsed document
        eDataCheck_Array = 2,    // a parsed document whose root is an array
    };

    Auth_Error();
    Auth_Error(std::string code, std::string message, int32_t severity = kSeverityMajor);

    // The error of one web API result: a success status (2xx, 304) fails only
    // the data check; any other status, 0 included, maps to a key by status
    // and the message "Error <status>: <text>", the text being the HTTP
    // layer's message or else the reply's string member "message".
    static Auth_Error FromHTTPResult(int32_t status, const std::string& message,
                                     const ZovJsonDocumentPtr& reply, int32_t dataCheck);

    // {"error_code": code or "success", "description": message}.
    // One no-error value to hand on where many steps would each make one
    // (its time is that of its first use; nothing reads the time of an
    // empty error).
    static const Auth_Error& None();

    [[nodiscard]] ZovJsonDocumentPtr ToJSON() const;
    void Clear();

    [[nodiscard]] bool IsError() const { return !mCode.empty(); }

    std::string mCode;
    std::string mMessage;
    int32_t mSeverity = kSeverityMajor;
    int64_t mTime = 0;
};
