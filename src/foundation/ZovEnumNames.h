#pragma once
// Enumerations that travel as text (served properties, command parameters,
// cloud JSON, archive manifests) and their conversions in both directions.
// Lookups marked "by hash" compare only the 32-bit FNV-1a hash of the text.

#include <cstdint>
#include <string>

namespace Zov {

// Plug-in formats.
enum ESDKType : int32_t {
    eSDKType_None = -1, // no format: an empty or unknown text
    eSDKType_VST = 0,
    eSDKType_VST3 = 1,
    eSDKType_AU = 2,
    eSDKType_AAX = 3,
    eSDKType_Keltox = 4,
    eSDKType_Kelto2 = 5,
    eSDKType_Cloud = 6,
    eSDKType_LocalML = 7,
};

// Kinds of install items; 0 is no valid kind.
enum EInstallItemType : int32_t {
    eInstallItemType_None = 0,
    eInstallItemType_Bundle = 1,
    eInstallItemType_Folder = 2,
    eInstallItemType_Installer = 3,
    eInstallItemType_ExternalInstaller = 4,
    eInstallItemType_Kelto2Installer = 5,
    eInstallItemType_Kelto2ZovcInstaller = 6,
    eInstallItemType_InnoInstaller = 7,
};

enum EInstallState : int32_t {
    eInstallState_None = 0,
    eInstallState_Install = 1,
    eInstallState_InstallingDependencies = 2,
    eInstallState_Queued = 3,
    eInstallState_Preparing = 4,
    eInstallState_Downloading = 5,
    eInstallState_Installing = 6,
    eInstallState_Moving = 7,
    eInstallState_Verifying = 8,
    eInstallState_Activating = 9,
    eInstallState_Paused = 10,
    eInstallState_Canceling = 11,
    eInstallState_Uninstalling = 12,
    eInstallState_Complete = 13,
};

// When a cloud plug-in is installed or updated automatically.
enum EAutoInstallPolicy : int32_t {
    eAutoInstallPolicy_None = 0,
    eAutoInstallPolicy_InstallOnOrlenInstall = 1,
    eAutoInstallPolicy_InstallOnOrlenLaunch = 2,
    eAutoInstallPolicy_UpdateOnOrlenLaunch = 3,
    eAutoInstallPolicy_InstallOrUpdateOnOrlenLaunch = 4,
};

enum EErrorOrigin : int32_t {
    eErrorOrigin_Cloud = 0,
    eErrorOrigin_Disk = 1,
};

enum EErrorSeverity : int32_t {
    eErrorSeverity_None = 0,
    eErrorSeverity_Minor = 1,
    eErrorSeverity_Major = 2,
    eErrorSeverity_Critical = 3,
};

} // namespace Zov

// Its text; empty for values outside the enumeration.
std::string SDKTypeToString(Zov::ESDKType type);
// By hash; eSDKType_None (-1) for an empty or unknown text. Case matters.
Zov::ESDKType StringToSDKType(const std::string& text);

// True and the text for a valid kind; false and "unknown" otherwise.
[[nodiscard]] bool InstallItemTypeToString(Zov::EInstallItemType type, std::string& out);
// By hash; false and eInstallItemType_None for an empty or unknown text.
[[nodiscard]] bool StringToInstallItemType(const std::string& text, Zov::EInstallItemType& out);

// Capitalised ("Canceling") or snake case ("cancelling"); false and
// "Unknown"/"unknown" for values outside the enumeration.
[[nodiscard]] bool InstallStateToString(Zov::EInstallState state, std::string& out, bool capitalised);
std::string InstallStateToString(Zov::EInstallState state, bool capitalised);

// The output is emptied first; false (output empty) for unknown values.
[[nodiscard]] bool AutoInstallPolicyToString(Zov::EAutoInstallPolicy policy, std::string& out);
std::string AutoInstallPolicyToString(Zov::EAutoInstallPolicy policy);
// By hash; the output is set to eAutoInstallPolicy_None first.
[[nodiscard]] bool StringToAutoInstallPolicy(const std::string& text, Zov::EAutoInstallPolicy& out);

// False and eErrorOrigin_Cloud for anything but "cloud" or "disk".
[[nodiscard]] bool StringToErrorOrigin(const std::string& text, Zov::EErrorOrigin& out);
// False and eErrorSeverity_Minor for an unknown text.
[[nodiscard]] bool StringToErrorSeverity(const std::string& text, Zov::EErrorSeverity& out);
