// The framework's one exported entry point: a codec call on one of the launch
// block's data pairs, or the run of the application.
//
// No exception leaves it: a codec call that fails for any reason (the random
// source, the key file, memory) answers 5 when encrypting and 3 when
// decrypting, and a run that throws answers 1, instead of ending the host
// (the Node addon, say) with an uncaught exception.

#include "app/AuthApp_Application.h"
#include "app/AuthApp_LaunchState.h"
#include "app/ZovCloudHelper_InitParams.h"
#include "cloud/Cloud_Envelope.h"
#include "foundation/ZovAssert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace {

using ZovCloudHelper::InitParams;

void Keep(std::string& into, const char* text)
{
    if (text)
        into = text;
}

bool IsSet(const void* data, uint32_t size)
{
    return data != nullptr && size != 0;
}

using Codec = Cloud_Bytes (*)(const void*, std::size_t);

// Runs one codec operation into the output pair; failure leaves the pair as
// it was.
int RunCodec(Codec codec, const void* in, uint32_t inSize, void*& outData, uint32_t& outSize,
             int failure)
{
    try {
        const Cloud_Bytes result = codec(in, inSize);
        if (!result)
            return failure;
        const uint64_t size = result->Size();
        if (size > std::numeric_limits<uint32_t>::max())
            return failure;
        void* copy = std::malloc(static_cast<std::size_t>(size));
        if (!copy && size != 0)
            return failure;
        if (size != 0)
            std::memcpy(copy, result->Data(), static_cast<std::size_t>(size));
        if (copy == nullptr)
            copy = std::malloc(1); // malloc(0) may answer null; the caller frees either way
        outData = copy;
        outSize = static_cast<uint32_t>(size);
        return ZovCloudHelper::eLaunch_OK;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Launch_AuthFramework: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Launch_AuthFramework: unknown failure\n");
    }
    return failure;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
Launch_AuthFramework(int argc, char** argv, ZovCloudHelper::InitParams* params)
{
    using namespace ZovCloudHelper;
    if (!params) {
        Zov::ReportAssert("false", "Launch_AuthFramework", "Auth_FrameworkIF", 62);
        Zov::BreakIfDebuggerAttached();
        return eLaunch_InvalidArgs;
    }
    auto& state = AuthApp_LaunchState::Get();
    state.argc = argc;
    state.argv = argv;
    Keep(state.productName, params->productName);
    Keep(state.version, params->version);
    Keep(state.buildNumber, params->buildNumber);
    Keep(state.buildDate, params->buildDate);
    Keep(state.buildTime, params->buildTime);
    Keep(state.branch, params->branch);
    Keep(state.flavour, params->flavour);
    Keep(state.channel, params->channel);
    Keep(state.fullVersion, params->fullVersion);

    if (IsSet(params->encryptedData, params->encryptedSize))
        return RunCodec(DecryptLegacyBlob, params->encryptedData, params->encryptedSize,
                        params->plainData, params->plainSize, eLaunch_DecryptError);
    if (IsSet(params->plainData, params->plainSize))
        return RunCodec(EncryptLegacyBlob, params->plainData, params->plainSize,
                        params->encryptedData, params->encryptedSize, eLaunch_EncryptError);
    if (IsSet(params->encryptedData2, params->encryptedSize2))
        return RunCodec(DecryptBlob, params->encryptedData2, params->encryptedSize2,
                        params->plainData2, params->plainSize2, eLaunch_DecryptError);
    if (IsSet(params->plainData2, params->plainSize2))
        return RunCodec(EncryptBlob, params->plainData2, params->plainSize2, params->encryptedData2,
                        params->encryptedSize2, eLaunch_EncryptError);

    state.commandLineMode = params->commandLineMode != 0;
    try {
        juce::JUCEApplicationBase::createInstance = &AuthApp_Application::Create;
        return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Launch_AuthFramework: the application failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Launch_AuthFramework: the application failed\n");
    }
    return 1;
}
