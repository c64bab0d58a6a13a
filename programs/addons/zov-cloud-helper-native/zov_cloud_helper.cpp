// The JavaScript bindings of the cloud-helper addon: argument checks, the
// codec calls' buffers, the launch promise and the plain results.

#include "zov_addon_codes.h"
#include "zov_cloud_helper_linux.h"

#include <napi.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// Both the JavaScript thread and the detached launch thread reach the workspace through here.
ZovWorkspace& Workspace()
{
    return *ZovWorkspace::Shared();
}

// The space that ends the callers' prefix and the one added here both stay: "decrypt error " with
// code 3 gives "decrypt error  code=3, descr=auth_framework_decrypt_error".
std::string getErrorDescription(const std::string& prefix, int code)
{
    return prefix + " code=" + std::to_string(code) + ", descr=" + ZovAddon::ResultName(code);
}

// Throws for the lowest-numbered argument that is not a string. first + count must not exceed 5,
// the length of the ordinal table; Codec's call with 2 and 3 covers the third to the fifth
// argument.
void CheckStrings(const Napi::CallbackInfo& info, size_t first, size_t count)
{
    static const char* const kOrdinals[] = {"first", "second", "third", "fourth", "fifth"};
    for (size_t i = first; i < first + count; ++i)
        if (!info[i].IsString())
            throw Napi::Error::New(info.Env(),
                                   std::string(kOrdinals[i]) + " argument must be a string");
}

enum class ECodec { eDecrypt, eEncrypt };

// One path serves both directions: codec chooses which pointer and size pair of the block is the
// input, and the opposite pair is read back as the output. The work is done before this returns,
// on the JavaScript thread.
Napi::Value Codec(const Napi::CallbackInfo& info, ECodec codec)
{
    const Napi::Env env = info.Env();
    if (info.Length() != 5)
        throw Napi::Error::New(env, "must be called with 5 args");
    if (!info[0].IsBuffer())
        throw Napi::Error::New(env, "first argument must be a buffer");
    if (!info[1].IsNumber())
        throw Napi::Error::New(env, "second argument must be a number");
    CheckStrings(info, 2, 3);
    const auto data = info[0].As<Napi::Buffer<uint8_t>>();
    // The conversion wraps as JavaScript's own does, so -1 becomes 4294967295 and fails the bound
    // check that follows, while 2.9 becomes 2.
    const uint32_t length = info[1].As<Napi::Number>().Uint32Value();
    if (length > data.Length())
        throw Napi::Error::New(env, "second argument is past the end of the buffer");
    // An empty input gives an empty buffer without looking for the helper, so it succeeds even
    // when none is running.
    if (length == 0)
        return Napi::Buffer<uint8_t>::New(env, 0);

    // The braces give every field a defined value, which matters because just one pair is filled
    // here and the other is read after the call.
    ZovCloudHelper::InitParams block{};
    if (codec == ECodec::eDecrypt) {
        // The block borrows the JavaScript buffer's memory. That holds because the call is
        // synchronous and the argument keeps the buffer alive meanwhile.
        block.encryptedData2 = data.Data();
        block.encryptedSize2 = length;
    } else {
        block.plainData2 = data.Data();
        block.plainSize2 = length;
    }
    int result = 0;
    try {
        result =
            ZovCloudHelper::LoadFramework(Workspace(), block, info[2].As<Napi::String>(),
                                          info[3].As<Napi::String>(), info[4].As<Napi::String>());
    } catch (const ZovCloudHelper::Error& e) {
        // The codec's own exception type is turned into a Napi error here, so that JavaScript can
        // catch it with the same message.
        throw Napi::Error::New(env, e.what());
    }
    if (result != 0)
        throw Napi::Error::New(
            env, getErrorDescription(
                     codec == ECodec::eDecrypt ? "decrypt error " : "encrypt error ", result));

    void* out = codec == ECodec::eDecrypt ? block.plainData2 : block.encryptedData2;
    const uint32_t outSize = codec == ECodec::eDecrypt ? block.plainSize2 : block.encryptedSize2;
    // The output was allocated with malloc, so it is released with free, even if the copy throws.
    // A null output is not freed and yields an empty buffer, whatever size was reported.
    const std::unique_ptr<void, decltype(&std::free)> owned(out, &std::free);
    return Napi::Buffer<uint8_t>::Copy(env, static_cast<const uint8_t*>(out), out ? outSize : 0);
}

Napi::Value Decrypt(const Napi::CallbackInfo& info)
{
    return Codec(info, ECodec::eDecrypt);
}

Napi::Value Encrypt(const Napi::CallbackInfo& info)
{
    return Codec(info, ECodec::eEncrypt);
}

void CheckOneString(const Napi::CallbackInfo& info)
{
    if (info.Length() != 1)
        throw Napi::Error::New(info.Env(), "must be called with 1 arg");
    CheckStrings(info, 0, 1);
}

Napi::Value IsRunning(const Napi::CallbackInfo& info)
{
    CheckOneString(info);
    return Napi::Boolean::New(info.Env(),
                              ZovCloudHelper::IsRunning(Workspace(), info[0].As<Napi::String>()));
}

// Waits on the JavaScript thread: an instance that outlives an accepted request costs nine pauses
// of 0.1 s, and there can be two such waits for each instance.
Napi::Value Terminate(const Napi::CallbackInfo& info)
{
    CheckOneString(info);
    return Napi::Number::New(info.Env(),
                             ZovCloudHelper::Terminate(Workspace(), ZovCloudHelper::RealSignals(),
                                                       info[0].As<Napi::String>()));
}

// The launch runs off the JavaScript thread; its outcome comes back through a
// thread-safe function, which resolves the promise on the JavaScript thread.
Napi::Value Launch(const Napi::CallbackInfo& info)
{
    const Napi::Env env = info.Env();
    if (info.Length() != 3)
        throw Napi::Error::New(env, "must be called with 3 args");
    CheckStrings(info, 0, 3);
    // The strings are copied out now because Napi values may be used only on the JavaScript
    // thread.
    const std::string folder = info[0].As<Napi::String>();
    const std::string application = info[1].As<Napi::String>();
    const std::string bundleId = info[2].As<Napi::String>();

    // Shared, because both the worker's closure and the callback it queues hold the promise's
    // other end.
    auto deferred = std::make_shared<Napi::Promise::Deferred>(env);
    const Napi::Promise promise = deferred->Promise();
    // Answers without starting a thread. The launch itself checks again, since an instance may
    // appear in between.
    if (ZovCloudHelper::IsRunning(Workspace(), bundleId)) {
        deferred->Resolve(Napi::Number::New(env, ZovAddon::eAlreadyRunning));
        return promise;
    }
    const Napi::Function noOp = Napi::Function::New(env, [](const Napi::CallbackInfo&) {});
    // A queue size of 0 means no limit. The thread count of 1 stands for the worker below and is
    // matched by its single Release. The JavaScript function does nothing; the callback given to
    // BlockingCall resolves the promise.
    Napi::ThreadSafeFunction done = Napi::ThreadSafeFunction::New(env, noOp, "noOpCallback", 0, 1);
    std::thread([done, deferred, folder, application, bundleId]() mutable {
        const int code = ZovCloudHelper::Launch(Workspace(), folder, application, bundleId);
        static_cast<void>(done.BlockingCall([deferred, code](Napi::Env jsEnv, Napi::Function) {
            deferred->Resolve(Napi::Number::New(jsEnv, code));
        }));
        // Gives up the worker's hold, after which the function can be torn down and no longer
        // keeps the event loop alive.
        static_cast<void>(done.Release());
    }).detach();
    return promise;
}

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    exports.Set("decrypt", Napi::Function::New(env, Decrypt, "decrypt"));
    exports.Set("encrypt", Napi::Function::New(env, Encrypt, "encrypt"));
    exports.Set("isRunning", Napi::Function::New(env, IsRunning, "isRunning"));
    exports.Set("launch", Napi::Function::New(env, Launch, "launch"));
    exports.Set("terminate", Napi::Function::New(env, Terminate, "terminate"));
    return exports;
}

} // namespace

NODE_API_MODULE(zov_cloud_helper_native, Init)
