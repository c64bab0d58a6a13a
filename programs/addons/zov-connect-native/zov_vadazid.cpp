// The JavaScript bindings of the desktop-application addon. Both functions
// take no arguments (extra ones are ignored) and return at once.

#include "zov_vadazid_linux.h"

#include <napi.h>

namespace {

Napi::Value IsRunning(const Napi::CallbackInfo& info)
{
    return Napi::Boolean::New(info.Env(), ZovVadazid::IsRunning(*ZovWorkspace::Shared()));
}

Napi::Value Terminate(const Napi::CallbackInfo& info)
{
    return Napi::Number::New(info.Env(), ZovVadazid::Terminate(*ZovWorkspace::Shared()));
}

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    exports.Set("isRunning", Napi::Function::New(env, IsRunning, "isRunning"));
    exports.Set("terminate", Napi::Function::New(env, Terminate, "terminate"));
    return exports;
}

} // namespace

NODE_API_MODULE(zov_connect_native, Init)
