/*
 * Exposes the state of the running daemon and of a test run as named properties of an object in
 * the tree, and adds a command that reports memory, CPU, OS and disk figures. Reads pick the
 * property by a hash of its name, and names not handled here go on to the base class. Test texts
 * and their details change in two ways: a client sets them, or an error or assertion callback
 * captures them. The callbacks copy what they are given and hand it to DispatchOnMain, whose task
 * stores it and announces the change. Error callbacks are registered from construction to
 * destruction, assertion callbacks from Initialize to Shutdown.
 */
#include "tree/ZovSrv_StatusObject.h"

#include "foundation/json/JsonGetString.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "foundation/ZovVar.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/system/ZovSystemUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ServerLink.h"
#include "tree/ZovSrv_ToolInfo.h"

#include "foundation/log/ZovLogSecrets.h"

#include <sys/statvfs.h>

namespace {

// Hashing at compile time lets the property names serve as case labels. Two names with the same
// hash would become duplicate labels in GetPropertyValue and fail to build.
constexpr uint32_t kHashName = Zov::Fnv1a32("name");
constexpr uint32_t kHashVersion = Zov::Fnv1a32("version");
constexpr uint32_t kHashConfig = Zov::Fnv1a32("config");
constexpr uint32_t kHashFeatureKeys = Zov::Fnv1a32("feature_keys");
constexpr uint32_t kHashTimestamp = Zov::Fnv1a32("timestamp");
constexpr uint32_t kHashTimeoutMs = Zov::Fnv1a32("timeout_ms");
constexpr uint32_t kHashTestName = Zov::Fnv1a32("test_name");
constexpr uint32_t kHashTestAssert = Zov::Fnv1a32("test_assert");
constexpr uint32_t kHashTestAssertDetails = Zov::Fnv1a32("test_assert_details");
constexpr uint32_t kHashTestError = Zov::Fnv1a32("test_error");
constexpr uint32_t kHashTestErrorDetails = Zov::Fnv1a32("test_error_details");
constexpr uint32_t kHashUsbAudioStuck = Zov::Fnv1a32("usb_audio_stuck");

// The names that GetPropertyNames reports. A new property needs an entry here, a hash above and a
// case in GetPropertyValue, and then either a branch in SetPropertyValueImpl or a case in
// IsPropertyReadOnly.
constexpr const char* kPropertyNames[] = {"name",
                                          "version",
                                          "config",
                                          "feature_keys",
                                          "timestamp",
                                          "timeout_ms",
                                          "test_name",
                                          "test_assert",
                                          "test_assert_details",
                                          "test_error",
                                          "test_error_details",
                                          "usb_audio_stuck"};

// A text that stays null while it is empty.
void SetTextOrNull(const std::string& text, ZovJsonValue& out, ZovJsonAllocator& allocator)
{
    if (text.empty())
        out.SetNull();
    else
        out.SetString(text, allocator);
}

// Replaces a record's details with a copy of value, in a fresh pool so that
// repeated records do not pile up in the old one.
void ReplaceDetails(ZovJsonDocument& details, const ZovJsonValue& value)
{
    // The copy is finished before the swap, so details holds either the old content or the
    // complete new one. After the swap the old content and its pool belong to fresh and go away
    // with it on return.
    ZovJsonDocument fresh;
    fresh.CopyFrom(value, fresh.GetAllocator());
    details.Swap(fresh);
}

// Writes an alias of a shared document that is never changed, which the
// pool then keeps alive; false when the pool has no room to keep it.
bool AliasShared(const ZovJsonDocumentConstPtr& document, ZovJsonValue& out,
                 ZovJsonAllocator& allocator)
{
    // The pool has to hold the document before out points into it. On failure out is left
    // untouched, so the caller can still fill it by copying.
    if (!allocator.KeepAlive(document))
        return false;
    out.SetAlias(*document);
    return true;
}

// The file layer of the current daemon's feature keys, or null.
ZovJsonDocumentConstPtr FileLayer(const ZovDaemon& daemon)
{
    // The set of layers may itself be null, which gives the same answer as a missing file layer.
    const auto& layers = daemon.GetFeatureKeyLayers();
    return layers ? layers->GetLayer(ZovFeatureKeyLayers::eLayer_File) : nullptr;
}

// Gives a callback's borrowed value an owner that a queued task can carry past the end of the
// callback.
ZovJsonDocumentPtr CopyToShared(const ZovJsonValue& value)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->CopyFrom(value, document->GetAllocator());
    return document;
}

// Stores a text written by a test driver when it changes; a new text that is
// not empty is logged under General after the prefix.
void StoreLoggedText(std::string& stored, const std::string& text, ZovLog_Severity severity,
                     const char* prefix)
{
    // Setting the same text again is neither logged nor stored, so a driver that repeats itself
    // adds one log line, not many.
    if (text == stored)
        return;
    if (!text.empty() && ZovLog::IsLineEnabled(eZovLog_Category_General, severity))
        ZovLog::Printf(eZovLog_Category_General, severity, "%s%s", prefix, text.c_str());
    // Stored even when nothing was logged, so an empty text clears the old one silently and a
    // switched-off log line does not lose the value.
    stored = text;
}

// Returned by reference so that SetSystemDrivePath can assign through it and Execute reads the
// same string. As a function-local static it is built on first use, whichever of the two comes
// first.
std::string& SystemDrivePath()
{
    static std::string sPath = "/";
    return sPath;
}

} // namespace

ZovSrv_StatusObject::ZovSrv_StatusObject()
{
    // The cast selects the listener base of this object. The destructor uses the same cast, so the
    // pointer it removes equals the one added here.
    if (const auto registry = ZovErrorListenerRegistry::Instance())
        registry->AddListener(static_cast<ZovErrorListener*>(this));
}

ZovSrv_StatusObject::~ZovSrv_StatusObject()
{
    if (const auto registry = ZovErrorListenerRegistry::Instance())
        registry->RemoveListener(static_cast<ZovErrorListener*>(this));
    // Shutdown normally did this; an object let go without it must not stay
    // behind among the assertion listeners.
    Zov::RemoveAssertListener(this);
}

std::string ZovSrv_StatusObject::GetName() const
{
    return "status";
}

// True means the name is known, even if the value is null. A property with nothing to show
// therefore answers null and does not fall through to the base class.
bool ZovSrv_StatusObject::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                           ZovJsonAllocator& allocator)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    switch (hash) {
    case kHashName:
    case kHashVersion:
    case kHashConfig:
    case kHashTimestamp: {
        // The local shared_ptr keeps this daemon alive until the value is written, even if
        // sCurrent is replaced meanwhile.
        const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
        // Null is set first because two paths leave it in place: no current daemon, and a config
        // request when there is no file layer. The config is the last branch below and passes
        // through MaskDocument before it is copied out.
        out.SetNull();
        if (!daemon)
            return true;
        if (hash == kHashName)
            out.SetString(daemon->GetDaemonName(), allocator);
        else if (hash == kHashVersion)
            out.SetString(daemon->mVersion, allocator);
        else if (hash == kHashTimestamp)
            out.SetString(daemon->mBuildTime, allocator);
        else if (const ZovJsonDocumentConstPtr file = FileLayer(*daemon))
            out.CopyFrom(*ZovLogSecrets::MaskDocument(*file), allocator);
        return true;
    }
    case kHashFeatureKeys:
        out.SetObject();
        ZovFeatureKeys::Dump(false, out, allocator);
        return true;
    case kHashTimeoutMs:
        // Stays null while no server link can be reached, for example before the object hangs
        // below a root.
        out.SetNull();
        if (const std::shared_ptr<ZovSrv_ServerLink> link = GetServerLink())
            out.SetInt64(link->GetConnectionTimeout());
        return true;
    case kHashTestName:
        SetTextOrNull(mTestName, out, allocator);
        return true;
    case kHashTestAssert:
        SetTextOrNull(mTestAssert, out, allocator);
        return true;
    case kHashTestAssertDetails:
        out.CopyFrom(mTestAssertDetails, allocator);
        return true;
    case kHashTestError:
        SetTextOrNull(mTestError, out, allocator);
        return true;
    case kHashTestErrorDetails:
        out.CopyFrom(mTestErrorDetails, allocator);
        return true;
    case kHashUsbAudioStuck:
        out.SetBool(mUsbAudioStuck);
        return true;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
}

bool ZovSrv_StatusObject::GetPropertyValueForRequest(const std::string& name,
                                                     ZovSrv_Parameters& parameters,
                                                     ZovJsonValue& out, ZovJsonAllocator& allocator)
{
    // A reply is written and let go, never changed: it may read the shared
    // documents in place instead of copying some hundreds of members.
    const uint32_t hash = Zov::Fnv1a32(name);
    // If the pool cannot keep the document, control drops to the base class call at the end, as it
    // does for the other names.
    if (hash == kHashFeatureKeys && AliasShared(ZovFeatureKeys::DumpShared(false), out, allocator))
        return true;
    if (hash == kHashConfig) {
        const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
        // No daemon, no file layer or a failed alias all end in the base class call. The alias
        // points at the masked document, so this shortcut shows the same masking as
        // GetPropertyValue.
        if (const ZovJsonDocumentConstPtr file = daemon ? FileLayer(*daemon) : nullptr)
            if (AliasShared(ZovLogSecrets::MaskDocument(*file), out, allocator))
                return true;
    }
    return ZovSrv_Object::GetPropertyValueForRequest(name, parameters, out, allocator);
}

// Returns null on success and an error key on failure.
const char* ZovSrv_StatusObject::SetPropertyValueImpl(const std::string& name,
                                                      const ZovJsonValue& value)
{
    if (name == "timeout_ms") {
        // A value that is not an integer counts as 0, so the string "5000" sets a timeout of 0 and
        // is not refused.
        const int64_t milliseconds = value.IsInt64() ? value.GetInt64() : 0;
        const std::shared_ptr<ZovSrv_ServerLink> link = GetServerLink();
        if (!link)
            return ZovSrv_ErrorKeys::kInvalidObject;
        if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                           "ZovSrv_StatusObject:timeout_ms(%s) - %lld ms",
                           link->GetServerName().c_str(), static_cast<long long>(milliseconds));
        link->SetConnectionTimeout(milliseconds);
        return nullptr;
    }
    if (name == "test_name") {
        // StoreLoggedText ignores an unchanged name, but SetTestName is called each time, changed
        // or not.
        const std::string text = JsonGetString(value);
        StoreLoggedText(mTestName, text, eZovLog_Severity_Info, "autotest_name:");
        Zov::SetTestName(text);
        return nullptr;
    }
    if (name == "test_error") {
        StoreLoggedText(mTestError, JsonGetString(value), eZovLog_Severity_Warn,
                        "Autotest error: ");
        return nullptr;
    }
    if (name == "test_assert") {
        // Unlike the test name and the test error, this text is stored without a log line.
        mTestAssert = JsonGetString(value);
        return nullptr;
    }
    if (name == "test_error_details") {
        // The details are replaced as a whole, not merged, so members missing from the new value
        // are gone afterwards.
        ReplaceDetails(mTestErrorDetails, value);
        return nullptr;
    }
    if (name == "test_assert_details") {
        ReplaceDetails(mTestAssertDetails, value);
        return nullptr;
    }
    return ZovSrv_Object::SetPropertyValueImpl(name, value);
}

void ZovSrv_StatusObject::GetPropertyNames(std::vector<std::string>& names)
{
    // Appends to whatever the caller already collected; the base class then adds its own names
    // after these.
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
    ZovSrv_Object::GetPropertyNames(names);
}

// The properties listed here have no branch in SetPropertyValueImpl. The ones that do, such as
// timeout_ms and test_name, get their answer from the base class.
bool ZovSrv_StatusObject::IsPropertyReadOnly(const std::string& name)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashName:
    case kHashVersion:
    case kHashConfig:
    case kHashFeatureKeys:
    case kHashTimestamp:
    case kHashUsbAudioStuck:
        return true;
    default:
        return ZovSrv_Object::IsPropertyReadOnly(name);
    }
}

// Copies the id and the record because the queued task may run after this call has returned, when
// the caller's data may be gone. The storing itself is left to RecordError inside the task.
void ZovSrv_StatusObject::OnError(const char* id, const ZovJsonValue& record, int32_t category,
                                  int32_t /*severity*/, const char* /*function*/,
                                  const char* /*file*/, int32_t /*line*/)
{
    // An assertion's own error record: OnAssert records it.
    if (!id || category == eZovLog_Category_Asserts)
        return;
    std::string message(id);
    ZovJsonDocumentPtr details = CopyToShared(record);
    // A weak pointer, so a waiting task does not prolong the object's life. If the object is gone
    // when the task runs, the record is dropped.
    std::weak_ptr<ZovSrv_StatusObject> weak = WeakFromThis<ZovSrv_StatusObject>();
    ZovDispatch::DispatchOnMain(
        [weak = std::move(weak), message = std::move(message), details = std::move(details)] {
            if (const std::shared_ptr<ZovSrv_StatusObject> self = weak.lock())
                self->RecordError(message, details);
        },
        false);
}

// Packs the place of the assertion into a details object and queues it with the condition, in the
// same way as OnError. Null strings become "<unknown>", so the function and file members are
// present in every record.
void ZovSrv_StatusObject::OnAssert(const char* condition, const char* function, const char* file,
                                   int line, const std::string& reportId,
                                   const std::string& reportLink, Zov::EAssertType /*type*/)
{
    constexpr const char* kUnknown = "<unknown>";
    auto details = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = details->GetAllocator();
    details->AddMember("function", ZovJsonValue(function ? function : kUnknown, allocator),
                       allocator);
    details->AddMember("file", ZovJsonValue(file ? file : kUnknown, allocator), allocator);
    details->AddMember("line", ZovJsonValue(line), allocator);
    // The two report members go together and depend on the id alone. Without an id the details
    // have three members, with one they have five.
    if (!reportId.empty()) {
        details->AddMember("sentry_id", ZovJsonValue(reportId, allocator), allocator);
        details->AddMember("sentry_url", ZovJsonValue(reportLink, allocator), allocator);
    }
    std::string text(condition ? condition : kUnknown);
    std::weak_ptr<ZovSrv_StatusObject> weak = WeakFromThis<ZovSrv_StatusObject>();
    ZovDispatch::DispatchOnMain(
        [weak = std::move(weak), text = std::move(text), details = std::move(details)] {
            if (const std::shared_ptr<ZovSrv_StatusObject> self = weak.lock())
                self->RecordAssert(text, details);
        },
        false);
}

void ZovSrv_StatusObject::RecordError(const std::string& message, const ZovJsonDocumentPtr& details)
{
    Record(mTestError, mTestErrorDetails, message, *details, "test_error", "test_error_details");
}

void ZovSrv_StatusObject::RecordAssert(const std::string& condition,
                                       const ZovJsonDocumentPtr& details)
{
    Record(mTestAssert, mTestAssertDetails, condition, *details, "test_assert",
           "test_assert_details");
}

// Shared by errors and assertions: the references choose which pair of fields is updated, and the
// two names must belong to that same pair, since they are what gets announced.
void ZovSrv_StatusObject::Record(std::string& text, ZovJsonDocument& storedDetails,
                                 const std::string& newText, const ZovJsonValue& newDetails,
                                 const char* textName, const char* detailsName)
{
    // The same record again changes nothing.
    if (newText == text && ZovVar::Equals(newDetails, storedDetails))
        return;
    const std::shared_ptr<ZovSrv_ServerLink> link = GetServerLink();
    // The batch lives until return and so spans both notifications. It is declared after link,
    // hence destroyed before it, and the raw pointer stays valid for the batch's whole life. That
    // pointer is null when there is no link.
    ZovSrv_LinkBatch batch(link.get(), textName);
    // Text and details are both stored before the first notification, so a reader that reacts to
    // it finds the new pair and not a mix of old and new.
    text = newText;
    ReplaceDetails(storedDetails, newDetails);
    NotifyPropertyChanged(textName, std::string(), 0, nullptr);
    NotifyPropertyChanged(detailsName, std::string(), 0, nullptr);
}

void ZovSrv_StatusObject::Initialize()
{
    Zov::AddAssertListener(this);
    AddCommand(std::make_shared<ZovSrv_SystemInfo>());
}

void ZovSrv_StatusObject::Shutdown()
{
    // The destructor removes the listener again, so in a normal teardown RemoveAssertListener runs
    // twice for the same object and has to accept one that is no longer registered.
    Zov::RemoveAssertListener(this);
}

// Climbs from the parent upwards, holding each ancestor while it is examined. The nearest root
// ends the search, even if its own link is null; without a root the result is null.
std::shared_ptr<ZovSrv_ServerLink> ZovSrv_StatusObject::GetServerLink()
{
    for (std::shared_ptr<ZovSrv_Object> up = GetParent(); up; up = up->GetParent())
        if (const auto* root = dynamic_cast<ZovSrv_Root*>(up.get()))
            return root->GetServerLink();
    return nullptr;
}

// ---- system_info -------------------------------------------------------------

ZovSrv_SystemInfo::ZovSrv_SystemInfo() : ZovSrv_Command("system_info") {}

void ZovSrv_SystemInfo::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("system_info",
                               "Returns system information including RAM, CPU, OS, and disk space");
}

// Ignores target and parameters and returns null, meaning success, on every path. A failed disk
// query shows up in the values and not as an error.
const char* ZovSrv_SystemInfo::Execute(ZovSrv_Object* /*target*/,
                                       const ZovJsonValue& /*parameters*/, ZovJsonDocument& result)
{
    ZovJsonAllocator& allocator = result.GetAllocator();
    result.SetObject();
    result.AddMember("physical_ram",
                     ZovJsonValue(static_cast<int64_t>(ZovSystemUtils::GetPhysicalMemory())),
                     allocator);
    result.AddMember("vm_used",
                     ZovJsonValue(static_cast<int64_t>(ZovSystemUtils::GetResidentMemory())),
                     allocator);
    result.AddMember("os_name", ZovJsonValue(ZovSystemUtils::GetOSVersionString(), allocator),
                     allocator);
    result.AddMember("user_name", ZovJsonValue(ZovSystemUtils::GetUserName(), allocator),
                     allocator);
    result.AddMember("num_cores", ZovJsonValue(ZovSystemUtils::GetLogicalCPUCount()), allocator);

    // These stay at -1 if statvfs fails, which lets a reader tell an unknown size from a disk with
    // 0 bytes left.
    int64_t capacity = -1;
    int64_t free = -1;
    int64_t available = -1;
    struct statvfs vfs {};
    if (::statvfs(SystemDrivePath().c_str(), &vfs) == 0) {
        // statvfs counts blocks in units of f_frsize. With 4096-byte units and 1000000 blocks the
        // capacity is 4096000000 bytes, more than 32 bits hold, so both factors are widened before
        // multiplying. f_bfree includes blocks reserved for privileged users, f_bavail leaves them
        // out.
        const auto block = static_cast<int64_t>(vfs.f_frsize);
        capacity = block * static_cast<int64_t>(vfs.f_blocks);
        free = block * static_cast<int64_t>(vfs.f_bfree);
        available = block * static_cast<int64_t>(vfs.f_bavail);
    }
    // Built with the result's allocator, so the nested object draws on the same pool as the
    // document that will hold it.
    ZovJsonValue drive(ZovJson::kObjectType);
    drive.AddMember("capacity", ZovJsonValue(capacity), allocator);
    drive.AddMember("free", ZovJsonValue(free), allocator);
    drive.AddMember("available", ZovJsonValue(available), allocator);
    result.AddMember("system_drive", drive, allocator);
    return nullptr;
}

void ZovSrv_SystemInfo::SetSystemDrivePath(const std::string& path)
{
    // An empty path restores the default "/". The change applies from the next Execute on, for
    // every instance of the command, because the path is shared.
    SystemDrivePath() = path.empty() ? std::string("/") : path;
}
