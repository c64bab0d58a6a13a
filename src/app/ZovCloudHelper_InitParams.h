#pragma once
// The launch parameter block of Launch_AuthFramework: a binary interface
// between the framework library and the programs that load it (the launchers,
// the Node-API addon), built separately. A plain 152-byte record, natural
// alignment, little-endian. This header is all a caller needs: it includes
// nothing of the framework.
//
// Codec mode: when one of the four data pairs is set (non-null pointer and
// non-zero length; looked at in the order A, B, C, D) the framework encrypts
// or decrypts it and hands the result back, malloc'd at exactly its length, in
// the opposite pair (the old pointer there is overwritten, not freed; the
// caller frees the new one). Run mode: with no pair set, the call runs the
// application and returns its exit code.

#include <cstddef>
#include <cstdint>

namespace ZovCloudHelper {

struct InitParams {
    uint32_t reserved0;      // callers write 0
    const char* productName; // the strings may be null; never written
    const char* version;     // "1.11.1"
    const char* buildNumber; // "3915"
    const char* buildDate;   // __DATE__ form: "Dec  7 2026"
    const char* buildTime;   // "21:04:45"
    void* encryptedData;     // pair A: legacy envelope in, or out from B
    uint32_t encryptedSize;
    void* plainData; // pair B: plain bytes in, or out from A
    uint32_t plainSize;
    uint32_t reserved1;      // callers write 0
    uint32_t reserved2;      // callers write 0
    const char* branch;      // "release/zovc/1.11.1"
    const char* flavour;     // "nightly"
    const char* channel;     // "zovconnect-nightly"
    const char* fullVersion; // version "." build number
    void* encryptedData2;    // pair C: current envelope in, or out from D
    uint32_t encryptedSize2;
    void* plainData2; // pair D: plain bytes in, or out from C
    uint32_t plainSize2;
    uint32_t commandLineMode; // non-zero: the command-line launcher
};

static_assert(sizeof(InitParams) == 152);
static_assert(alignof(InitParams) == 8);
static_assert(offsetof(InitParams, reserved0) == 0);
static_assert(offsetof(InitParams, productName) == 8);
static_assert(offsetof(InitParams, version) == 16);
static_assert(offsetof(InitParams, buildNumber) == 24);
static_assert(offsetof(InitParams, buildDate) == 32);
static_assert(offsetof(InitParams, buildTime) == 40);
static_assert(offsetof(InitParams, encryptedData) == 48);
static_assert(offsetof(InitParams, encryptedSize) == 56);
static_assert(offsetof(InitParams, plainData) == 64);
static_assert(offsetof(InitParams, plainSize) == 72);
static_assert(offsetof(InitParams, reserved1) == 76);
static_assert(offsetof(InitParams, reserved2) == 80);
static_assert(offsetof(InitParams, branch) == 88);
static_assert(offsetof(InitParams, flavour) == 96);
static_assert(offsetof(InitParams, channel) == 104);
static_assert(offsetof(InitParams, fullVersion) == 112);
static_assert(offsetof(InitParams, encryptedData2) == 120);
static_assert(offsetof(InitParams, encryptedSize2) == 128);
static_assert(offsetof(InitParams, plainData2) == 136);
static_assert(offsetof(InitParams, plainSize2) == 144);
static_assert(offsetof(InitParams, commandLineMode) == 148);

// Results of Launch_AuthFramework besides run mode's exit code.
enum ELaunchResult : int {
    eLaunch_OK = 0,
    eLaunch_InvalidArgs = 1,  // auth_framework_invalid_args: no block
    eLaunch_DecryptError = 3, // auth_framework_decrypt_error
    eLaunch_EncryptError = 5, // auth_framework_encrypt_error
};

// The one exported entry point, looked up by this name.
constexpr const char* kLaunchFunctionName = "Launch_AuthFramework";
using LaunchFunction = int (*)(int argc, char** argv, InitParams* params);

} // namespace ZovCloudHelper

extern "C" int Launch_AuthFramework(int argc, char** argv, ZovCloudHelper::InitParams* params);
