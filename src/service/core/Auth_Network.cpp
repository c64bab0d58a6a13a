/*
 * Sends a GET through the cloud account service and turns the outcome into one completion call,
 * carrying either the document or an error key with a description.
 */
#include "service/core/Auth_Network.h"

#include "cloud/Cloud_Service.h"
#include "service/core/Auth_ErrorKeys.h"

#include <memory>

void Auth_Network::GetAPI2Data(const std::string& url, ObjectDoneFn completion)
{
    const auto cloud = Cloud_Service::Instance();
    if (!cloud) {
        completion(nullptr, Auth_ErrorKeys::kNotSignedIn, "no cloud account service");
        return;
    }
    auto shared = std::make_shared<ObjectDoneFn>(std::move(completion));
    cloud->HTTPRequestVarReauth(
        IHTTP_Client::eHTTP_GET, url,
        [shared](int32_t status, const std::string& error, ZovJsonDocumentPtr document) {
            if (status < 200 || status > 299) {
                (*shared)(nullptr, error.empty() ? std::string(Auth_ErrorKeys::kHTTPError) : error,
                          "HTTP status " + std::to_string(status));
                return;
            }
            // A missing document passes this test, so a 2xx reply without one completes as a
            // success with a null pointer and callers must check it. An array fails with the
            // unexpected-reply key.
            if (document && !document->IsObject()) {
                (*shared)(nullptr, Auth_ErrorKeys::kUnexpectedReply, "the reply is not an object");
                return;
            }
            (*shared)(document, std::string(), std::string());
        },
        cloud->GetHTTPOptions());
}
