// The writer of the content install manifests: the document is written in
// the user's temporary folder, moved to the shared temporary folder and only
// then over the manifest, so the manifest path only ever holds a whole file.

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <cerrno>

namespace {

// Fills the first %s of the log lines below.
constexpr const char* kFunction = "WriteContentManifest";

// Logs a failure and ends the request with the file error key. The format must take exactly three
// strings, in the order function name, detail, id: the refusal of "a/b" reads
// "WriteContentManifest - refusing content id 'a/b' is not one path element".
void Fail(const Auth_OrchestrationUtils::ManifestCompletion& completion, const char* format,
          const char* detail, const std::string& id)
{
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error, format, kFunction, detail,
                   id.c_str());
    completion(ZovSrv_ErrorKeys::kAuthFileIoError);
}

} // namespace

// Checks and the first write happen before this returns, the two moves in callbacks. Each early
// return calls the completion itself; once the moves begin, only their callbacks do, so it runs
// once on every path.
void Auth_OrchestrationUtils::WriteContentManifest(
    const std::shared_ptr<HelperToolClientBase>& helper, const std::string& contentID,
    const ZovJsonDocumentPtr& document, ManifestCompletion completion)
{
    // An empty completion is replaced, so that no later step has to test for it.
    if (!completion)
        completion = [](const char*) {};
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info, "%s - %s", kFunction,
                   contentID.c_str());
    // Having nothing to write counts as success, and a manifest already in place stays as it is.
    if (!document || document->IsNull()) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s - no manifest to write for %s", kFunction, contentID.c_str());
        completion(nullptr);
        return;
    }
    // The id names a folder of the content folder: one path element only.
    if (!Auth_FileIO::IsSinglePathElement(contentID)) {
        Fail(completion, "%s - %s content id '%s' is not one path element", "refusing", contentID);
        return;
    }

    std::error_code error;
    const ZovFileUtils::Path written =
        ZovFileUtils::MakeUniquePath(ZovFileUtils::GetAppTempFolder(true), error);
    // An empty path is a failure even without an error code; the log then shows ENOENT in its
    // place.
    if (error || written.empty()) {
        const std::string code = std::to_string(error ? error.value() : ENOENT);
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                       "%s - error %s creating workspace tmp folder for %s", kFunction,
                       code.c_str(), contentID.c_str());
        completion(ZovSrv_ErrorKeys::kAuthFileIoError);
        return;
    }
    // A file that could not be written must not be moved over the manifest:
    // the item would drop out of the installed content.
    if (!ZovVar::ToFile(*document, written.string(), true, true)) {
        Fail(completion, "%s - unable to %s content install manifest file for %s", "write",
             contentID);
        return;
    }
    // A second unique name, now in the shared folder. It is made only after the document was
    // written, so a failed write leaves no name reserved there.
    const ZovFileUtils::Path staging =
        ZovFileUtils::MakeUniquePath(ZovFileUtils::GetSharedAppTempFolder(true), error);
    if (error || staging.empty()) {
        const std::string code = std::to_string(error ? error.value() : ENOENT);
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                       "%s - error %s creating tmp folder for %s", kFunction, code.c_str(),
                       contentID.c_str());
        completion(ZovSrv_ErrorKeys::kAuthFileIoError);
        return;
    }
    const std::string manifestPath = Auth_FileIO::GetContentManifestPath(contentID);
    // Shared because the callback of the first move passes it on to the callback of the second.
    // From here on completion is moved from and must not be called.
    auto done = std::make_shared<ManifestCompletion>(std::move(completion));
    // The second move starts only from this one's success. A failure here is reported with the
    // move's own key, and the manifest path has not been touched.
    Auth_FileIO::HelperToolSmartMove(
        helper, written.string(), staging.string(), false, nullptr,
        // The client is held weakly by its own request's completion.
        [weak = std::weak_ptr(helper), done, staging, manifestPath,
         contentID](const char* moveError) {
            if (moveError) {
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                               "%s - error %s moving to dstStaging for %s", kFunction, moveError,
                               contentID.c_str());
                (*done)(moveError);
                return;
            }
            // The lock gives null when the client was released during the first move. The second
            // move is tried all the same and treats that like a lost connection.
            Auth_FileIO::HelperToolSmartMove(
                weak.lock(), staging.string(), manifestPath, false, nullptr,
                [done, contentID](const char* finalError) {
                    // Success is reported only after this step, when the document has reached the
                    // manifest path.
                    if (finalError) {
                        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                                       "%s - error %s moving to contentInstallManifestPath for %s",
                                       kFunction, finalError, contentID.c_str());
                        (*done)(finalError);
                        return;
                    }
                    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                                   "%s - success for %s", kFunction, contentID.c_str());
                    (*done)(nullptr);
                });
        });
}
