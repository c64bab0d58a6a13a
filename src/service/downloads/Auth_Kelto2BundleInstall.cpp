#include "service/downloads/Auth_Kelto2BundleInstall.h"

#include "foundation/ZovEnumNames.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_StagedPlacement.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Executor = Auth_InstallExecutor;

#define K2_LOG(severity, ...)                                                                      \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, severity))                        \
            ZovLog::Printf(eZovLog_Category_AuthDownload, severity, __VA_ARGS__);                  \
    } while (0)

constexpr auto eError = eZovLog_Severity_Error;
constexpr auto eWarn = eZovLog_Severity_Warn;
constexpr auto eInfo = eZovLog_Severity_Info;
constexpr auto eDebug = eZovLog_Severity_Debug;

constexpr const char* kBundleExtension = ".kelto2plugin";

const std::vector<std::string>& ComponentNames()
{
    static const std::vector<std::string> names = {"data", "vst", "vst-mono", "vst-select",
                                                   "vst3", "au",  "aax"};
    return names;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The first folder of `folder`, in the file system's order, that `match`
// accepts; empty when none.
template <typename Match> fs::path FindFolder(const fs::path& folder, Match match)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code kindError;
        if (entry.is_directory(kindError) && match(entry.path().filename().string()))
            return entry.path();
    }
    return {};
}

fs::path FindBundle(const std::string& id, const fs::path& folder)
{
    std::string derived = id;
    static_cast<void>(ZovStringUtils::ReplaceFirst(derived, "kelto_", "zovra_")); // may be absent
    derived += kBundleExtension;
    fs::path bundle = FindFolder(folder, [&](const std::string& name) { return name == derived; });
    if (!bundle.empty())
        return bundle;
    bundle = FindFolder(folder, [](const std::string& name) {
        return name.size() > std::string(kBundleExtension).size() &&
               EndsWith(name, kBundleExtension);
    });
    if (!bundle.empty())
        K2_LOG(eInfo, "InstallZovcKelto2Plugin: derived name '%s' not found, using '%s' for %s",
               derived.c_str(), bundle.filename().c_str(), id.c_str());
    return bundle;
}

// Whether a component of this name belongs to the requested formats (an
// empty list asks for all).
bool IsRequested(const std::string& name, const std::vector<Zov::ESDKType>& requested)
{
    if (requested.empty() || name == "vst")
        return true;
    const Zov::ESDKType type =
        name == "vst-mono" || name == "vst-select" ? Zov::eSDKType_VST : StringToSDKType(name);
    if (type == Zov::eSDKType_None) // "data" and names of no format
        return true;
    return std::find(requested.begin(), requested.end(), type) != requested.end();
}

auto Fields(const Executor::ReceiptAction& r)
{
    return std::tie(r.type, r.path, r.operation, r.domain, r.key, r.value, r.data, r.regType,
                    r.dataList, r.msiPath, r.msiAction, r.elevate);
}

// The records of an existing receipt file; none when it is missing or does
// not parse.
std::vector<Executor::ReceiptAction> ReadReceiptActions(const std::string& path)
{
    std::vector<Executor::ReceiptAction> out;
    if (!ZovFileUtils::Exists(path))
        return out;
    ZovJsonDocument document;
    std::string errorText;
    if (!ZovVar::FromFile(document, path, errorText) || !document.IsObject())
        return out;
    const auto actions = document.FindMember("actions");
    if (actions == document.MemberEnd() || !actions->value.IsArray())
        return out;
    const auto text = [](const ZovJsonValue& object, const char* name) {
        const auto it = object.FindMember(name);
        return it != object.MemberEnd() && it->value.IsString()
                   ? std::string(it->value.GetString(), it->value.GetStringLength())
                   : std::string();
    };
    for (const ZovJsonValue& element : actions->value.GetArray()) {
        if (!element.IsObject())
            continue;
        Executor::ReceiptAction record;
        record.type = text(element, "type");
        record.path = text(element, "path");
        record.operation = text(element, "operation");
        record.domain = text(element, "domain");
        record.key = text(element, "key");
        record.value = text(element, "value");
        if (const auto data = element.FindMember("data");
            data != element.MemberEnd() && data->value.IsArray()) {
            for (const ZovJsonValue& item : data->value.GetArray())
                if (item.IsString())
                    record.dataList.emplace_back(item.GetString(), item.GetStringLength());
        } else {
            record.data = text(element, "data");
        }
        record.regType = text(element, "regType");
        record.msiPath = text(element, "msiPath");
        record.msiAction = text(element, "msiAction");
        const auto elevate = element.FindMember("elevate");
        record.elevate = elevate != element.MemberEnd() && elevate->value.IsTrue();
        out.push_back(std::move(record));
    }
    return out;
}

// One bundle install: the run list, the receipt collector and the helper
// client every executor of it works with.
struct Kelto2Run {
    std::shared_ptr<Auth_Plugin> item;
    std::string id;
    std::vector<std::pair<std::string, std::string>> components; // name, script
    std::shared_ptr<HelperToolClientBase> helper;
    std::shared_ptr<Executor> collector;
    std::shared_ptr<Executor> current; // the component run under way
    // Where every component's copies are assembled, beside their targets,
    // until all of them have run.
    std::shared_ptr<Auth_StagedPlacement> placement;
    std::string receiptPath;
    std::function<void(const char*)> completion;
};

// Ends the run's placement (what it replaced, or what it staged, goes off
// the main context), then calls the completion.
void FinishPlacement(const std::shared_ptr<Kelto2Run>& run, bool committed, const char* result)
{
    Auth_StagedPlacement::Finish(run->placement, committed,
                                 [run, result] { run->completion(result); });
}

void WriteCollectedReceipt(const std::shared_ptr<Kelto2Run>& run, const char* result)
{
    run->collector->WriteReceipt(run->receiptPath, [run, result](const char* error) {
        // The install stands all the same: the line names the receipt.
        if (error)
            ZovLog::PrintfWithText(
                eZovLog_Category_AuthDownload, eWarn, run->receiptPath.c_str(),
                "InstallZovcKelto2Plugin: Failed to write install receipt for %s", run->id.c_str());
        FinishPlacement(run, result == nullptr, result);
    });
}

// A failure after some components ran: none of their copies is swapped in
// (the staging goes), but what else they did (folders, links, settings) is
// recorded with the records of the receipt they would have replaced, so
// that uninstalling still finds every file.
void FailAfterComponents(const std::shared_ptr<Kelto2Run>& run, size_t ran,
                         const char* key = ZovSrv_ErrorKeys::kAuthInvlalidPlugin)
{
    if (ran == 0) {
        FinishPlacement(run, false, key);
        return;
    }
    const auto& recorded = run->collector->GetReceiptActions();
    std::vector<Executor::ReceiptAction> older;
    for (const auto& record : ReadReceiptActions(run->receiptPath)) {
        const bool known = std::any_of(recorded.begin(), recorded.end(),
                                       [&](const auto& r) { return Fields(r) == Fields(record); });
        if (!known)
            older.push_back(record);
    }
    run->collector->AppendReceiptActions(older.begin(), older.end());
    WriteCollectedReceipt(run, key);
}

// Whether the components' copies placed anything outside the download's
// own folders, which go once the install ends: a copy within its component
// folder installs nothing. Staged targets count, and so do the receipt's
// copies (a copy onto a file already there stages nothing).
bool PlacedAnything(const Kelto2Run& run)
{
    const std::string downloaded = run.item->GetExtractionFolder().lexically_normal().string();
    const auto outside = [&](const std::string& text) {
        const fs::path path = fs::path(text).lexically_normal();
        return path.is_absolute() && path != downloaded &&
               !Auth_FileIO::IsInside(downloaded, path.string());
    };
    const auto targets = run.placement->Targets();
    const auto& records = run.collector->GetReceiptActions();
    return std::any_of(targets.begin(), targets.end(),
                       [&](const fs::path& target) { return outside(target.string()); }) ||
           std::any_of(records.begin(), records.end(), [&](const Executor::ReceiptAction& r) {
               return r.type == "copy" && outside(r.path);
           });
}

void RunComponent(const std::shared_ptr<Kelto2Run>& run, size_t index)
{
    const size_t count = run->components.size();
    const char* id = run->id.c_str();
    if (index == count && !PlacedAnything(*run)) {
        K2_LOG(eError, "InstallZovcKelto2Plugin: the components of %s placed nothing", id);
        FailAfterComponents(run, count, ZovSrv_ErrorKeys::kAuthPluginVerifyFailed);
        return;
    }
    if (index == count) {
        // Every component ran: their copies are swapped in together, the
        // manifests the disk scan reads last.
        if (const char* swapError =
                run->placement->Commit(ZovFileUtils::GetManifestFolder().string())) {
            K2_LOG(eError, "InstallZovcKelto2Plugin: the new files of %s could not be swapped in",
                   id);
            FinishPlacement(run, false, swapError);
            return;
        }
        K2_LOG(eInfo, "InstallZovcKelto2Plugin: All components installed for %s", id);
        WriteCollectedReceipt(run, nullptr);
        return;
    }
    const auto& [name, script] = run->components[index];
    K2_LOG(eInfo, "InstallZovcKelto2Plugin: Installing component '%s' (%zu/%zu) for %s",
           name.c_str(), index + 1, count, id);
    const auto executor = std::make_shared<Executor>(Executor::Doors{run->helper});
    run->current = executor;
    if (executor->LoadFromFile(script) != nullptr) {
        run->current.reset();
        K2_LOG(eError,
               "InstallZovcKelto2Plugin: Failed to load install.json for component '%s' of %s",
               name.c_str(), id);
        FailAfterComponents(run, index);
        return;
    }
    Executor::ExecutionContext context;
    context.sourceRoot = fs::path(script).parent_path().string();
    context.destRoot = context.sourceRoot;
    context.elevate = true;
    context.dryRun = false;
    context.placement = run->placement;
    executor->Execute(
        context,
        [run, name = name](float fraction, const std::string& phase, int at, int total) {
            K2_LOG(eDebug, "InstallZovcKelto2Plugin: %s/%s %.0f%% (%s %d/%d)", run->id.c_str(),
                   name.c_str(), static_cast<double>(fraction) * 100.0, phase.c_str(), at, total);
        },
        [run, index](const char* error) {
            // The run lets its executor go; the executor holds itself while
            // it calls its completion, so it goes once this has returned.
            const std::shared_ptr<Executor> executor = std::move(run->current);
            const std::string& component = run->components[index].first;
            if (error) {
                K2_LOG(eError,
                       "InstallZovcKelto2Plugin: Component '%s' failed for %s with error %s",
                       component.c_str(), run->id.c_str(), error);
                FailAfterComponents(run, index);
                return;
            }
            K2_LOG(eInfo, "InstallZovcKelto2Plugin: Component '%s' completed for %s",
                   component.c_str(), run->id.c_str());
            const auto& records = executor->GetReceiptActions();
            run->collector->AppendReceiptActions(records.begin(), records.end());
            const auto preflight = executor->GetExpandedUninstallPreflightActions();
            run->collector->AppendUninstallPreflightActions(preflight.begin(), preflight.end());
            RunComponent(run, index + 1);
        });
}

} // namespace

void Auth_Kelto2BundleInstall::Start(const std::shared_ptr<HelperToolClientBase>& helper,
                                     const std::shared_ptr<Auth_Plugin>& item,
                                     std::function<void(const char*)> completion)
{
    auto run = std::make_shared<Kelto2Run>();
    run->item = item;
    run->id = item->GetPluginID();
    run->completion = [completion = std::move(completion)](const char* error) {
        if (completion)
            completion(error);
    };
    const char* id = run->id.c_str();
    // The id names the receipt folder that writes replace and uninstalls
    // remove: it must be one path element.
    if (!Auth_FileIO::IsSinglePathElement(run->id)) {
        K2_LOG(eError, "InstallZovcKelto2Plugin: plugin id is not a folder name: %s", id);
        run->completion(ZovSrv_ErrorKeys::kAuthInvlalidPlugin);
        return;
    }
    const fs::path bundle = FindBundle(run->id, item->GetExtractionFolder());
    if (bundle.empty()) {
        K2_LOG(eError, "InstallZovcKelto2Plugin: plugin directory not found for %s", id);
        run->completion(ZovSrv_ErrorKeys::kAuthInvlalidPlugin);
        return;
    }
    for (const std::string& name : ComponentNames()) {
        const fs::path script = bundle / name / "install.json";
        if (!ZovFileUtils::Exists(script))
            continue;
        if (!IsRequested(name, item->mRequestedSDKTypes)) {
            K2_LOG(eInfo,
                   "InstallZovcKelto2Plugin: Skipping component '%s' for %s (not in requested "
                   "sdk_types)",
                   name.c_str(), id);
            continue;
        }
        ZovLog::PrintfWithText(
            eZovLog_Category_AuthDownload, eInfo, script.c_str(),
            "InstallZovcKelto2Plugin: Found component '%s' install.json:", name.c_str());
        run->components.emplace_back(name, script.string());
    }
    if (run->components.empty()) {
        K2_LOG(eError, "InstallZovcKelto2Plugin: no install.json files found for %s", id);
        run->completion(ZovSrv_ErrorKeys::kAuthInvlalidPlugin);
        return;
    }
    K2_LOG(eInfo, "InstallZovcKelto2Plugin: Installing %zu components for %s",
           run->components.size(), id);
    run->helper = helper;
    if (!run->helper) // every request then ends as with a lost connection
        run->helper = std::make_shared<HelperToolClient>();
    run->collector = std::make_shared<Executor>(Executor::Doors{run->helper});
    run->placement = std::make_shared<Auth_StagedPlacement>(
        run->id, Auth_StagedPlacement::DefaultJournalFolder());
    std::vector<std::string> formats;
    for (const Zov::ESDKType type : item->mComponentSDKTypes)
        formats.push_back(SDKTypeToString(type));
    // The version without its build number and tag.
    int64_t build = 0;
    std::string tag;
    run->collector->SetPackage(item->GetName(),
                               ZovStringUtils::ParseVersion(item->mVersion, &build, &tag), "");
    run->collector->SetOfferedSdkFormats(std::move(formats));
    run->receiptPath =
        (fs::path(Executor::GetReceiptsFolder()) / "plugins" / run->id / "receipt.json").string();
    RunComponent(run, 0);
}
