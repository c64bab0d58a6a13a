/*
 * Gives each error text one named constant, so that the code which raises a key and the code which
 * compares it share a spelling. ErrorKeyToStatus in ZovSrv_GetRequest hashes the text of a key to
 * choose the status of an error reply, and a key without a case there is sent as 404. The "auth."
 * keys are also gathered in kAuthKeys, so a new one has to be added in both places.
 */
#pragma once
// Error keys answered by the served tree. Keys are static texts; a null key
// means success.

#include "net/Ntwk_ErrorKeys.h"

namespace ZovSrv_ErrorKeys {

// The general "not found" answer. It stands for a path that leads nowhere, a property that could
// not be written, a tool request without an answer and a command with no synchronous form.
// SendErrorReply also puts it in place of a null key.
inline constexpr const char* kInvalidObject = "zovsrv.invalid_object";
// Has a case of its own in ErrorKeyToStatus but shares status 404 with kInvalidObject, so only the
// text tells the two apart.
inline constexpr const char* kInvalidProperty = "zovsrv.invalid_property";
// Sent with status 500, like kFilesystemError.
inline constexpr const char* kDefaultValueUnknown = "zovsrv.default_value_unknown";
// This key, kInvalidValue and kMissingField are the three that give status 400.
inline constexpr const char* kInvalidType = "zovsrv.invalid_type";
inline constexpr const char* kInvalidValue = "zovsrv.invalid_value";
// GetTree answers with this when just one of offset and limit is set: a request with offset 40 and
// no limit gets it, while a limit alone is given offset 0 and passes.
inline constexpr const char* kMissingField = "zovsrv.missing_field";
// Status 405, which in HTTP means that the target exists but does not allow the method.
inline constexpr const char* kReadOnly = "zovsrv.read_only";
// Status 426, the HTTP code of the same name.
inline constexpr const char* kUpgradeRequired = "zovsrv.upgrade_required";
// Status 429, the HTTP code of the same name.
inline constexpr const char* kTooManyRequests = "zovsrv.too_many_requests";
inline constexpr const char* kFilesystemError = "zovsrv.filesystem_error";
// Despite its name this is not what ErrorKeyToStatus or SendErrorReply falls back on: a null key
// becomes kInvalidObject. The key has no case of its own and is sent as 404.
inline constexpr const char* kDefaultError = "zovsrv.default_error";
// A command threw: a standard exception, or anything else.
inline constexpr const char* kException = "zovsrv.exception";
// A text of its own next to kException, so code that looks for every thrown error has to compare
// with both.
inline constexpr const char* kDddException = "zovsrv.ddd_exception";
// The client's answers when no reply can come: no socket, a second blocking
// wait of the same client, no reply in time.
inline constexpr const char* kInvalidSocket = "zovsrv.invalid_socket";
// Has no case in ErrorKeyToStatus, so a reply built from it by SendErrorReply carries 404 and not
// the 501 one might expect.
inline constexpr const char* kNotImplemented = "zovsrv.not_implemented";
// Also without a case: through SendErrorReply it would go out as 404, not as the HTTP timeout
// status 408.
inline constexpr const char* kRequestTimeout = "zovsrv.request_timeout";
// A system service refused the request.
inline constexpr const char* kUnknown = Ntwk_ErrorKeys::kUnknown;

// Domain error keys of the service, shared with its clients (some are raised
// by no code here). The spelling is the clients' ("invlalid" included).
inline constexpr const char* kAuthRemoteDataError = "auth.remote_data_error";
// No "auth." key has a case in ErrorKeyToStatus. Sent through SendErrorReply they all carry status
// 404, and a client can tell them apart by the text alone.
inline constexpr const char* kAuthRemoteServerError = "auth.remote_server_error";
// Named like an HTTP status, as is the next key, but the name has no effect here: neither is
// mapped to 403 or 422.
inline constexpr const char* kAuthRemoteServerForbidden = "auth.remote_server_forbidden";
inline constexpr const char* kAuthRemoteServerUnprocessableEntity =
    "auth.remote_server_unprocessable_entity";
inline constexpr const char* kAuthRemoteFormatError = "auth.remote_format_error";
// Too old and too new are separate keys beside the general format error, so a check for
// kAuthRemoteFormatError alone matches neither of them.
inline constexpr const char* kAuthRemoteFormatTooOld = "auth.remote_format_too_old";
inline constexpr const char* kAuthRemoteFormatTooNew = "auth.remote_format_too_new";
inline constexpr const char* kAuthVersionNotFound = "auth.version_not_found";
inline constexpr const char* kAuthVersionMalformed = "auth.version_malformed";
inline constexpr const char* kAuthInternalError = "auth.internal_error";
// The two service timeouts are distinct from each other and from kRequestTimeout, which has the
// "zovsrv." prefix.
inline constexpr const char* kAuthWebServiceTimeout = "auth.web_service_timeout";
inline constexpr const char* kAuthCloudServiceTimeout = "auth.cloud_service_timeout";
inline constexpr const char* kAuthInternetNotReachable = "auth.internet_not_reachable";
inline constexpr const char* kAuthAuthorizationError = "auth.authorization_error";
inline constexpr const char* kAuthWrongLoginOrPasswordError = "auth.wrong_login_or_password_error";
inline constexpr const char* kAuthNotSignedIn = "auth.not_signed_in";
inline constexpr const char* kAuthNameWasNotIdentified = "auth.name_was_not_identified";
// A second key ends in "invalid_url", kAuthSwupdateInvalidUrl. The middle part of the text decides
// which one is meant, so compare whole keys and not endings.
inline constexpr const char* kAuthFetchUrlInvalidUrl = "auth.fetch_url_invalid_url";
inline constexpr const char* kAuthFetchUrlHttpError = "auth.fetch_url_http_error";
inline constexpr const char* kAuthFetchUrlResponseTooLarge = "auth.fetch_url_response_too_large";
inline constexpr const char* kAuthFetchUrlManifestKeyNotFound =
    "auth.fetch_url_manifest_key_not_found";
// The odd spelling is in the constant's name as well as in its text, so a search for "invalid"
// finds neither this key nor the next. Correcting the text would break every client that compares
// with it.
inline constexpr const char* kAuthInvlalidPlugin = "auth.invlalid_plugin";
inline constexpr const char* kAuthInvlalidApp = "auth.invlalid_app";
inline constexpr const char* kAuthInstallInProgress = "auth.install_in_progress";
inline constexpr const char* kAuthPluginInUseError = "auth.plugin_in_use_error";
inline constexpr const char* kAuthSubpluginCriticalError = "auth.subplugin_critical_error";
inline constexpr const char* kAuthSessionRecordingError = "auth.session_recording_error";
inline constexpr const char* kAuthDeviceClientError = "auth.device_client_error";
inline constexpr const char* kAuthDependencyInstallationError =
    "auth.dependency_installation_error";
inline constexpr const char* kAuthPluginVerifyFailed = "auth.plugin_verify_failed";
inline constexpr const char* kAuthPluginNotCompatible = "auth.plugin_not_compatible";
inline constexpr const char* kAuthPluginVersionError = "auth.plugin_version_error";
inline constexpr const char* kAuthPluginComponentError = "auth.plugin_component_error";
inline constexpr const char* kAuthPluginManifestError = "auth.plugin_manifest_error";
inline constexpr const char* kAuthRequestForInUseInfoFailed = "auth.request_for_in_use_info_failed";
inline constexpr const char* kAuthSegmentMissingError = "auth.segment_missing_error";
inline constexpr const char* kAuthThirdPartyInstallerError = "auth.third_party_installer_error";
inline constexpr const char* kAuthAggressiveUpdateNeededError =
    "auth.aggressive_update_needed_error";
inline constexpr const char* kAuthCanNotUpdateApp = "auth.can_not_update_app";
inline constexpr const char* kAuthCommandFailed = "auth.command_failed";
inline constexpr const char* kAuthAppAlreadyRunning = "auth.app_already_running";
inline constexpr const char* kAuthAppMissing = "auth.app_missing";
inline constexpr const char* kAuthAppUpdateRequired = "auth.app_update_required";
inline constexpr const char* kAuthAppShutdownFailed = "auth.app_shutdown_failed";
// Deleting and launching have separate keys for the same running state, so a handler for one does
// not cover the other.
inline constexpr const char* kAuthCanNotDeleteOrlenIsRunning =
    "auth.can_not_delete_orlen_is_running";
inline constexpr const char* kAuthCanNotDeleteAppIsRunning = "auth.can_not_delete_app_is_running";
inline constexpr const char* kAuthCanNotLaunchOrlenIsRunning =
    "auth.can_not_launch_orlen_is_running";
inline constexpr const char* kAuthPatchUserDataRefused = "auth.patch_user_data_refused";
// Not running and not found are two different answers, and the launch failure below is a third.
inline constexpr const char* kAuthZovcNotRunning = "auth.zovc_not_running";
inline constexpr const char* kAuthZovcNotFound = "auth.zovc_not_found";
inline constexpr const char* kAuthUnableToLaunchZovconnect = "auth.unable_to_launch_zovconnect";
inline constexpr const char* kAuthFileIoError = "auth.file_io_error";
// Access denied is separate from the general kAuthFileIoError, so code that handles file errors as
// a whole has to test for both.
inline constexpr const char* kAuthFileIoAccessDenied = "auth.file_io_access_denied";
inline constexpr const char* kAuthHelperToolDisabledError = "auth.helper_tool_disabled_error";
inline constexpr const char* kAuthHelperToolNotAuthorizedError =
    "auth.helper_tool_not_authorized_error";
inline constexpr const char* kAuthDataFolderChanged = "auth.data_folder_changed";
inline constexpr const char* kAuthDataFolderIsMissing = "auth.data_folder_is_missing";
inline constexpr const char* kAuthVolumeCommandError = "auth.volume_command_error";
inline constexpr const char* kAuthVolumeForDataNotFoundError =
    "auth.volume_for_data_not_found_error";
// Lack of space has three keys: this one, the one for content below and
// kAuthSwupdateNotEnoughSpaceError.
inline constexpr const char* kAuthNotEnoughSpaceForBundle = "auth.not_enough_space_for_bundle";
inline constexpr const char* kAuthNotEnoughSpaceForContent = "auth.not_enough_space_for_content";
inline constexpr const char* kAuthDownloadExtractionTarError = "auth.download_extraction_tar_error";
inline constexpr const char* kAuthDownloadExtractionMoveError =
    "auth.download_extraction_move_error";
// The general extraction key does not stand for the specific ones around it: each is an
// independent text, and nothing here groups them but the shared start "auth.download_extraction_".
inline constexpr const char* kAuthDownloadExtractionGeneralError =
    "auth.download_extraction_general_error";
inline constexpr const char* kAuthDownloadExtractionSimulatedError =
    "auth.download_extraction_simulated_error";
inline constexpr const char* kAuthDownloadExtractionEnsureParentError =
    "auth.download_extraction_ensure_parent_error";
// From here to the end of the list the keys share the start "auth.swupdate_", which can serve as a
// test for the whole family.
inline constexpr const char* kAuthSwupdateInvalidUrl = "auth.swupdate_invalid_url";
inline constexpr const char* kAuthSwupdateDownloadError = "auth.swupdate_download_error";
// Interrupted and failed downloads have different keys, so code that retries only one of them can
// tell which it got.
inline constexpr const char* kAuthSwupdateDownloadInterrupted =
    "auth.swupdate_download_interrupted";
inline constexpr const char* kAuthSwupdateInvalidFormat = "auth.swupdate_invalid_format";
inline constexpr const char* kAuthSwupdateUnzipError = "auth.swupdate_unzip_error";
inline constexpr const char* kAuthSwupdateXattrError = "auth.swupdate_xattr_error";
inline constexpr const char* kAuthSwupdateChownError = "auth.swupdate_chown_error";
inline constexpr const char* kAuthSwupdateMoveError = "auth.swupdate_move_error";
inline constexpr const char* kAuthSwupdateInstallError = "auth.swupdate_install_error";
inline constexpr const char* kAuthSwupdateReadOnlyVolumeError =
    "auth.swupdate_read_only_volume_error";
inline constexpr const char* kAuthSwupdateAppTranslocatedError =
    "auth.swupdate_app_translocated_error";
inline constexpr const char* kAuthSwupdateGetExitCodeError = "auth.swupdate_get_exit_code_error";
inline constexpr const char* kAuthSwupdateExitedWithError = "auth.swupdate_exited_with_error";
inline constexpr const char* kAuthSwupdateCoinitializeError = "auth.swupdate_coinitialize_error";
inline constexpr const char* kAuthSwupdateShellexecuteError = "auth.swupdate_shellexecute_error";
inline constexpr const char* kAuthSwupdateNotEnoughSpaceError =
    "auth.swupdate_not_enough_space_error";
inline constexpr const char* kAuthSwupdateVolumeNotFoundError =
    "auth.swupdate_volume_not_found_error";
inline constexpr const char* kAuthSwupdateContentSizeError = "auth.swupdate_content_size_error";
inline constexpr const char* kAuthSwupdateAppRemovedByExternalSw =
    "auth.swupdate_app_removed_by_external_sw";
inline constexpr const char* kAuthSwupdateCannotCreateArchiveFolder =
    "auth.swupdate_cannot_create_archive_folder";
inline constexpr const char* kAuthSwupdateNotSupportedInCli = "auth.swupdate_not_supported_in_cli";

// Every "auth." key above, in the order of the list.
inline constexpr const char* kAuthKeys[] = {
    kAuthRemoteDataError,
    kAuthRemoteServerError,
    kAuthRemoteServerForbidden,
    kAuthRemoteServerUnprocessableEntity,
    kAuthRemoteFormatError,
    kAuthRemoteFormatTooOld,
    kAuthRemoteFormatTooNew,
    kAuthVersionNotFound,
    kAuthVersionMalformed,
    kAuthInternalError,
    kAuthWebServiceTimeout,
    kAuthCloudServiceTimeout,
    kAuthInternetNotReachable,
    kAuthAuthorizationError,
    kAuthWrongLoginOrPasswordError,
    kAuthNotSignedIn,
    kAuthNameWasNotIdentified,
    kAuthFetchUrlInvalidUrl,
    kAuthFetchUrlHttpError,
    kAuthFetchUrlResponseTooLarge,
    kAuthFetchUrlManifestKeyNotFound,
    kAuthInvlalidPlugin,
    kAuthInvlalidApp,
    kAuthInstallInProgress,
    kAuthPluginInUseError,
    kAuthSubpluginCriticalError,
    kAuthSessionRecordingError,
    kAuthDeviceClientError,
    kAuthDependencyInstallationError,
    kAuthPluginVerifyFailed,
    kAuthPluginNotCompatible,
    kAuthPluginVersionError,
    kAuthPluginComponentError,
    kAuthPluginManifestError,
    kAuthRequestForInUseInfoFailed,
    kAuthSegmentMissingError,
    kAuthThirdPartyInstallerError,
    kAuthAggressiveUpdateNeededError,
    kAuthCanNotUpdateApp,
    kAuthCommandFailed,
    kAuthAppAlreadyRunning,
    kAuthAppMissing,
    kAuthAppUpdateRequired,
    kAuthAppShutdownFailed,
    kAuthCanNotDeleteOrlenIsRunning,
    kAuthCanNotDeleteAppIsRunning,
    kAuthCanNotLaunchOrlenIsRunning,
    kAuthPatchUserDataRefused,
    kAuthZovcNotRunning,
    kAuthZovcNotFound,
    kAuthUnableToLaunchZovconnect,
    kAuthFileIoError,
    kAuthFileIoAccessDenied,
    kAuthHelperToolDisabledError,
    kAuthHelperToolNotAuthorizedError,
    kAuthDataFolderChanged,
    kAuthDataFolderIsMissing,
    kAuthVolumeCommandError,
    kAuthVolumeForDataNotFoundError,
    kAuthNotEnoughSpaceForBundle,
    kAuthNotEnoughSpaceForContent,
    kAuthDownloadExtractionTarError,
    kAuthDownloadExtractionMoveError,
    kAuthDownloadExtractionGeneralError,
    kAuthDownloadExtractionSimulatedError,
    kAuthDownloadExtractionEnsureParentError,
    kAuthSwupdateInvalidUrl,
    kAuthSwupdateDownloadError,
    kAuthSwupdateDownloadInterrupted,
    kAuthSwupdateInvalidFormat,
    kAuthSwupdateUnzipError,
    kAuthSwupdateXattrError,
    kAuthSwupdateChownError,
    kAuthSwupdateMoveError,
    kAuthSwupdateInstallError,
    kAuthSwupdateReadOnlyVolumeError,
    kAuthSwupdateAppTranslocatedError,
    kAuthSwupdateGetExitCodeError,
    kAuthSwupdateExitedWithError,
    kAuthSwupdateCoinitializeError,
    kAuthSwupdateShellexecuteError,
    kAuthSwupdateNotEnoughSpaceError,
    kAuthSwupdateVolumeNotFoundError,
    kAuthSwupdateContentSizeError,
    kAuthSwupdateAppRemovedByExternalSw,
    kAuthSwupdateCannotCreateArchiveFolder,
    kAuthSwupdateNotSupportedInCli,
};

} // namespace ZovSrv_ErrorKeys
