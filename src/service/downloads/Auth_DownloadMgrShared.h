#pragma once
// What the download manager's source files share: the log line of its
// category, the contexts it posts to and the error keys of its steps.

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#define DL_LOG(severity, ...)                                                                      \
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_##severity, __VA_ARGS__)

namespace Auth_DownloadMgrShared {
inline constexpr uint32_t kMainContext = ZovDispatch::kMainContextID;
// "ZovContextLowP": file work.
inline constexpr uint32_t kLowContext = ZovDispatch::kLowContextID;
inline constexpr const char* kEnsureParent = "auth.download_extraction_ensure_parent_error";
inline constexpr const char* kTarError = "auth.download_extraction_tar_error";
inline constexpr const char* kMoveError = "auth.download_extraction_move_error";
inline constexpr const char* kAssert = "zovsrv.assert";
inline constexpr const char* kDependencyError = "auth.dependency_installation_error";
inline constexpr const char* kDeviceClientError = "auth.device_client_error";
inline constexpr const char* kFileIOError = "auth.file_io_error";
inline constexpr const char* kGeneralError = "auth.download_extraction_general_error";
inline constexpr const char* kInvalidPlugin = "auth.invlalid_plugin";
inline constexpr const char* kPluginInUse = "auth.plugin_in_use_error";
inline constexpr const char* kRemoteDataError = "auth.remote_data_error";
inline constexpr const char* kRemoteServerError = "auth.remote_server_error";
inline constexpr const char* kSessionRecording = "auth.session_recording_error";
inline constexpr const char* kSimulated = "auth.download_extraction_simulated_error";
inline constexpr const char* kUnknown = "zov.unknown";
inline constexpr const char* kUserCancelled = "error_code.user_cancelled";
inline constexpr const char* kVerifyFailed = "auth.plugin_verify_failed";
inline constexpr const char* kVersionNotFound = "auth.version_not_found";
// A request for software the queue already holds.
inline constexpr const char* kSoftwareBusy = "zovsrv.software_busy";

// A lasting pointer to the text of an error key (the items keep keys as
// pointers to constant texts).
inline const char* KeyText(const std::string& key)
{
    static std::mutex mutex;
    static std::set<std::string> keys;
    std::lock_guard lock(mutex);
    return keys.insert(key).first->c_str();
}
} // namespace Auth_DownloadMgrShared
