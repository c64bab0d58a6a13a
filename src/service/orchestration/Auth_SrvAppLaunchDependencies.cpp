/*
 * Runs the launch dependencies of one app: it sorts the entries declared in the app data into
 * foreground plug-ins, foreground apps and background entries, queues the foreground ones, and
 * holds the background ones back while a foreground plug-in is still pending. Run creates a
 * RunState with the pending ids; plug-in completions, a timer and repeated asks shrink that set,
 * and StartBackgroundIfSettled acts once it is empty. An ask made during an install is remembered
 * and resolved again by RunFollowUp after the run settles. Progress flows from the aggregator
 * through a ZovProgress into the published percentage.
 */
#include "service/orchestration/Auth_SrvAppLaunchDependencies.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/orchestration/Auth_DependencyHost.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/PluginFormatPrefs.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <cmath>
#include <cstdarg>
#include <iterator>
#include <utility>

namespace {

using Entry = Auth_InstallDependencies::Entry;

// GetPropertyNames and IsPropertyReadOnly both work from this list, while GetPropertyValue has its
// own switch. A new property has to be added to both places, or it is listed without a value or
// readable without being listed.
constexpr const char* kPropertyNames[] = {
    "state", "app", "percent_complete", "total_size", "foreground_count", "background_count"};

// The format attribute lets the compiler check the arguments against the format string; it counts
// from 1, so the format is parameter 2 and the variable arguments begin at 3.
void Log(ZovLog_Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(ZovLog_Severity severity, const char* format, ...)
{
    // Tested before the text is built, so a disabled severity costs no formatting.
    if (!ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, severity))
        return;
    va_list args;
    va_start(args, format);
    const std::string text = "Auth_SrvLaunchDependencies: " + ZovStringUtils::VFormat(format, args);
    va_end(args);
    ZovLog::PrintString(eZovLog_Category_AuthDownload, severity, text.c_str());
}

bool IsOwnProperty(const std::string& name)
{
    for (const char* own : kPropertyNames)
        if (name == own)
            return true;
    return false;
}

// The weight of a queued plug-in in the run's percentage: its served
// plug-in's bundle and data sizes, 1 when they add up to nothing.
uint64_t SizeOf(const Auth_Plugin& item)
{
    uint64_t size = 0;
    if (item.mCloudPlugin) {
        size = item.mCloudPlugin->GetDataFolderSize();
        // Only an Auth_SrvCloudPlugin adds a bundle size; another served type counts with its data
        // folder alone. With 300 of data and a bundle of 50 the weight is 350, and without the
        // bundle it is 300.
        if (const auto* plugin = dynamic_cast<const Auth_SrvCloudPlugin*>(item.mCloudPlugin.get()))
            size += plugin->GetBundleSize();
    }
    return size == 0 ? 1 : size;
}

const char* EntriesWord(size_t count)
{
    return count == 1 ? "y" : "ies";
}

} // namespace

std::shared_ptr<Auth_SrvAppLaunchDependencies>
Auth_SrvAppLaunchDependencies::Create(const std::string& name, Links links)
{
    return std::make_shared<Auth_SrvAppLaunchDependencies>(name, std::move(links));
}

Auth_SrvAppLaunchDependencies::Auth_SrvAppLaunchDependencies(std::string name, Links links)
    : mName(std::move(name)), mLinks(std::move(links))
{
}

Auth_SrvAppLaunchDependencies::~Auth_SrvAppLaunchDependencies()
{
    StopSettleTimer();
}

// Needs the object to be owned by a shared pointer already, which Create provides; it cannot be
// used from the constructor. The callbacks below capture this weak pointer, so a pending timer or
// post does not keep the object alive.
std::weak_ptr<Auth_SrvAppLaunchDependencies> Auth_SrvAppLaunchDependencies::Weak()
{
    return std::static_pointer_cast<Auth_SrvAppLaunchDependencies>(shared_from_this());
}

const char* Auth_SrvAppLaunchDependencies::StateName(int32_t state)
{
    switch (state) {
    case eIdle:
        return "idle";
    case eInstalling:
        return "installing";
    case eDone:
        return "done";
    default:
        return "unknown";
    }
}

// ---------------------------------------------------------------- properties

bool Auth_SrvAppLaunchDependencies::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                                     ZovJsonAllocator& allocator)
{
    // Switches on the hash of the name, computed at compile time for the labels; two own names
    // with the same hash would fail to compile as duplicate cases. Names without a case go to the
    // base class.
    switch (Zov::Fnv1a32(name)) {
    case Zov::Fnv1a32("state"):
        out.SetString(StateName(mState), allocator);
        break;
    case Zov::Fnv1a32("app"):
        out.SetString(mName, allocator);
        break;
    case Zov::Fnv1a32("percent_complete"):
        out.SetDouble(mPercentComplete);
        break;
    case Zov::Fnv1a32("total_size"):
        out.SetInt64(mTotalSize);
        break;
    case Zov::Fnv1a32("foreground_count"):
        out.SetInt64(mForegroundCount);
        break;
    case Zov::Fnv1a32("background_count"):
        out.SetInt64(mBackgroundCount);
        break;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
    return true;
}

void Auth_SrvAppLaunchDependencies::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
}

bool Auth_SrvAppLaunchDependencies::IsPropertyReadOnly(const std::string& name)
{
    return IsOwnProperty(name) || ZovSrv_Object::IsPropertyReadOnly(name);
}

void Auth_SrvAppLaunchDependencies::Publish(const char* property)
{
    NotifyPropertyChanged(property, std::string(), 0, nullptr);
}

void Auth_SrvAppLaunchDependencies::SetLaunchState(EState state)
{
    if (state == mState)
        return;
    mState = state;
    Publish("state");
}

// Rounds to a whole percent and publishes only when that changes: with 41 stored, 41.3 is dropped,
// while 41.6 is stored and published as 42.
void Auth_SrvAppLaunchDependencies::SetPercentComplete(double percent)
{
    const double rounded = std::round(percent);
    if (rounded == mPercentComplete)
        return;
    mPercentComplete = rounded;
    Publish("percent_complete");
}

// A snapshot of the members at the time of the call. The strings are copied with the document's
// own allocator, so the result stays valid after this object has changed or gone.
ZovJsonDocumentPtr Auth_SrvAppLaunchDependencies::BuildResult() const
{
    auto result = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    auto& allocator = result->GetAllocator();
    result->AddMember("enabled", true, allocator);
    result->AddMember("state", ZovJsonValue(StateName(mState), allocator), allocator);
    result->AddMember("app", ZovJsonValue(mName.c_str(), allocator), allocator);
    result->AddMember("foreground_count", mForegroundCount, allocator);
    result->AddMember("background_count", mBackgroundCount, allocator);
    result->AddMember("total_size", mTotalSize, allocator);
    result->AddMember("orlen_private_helper", PluginFormatPrefs::IsPrivateHelperMode(), allocator);
    return result;
}

// ---------------------------------------------------------------- the run

void Auth_SrvAppLaunchDependencies::Run(const ZovJsonValue& appData, ZovSrv_Completion completion,
                                        bool updates)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // The pending set may be out of date, so plug-ins that have left the queue are dropped first.
    // If that settles the run, the state turns to done and this ask continues below as a fresh run
    // instead of being deferred.
    if (mState == eInstalling && mRunState) {
        const std::shared_ptr<RunState> current = mRunState;
        PruneUnqueued(current);
        StartBackgroundIfSettled(current);
    }
    if (mState == eInstalling) {
        // Several asks during one install merge into one, and an ask without updates wins: true,
        // then false, then true leaves false. The first ask replaces the stored value, the later
        // ones are combined with it.
        mAskUpdates = mAskPending ? (mAskUpdates && updates) : updates;
        mAskPending = true;
        Log(eZovLog_Severity_Info,
            "'%s' asked again while installing — resolving again once the foreground has "
            "settled.",
            mName.c_str());
        completion(nullptr, BuildResult());
        return;
    }
    // This run takes over an ask still waiting for its follow-up, including its refusal of
    // updates. Clearing the flag makes a follow-up already posted return without starting a second
    // run.
    if (mAskPending) {
        updates = updates && mAskUpdates;
        mAskPending = false;
        mAskUpdates = true;
    }
    const std::shared_ptr<Auth_DependencyHost> host = mLinks.host.lock();
    if (!host || !mLinks.dependencies) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }

    std::vector<Entry> entries;
    static_cast<void>(Auth_InstallDependencies::Parse(appData, entries)); // ignored: no entry
    auto run = std::make_shared<RunState>();
    run->app = mName;
    std::vector<Entry> plugins;
    std::vector<Entry> apps;
    for (Entry& entry : entries) {
        if (entry.launch == 0)
            continue;
        // Without updates, an update-only entry is dropped and an install-or-update entry is
        // reduced to a plain install, so an ask that refuses updates still installs what is
        // absent.
        if (!updates) {
            if (entry.policy == Auth_InstallDependencies::eUpdate)
                continue;
            if (entry.policy == Auth_InstallDependencies::eInstallOrUpdate)
                entry.policy = Auth_InstallDependencies::eInstall;
        }
        // Background is tested before the kind, so this list mixes plug-ins and apps;
        // QueueBackground separates them later.
        if (entry.background)
            run->background.push_back(entry);
        else if (entry.kind == Auth_InstallDependencies::ePlugin)
            plugins.push_back(entry);
        else
            apps.push_back(entry);
    }

    // From here on this is the current run. Callbacks hold a run weakly, so a late completion of a
    // replaced run does nothing once that run has been released.
    mRunState = run;
    mForegroundCount = 0;
    mBackgroundCount = static_cast<int64_t>(run->background.size());
    mTotalSize = 0;
    SetPercentComplete(0);
    Publish("background_count");
    const bool privateHelper = PluginFormatPrefs::IsPrivateHelperMode();
    Log(eZovLog_Severity_Info,
        "'%s' declares %zu foreground plugin(s), %zu foreground app(s), %zu background entr%s "
        "(%s).",
        mName.c_str(), plugins.size(), apps.size(), run->background.size(),
        EntriesWord(run->background.size()),
        privateHelper ? "ORLEN's private helper, no wrappers" : "the plugin format pref");

    const std::weak_ptr<Auth_SrvAppLaunchDependencies> weak = Weak();
    // The callback holds this object weakly because the object itself owns the progress; a strong
    // capture would keep both alive for good.
    mProgress = std::make_shared<ZovProgress>("Launch dependencies", 100, [weak](double percent) {
        if (const auto self = weak.lock())
            self->SetPercentComplete(percent);
    });
    const std::weak_ptr<ZovProgress> progress = mProgress;
    // Passes on whole percentages only when they change: 41.6 and 42.3 both round to 42, so the
    // second is dropped. Starting at -1 lets a first 0 through, and the atomic exchange compares
    // and stores in one step, so concurrent reports of the same value pass once.
    auto last = std::make_shared<std::atomic<int64_t>>(-1);
    run->aggregator = std::make_shared<Auth_DependencyProgressAggregator>(
        [progress, last](double value) {
            const int64_t whole = std::max<int64_t>(0, std::llround(value));
            if (last->exchange(whole) == whole)
                return;
            if (const auto held = progress.lock())
                held->SetProgress(static_cast<uint64_t>(whole));
        },
        [app = mName](const char* error) {
            if (error)
                Log(eZovLog_Severity_Warn, "a launch plugin of '%s' failed (%s).", app.c_str(),
                    error);
        });

    for (const Entry& entry : plugins) {
        // An id declared twice is queued and counted once, with the first entry's settings.
        if (run->pending.count(entry.id) != 0)
            continue;
        // Entered before the request is made, because OnLaunchPluginDone ignores an id that is not
        // in the set.
        run->pending.insert(entry.id);
        bool queued = false;
        Auth_InstallDependencies::Extras extras;
        extras.onComplete = PluginDone(run, entry.id);
        // Failures are logged by the step; the run goes on without the plug-in.
        static_cast<void>(
            mLinks.dependencies->QueuePluginDependency(entry, mName, extras, &queued));
        // The queue decides whether there is anything to wait for. A plug-in that is not in it
        // after the request, whatever the reason, is neither pending nor counted.
        const std::shared_ptr<Auth_Plugin> item = host->FindQueuedPlugin(entry.id);
        if (!item) {
            run->pending.erase(entry.id);
            continue;
        }
        ++mForegroundCount;
        // An item that was queued earlier and already reports to an aggregator keeps it. It still
        // counts as foreground and is still waited for, but adds nothing to this run's percentage
        // or total size.
        if (!queued && item->HasDependencyAggregator())
            continue;
        item->SetDependencyAggregator(run->aggregator);
        run->aggregator->RegisterChild(item, SizeOf(*item));
    }

    // StartBackgroundIfSettled refuses to act while this flag is set, so a set that is empty only
    // because the loop has not filled it yet cannot pass for a settled run.
    run->queueing = false;
    // Foreground apps are handed over with an empty completion: they are not in the pending set or
    // the foreground count, so the state can reach done before they finish.
    if (!apps.empty())
        mLinks.dependencies->QueueAppDependencies(apps, mName, [](const char*) {});
    mTotalSize = static_cast<int64_t>(run->aggregator->GetTotalSize());
    Publish("total_size");
    Publish("foreground_count");
    // The counts and the size are published before the state, so a listener woken by the state
    // reads the figures of this run.
    SetLaunchState(run->pending.empty() ? eDone : eInstalling);
    if (!run->pending.empty())
        StartSettleTimer();
    // Answered before the background is started. If no plug-in is pending, the caller gets "done"
    // here and the next line queues the background entries at once; otherwise that line does
    // nothing.
    completion(nullptr, BuildResult());
    StartBackgroundIfSettled(run);
}

Auth_InstallDependencies::Completion
Auth_SrvAppLaunchDependencies::PluginDone(const std::shared_ptr<RunState>& run,
                                          const std::string& id)
{
    // Whatever context the completion arrives on, the work is posted to context 0, where the
    // pending set is changed. The error pointer is passed along uncopied, so its text must outlive
    // the post.
    return [weak = Weak(), weakRun = std::weak_ptr<RunState>(run), dispatch = mLinks.dispatch,
            id](const char* error) {
        const std::shared_ptr<ZovDispatch> main = dispatch.lock();
        if (!main)
            return;
        main->Post(0, [weak, weakRun, id, error] {
            const auto self = weak.lock();
            const auto held = weakRun.lock();
            if (self && held)
                self->OnLaunchPluginDone(held, id, error);
        });
    };
}

void Auth_SrvAppLaunchDependencies::OnLaunchPluginDone(const std::shared_ptr<RunState>& run,
                                                       const std::string& id, const char* error)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // A plug-in already dropped by PruneUnqueued, or reported twice, ends here and is not logged
    // again.
    if (run->pending.erase(id) == 0)
        return;
    if (error)
        Log(eZovLog_Severity_Info,
            "launch plugin '%s' of '%s' did not install (%s); %zu still pending.", id.c_str(),
            run->app.c_str(), error, run->pending.size());
    else
        Log(eZovLog_Severity_Info, "launch plugin '%s' of '%s' installed; %zu still pending.",
            id.c_str(), run->app.c_str(), run->pending.size());
    PruneUnqueued(run);
    StartBackgroundIfSettled(run);
}

// Drops the pending ids that the download queue no longer knows, which covers plug-ins that left
// it without their completion reaching this run. With the host gone nothing can be checked, so the
// set stays as it is.
void Auth_SrvAppLaunchDependencies::PruneUnqueued(const std::shared_ptr<RunState>& run)
{
    const std::shared_ptr<Auth_DependencyHost> host = mLinks.host.lock();
    if (!host)
        return;
    for (auto it = run->pending.begin(); it != run->pending.end();) {
        if (host->FindQueuedPlugin(*it)) {
            ++it;
            continue;
        }
        Log(eZovLog_Severity_Info, "launch plugin '%s' of '%s' is no longer queued.", it->c_str(),
            run->app.c_str());
        it = run->pending.erase(it);
    }
}

void Auth_SrvAppLaunchDependencies::StartSettleTimer()
{
    const std::shared_ptr<ZovDispatch> dispatch = mLinks.dispatch.lock();
    if (mSettleTimer != 0 || !dispatch)
        return;
    // A fallback for missing completions: it checks the queue by itself, so the run can settle
    // even if no callback comes. A nonzero mSettleTimer marks a running timer and prevents a
    // second one.
    mSettleTimer = dispatch->StartTimer(
        0,
        [weak = Weak()] {
            const auto self = weak.lock();
            if (!self || !self->mRunState)
                return;
            const std::shared_ptr<RunState> current = self->mRunState;
            self->PruneUnqueued(current);
            self->StartBackgroundIfSettled(current);
        },
        mLinks.settleInterval);
}

void Auth_SrvAppLaunchDependencies::StopSettleTimer()
{
    if (mSettleTimer == 0)
        return;
    if (const std::shared_ptr<ZovDispatch> dispatch = mLinks.dispatch.lock())
        dispatch->StopTimer(0, mSettleTimer, false);
    // Cleared even if the dispatcher has gone, so that a later run can start a timer again.
    mSettleTimer = 0;
}

void Auth_SrvAppLaunchDependencies::StartBackgroundIfSettled(const std::shared_ptr<RunState>& run)
{
    // Each caller may call this freely: it acts once per run, when queueing is over and no id is
    // pending. The settled flag is set before any other work, so a nested call returns here.
    if (run->queueing || !run->pending.empty() || run->settled)
        return;
    run->settled = true;
    // A run that has been replaced still queues its own background entries, but leaves the timer,
    // the state and the waiting ask to the current run.
    const bool current = run == mRunState;
    if (current) {
        StopSettleTimer();
        SetLaunchState(eDone);
    }
    QueueBackground(run);
    if (!current || !mAskPending)
        return;
    // Posted instead of called, because Run itself can be on the stack here. In that case Run
    // takes the ask over, and the posted call finds nothing pending.
    if (const std::shared_ptr<ZovDispatch> dispatch = mLinks.dispatch.lock())
        dispatch->Post(0, [weak = Weak()] {
            if (const auto self = weak.lock())
                self->RunFollowUp();
        });
}

void Auth_SrvAppLaunchDependencies::QueueBackground(const std::shared_ptr<RunState>& run)
{
    if (run->background.empty() || !mLinks.dependencies)
        return;
    Log(eZovLog_Severity_Info, "foreground of '%s' settled, queueing %zu background entr%s.",
        run->app.c_str(), run->background.size(), EntriesWord(run->background.size()));
    std::vector<Entry> apps;
    std::vector<Entry> plugins;
    for (const Entry& entry : run->background)
        (entry.kind == Auth_InstallDependencies::ePlugin ? plugins : apps).push_back(entry);
    const std::shared_ptr<Auth_InstallDependencies> dependencies = mLinks.dependencies;
    // Apps go first and the plug-ins follow from the callback, even after an error. The plug-ins
    // are queued nowhere else, so the callback has to come for an empty app list too. The lambda
    // owns the dependencies object and needs nothing from this one.
    dependencies->QueueAppDependencies(
        apps, run->app,
        [dependencies, plugins = std::move(plugins), app = run->app](const char* /*error*/) {
            for (const Entry& entry : plugins)
                // Failures are logged by the step; background installs are not tracked.
                static_cast<void>(dependencies->QueuePluginDependency(entry, app, {}));
        });
}

void Auth_SrvAppLaunchDependencies::RunFollowUp()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Another run may have started since the post. If it took the ask over, there is nothing to
    // do; if a new ask came during its install, that ask stays pending until that run settles.
    if (!mAskPending || mState == eInstalling)
        return;
    // Read before the reset below, which restores the default for the next ask; the value is then
    // passed to Run.
    const bool updates = mAskUpdates;
    mAskPending = false;
    mAskUpdates = true;
    const std::shared_ptr<Auth_DependencyHost> host = mLinks.host.lock();
    // The app is looked up again, so the follow-up uses the app data the catalogue holds now, not
    // the data of the earlier ask.
    const std::shared_ptr<Auth_SrvCloudApp> app = host ? host->GetCatalogApp(mName) : nullptr;
    if (!app) {
        Log(eZovLog_Severity_Warn, "'%s' is no longer in the cloud catalog; no follow-up run.",
            mName.c_str());
        return;
    }
    Log(eZovLog_Severity_Info,
        "'%s' resolving again for an ask made while installing (updates %s).", mName.c_str(),
        updates ? "allowed" : "skipped");
    Run(app->GetAppData(),
        ZovSrv_MakeCompletion([name = mName](const char* error, const ZovJsonDocumentPtr&) {
            if (error)
                Log(eZovLog_Severity_Warn, "'%s' follow-up run failed (%s).", name.c_str(), error);
        }),
        updates);
}
