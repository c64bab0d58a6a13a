#pragma once
// The numeric outcomes the two addons hand to JavaScript, and their names in
// error descriptions.

namespace ZovAddon {

enum EResult : int {
    eNone = -1, // terminate: no running instance
    eSuccess = 0,
    eInvalidArgs = 1,  // the framework has no entry point
    eDecryptError = 3, // the framework could not decrypt
    eEncryptError = 5, // the framework could not encrypt
    eTerminateFailed = 10,
    eNotRunning = 11,
    eLaunchFailed = 20,
    eAlreadyRunning = 21,
    eProcessFindFailed = 30,
    eLoadAuthFrameworkFailed = 40,
    eLoadSentryFrameworkFailed = 50,
};

inline const char* ResultName(int code)
{
    switch (code) {
    case eInvalidArgs:
        return "auth_framework_invalid_args";
    case eDecryptError:
        return "auth_framework_decrypt_error";
    case eEncryptError:
        return "auth_framework_encrypt_error";
    case eTerminateFailed:
        return "err_terminate_failed";
    case eNotRunning:
        return "err_not_running";
    case eLaunchFailed:
        return "err_launch_failed";
    case eAlreadyRunning:
        return "err_already_running";
    case eProcessFindFailed:
        return "err_process_find_failed";
    case eLoadAuthFrameworkFailed:
        return "load_auth_framework_failed";
    case eLoadSentryFrameworkFailed:
        return "load_sentry_framework_failed";
    default:
        return "unknown_error";
    }
}

} // namespace ZovAddon
