#pragma once
// A download item of the queue: a plug-in (Auth_Plugin) or an application.
// Three separate states: the item state of the queue (EItemState), the
// install state clients see, and, for plug-ins, the step.

#include "foundation/ZovEnumNames.h"

#include <functional>
#include <memory>
#include <string>

class ZovProgress;

class Auth_Downloadable {
public:
    enum EItemState : int32_t {
        eWaiting = 0,
        eProcessing = 1,
        eFinished = 2,
        eFailed = 3,
        eCancelled = 4,
    };
    using ErrorCompletion = std::function<void(const char* error)>;

    virtual ~Auth_Downloadable() = default;
    virtual std::string GetID() const = 0;
    virtual std::string GetName() const = 0;
    [[nodiscard]] virtual bool IsApp() const = 0;
    virtual int32_t GetState() const = 0;
    virtual void SetState(int32_t state) = 0;
    virtual Zov::EInstallState GetInstallState() const = 0;
    virtual std::weak_ptr<ZovProgress> GetProgress() const = 0;
    virtual void ResetProgress() = 0;
    [[nodiscard]] virtual bool IsCancelable() const = 0;
    virtual void Cancel() = 0;
    virtual void StartProcessing() = 0;
    [[nodiscard]] virtual bool IsBusy() const = 0;
    virtual const char* GetError() const = 0;
    virtual void CleanupTempFolders(ErrorCompletion completion) = 0;
    [[nodiscard]] virtual bool StartsAlongside() const = 0;
};

using Auth_DownloadablePtr = std::shared_ptr<Auth_Downloadable>;
