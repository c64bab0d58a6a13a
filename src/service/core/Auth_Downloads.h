#pragma once
// The download manager's door: what the core and the rooms below ask of the
// queue of plug-in downloads. The downloads room implements it and opens it
// when the service is made. Main context only.

#include <functional>
#include <string>
#include <vector>

struct DownloadAppProps;
struct DownloadPluginProps;

class Auth_Downloads {
public:
    // The NKS-support switch handed to the recording application's
    // component installs; off until the "nks_support" command sets it.
    [[nodiscard]] virtual bool GetNksSupport() const = 0;
    virtual void SetNksSupport(bool enabled) = 0;
    // Cancels the plug-in download at the head of the queue; the completion
    // runs once, on the main context, when it has stopped (at once when
    // nothing is downloading).
    virtual void CancelCurDownload(std::function<void()> completion) = 0;
    // Queues the request: null when it was queued, skipped as a dry run or
    // needed nothing, else an error key.
    [[nodiscard]] virtual const char* DownloadPlugin(DownloadPluginProps request) = 0;
    // Cancels that plug-in's download (refused in states that cannot be
    // cancelled); checkMaster also takes a collection's members.
    virtual void CancelDownload(const std::string& id, std::function<void()> completion,
                                bool checkMaster) = 0;
    // Pauses the first active plug-in download, when there is one.
    virtual void PauseCurDownload() = 0;
    // Pauses that plug-in's own item, queued or active, and nothing else; an
    // empty id pauses the first active item. (A door without items of its
    // own has only the first active one to pause.)
    virtual void PauseDownload(const std::string& id)
    {
        if (id.empty())
            PauseCurDownload();
    }
    // Every queued plug-in item's completion hears the user's cancel.
    virtual void NotifyQueuedPluginsCancelled() = 0;
    // True while a queued or active plug-in item is of the DSP platform's
    // type ("kelto2"); the meter's rescan waits for them.
    [[nodiscard]] virtual bool HasKelto2PluginsPending() const = 0;
    // True while the DSP platform's software is the current or a queued
    // application item.
    [[nodiscard]] virtual bool IsKelto2SoftwarePending() const = 0;
    // True while a plug-in item of that id is queued or active.
    [[nodiscard]] virtual bool IsPluginQueued(const std::string& id) const = 0;
    // Queues an application (its item installs it through its installer);
    // the request's callbacks report. An application already queued is
    // skipped.
    virtual void DownloadApp(DownloadAppProps request) = 0;
    // Cancels a running or queued application; the completion runs once.
    virtual void CancelAppDownload(const std::string& name, std::function<void()> completion) = 0;
    // Cancels the plug-ins an application brought along, and the application.
    virtual void CancelBundledPlugins(const std::vector<std::string>& ids,
                                      const std::string& appName) = 0;

protected:
    ~Auth_Downloads() = default;
};
