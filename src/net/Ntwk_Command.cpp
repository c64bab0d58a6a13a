/*
 * Builds and reads the commands of the protocol: a type, a URL and a JSON payload, with optional
 * parameters, an error and a batch of further commands. The constructors chain into one that also
 * draws the command's ID from a process-wide counter. Parameters are looked up in the JSON object
 * first and in the URL second. The parameter document and the batch are made on first need, and
 * data setters build their values with the payload's own allocator.
 */
#include "net/Ntwk_Command.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Decimal.h"

#include <atomic>
#include <string_view>

namespace {

// Relaxed order is enough, since the IDs must only differ and order no other memory. After
// INT32_MAX the count wraps to INT32_MIN.
std::atomic<int32_t> sNextCommandID{0};

// The position is the command type, so this table and kTypeHashes must keep the same order: "set"
// stands at 1 in both.
constexpr const char* kTypeNames[] = {"get", "set", "post", "data", "subscribe", "unsubscribe"};

constexpr uint32_t kTypeHashes[] = {
    Zov::Fnv1a32("get"),  Zov::Fnv1a32("set"),       Zov::Fnv1a32("post"),
    Zov::Fnv1a32("data"), Zov::Fnv1a32("subscribe"), Zov::Fnv1a32("unsubscribe"),
};

} // namespace

Ntwk_Command::Ntwk_Command(int32_t type) : Ntwk_Command(type, Ntwk_URL()) {}

Ntwk_Command::Ntwk_Command(int32_t type, const Ntwk_URL& url)
    : Ntwk_Command(type, url, std::make_shared<ZovJsonDocument>())
{
}

Ntwk_Command::Ntwk_Command(int32_t type, const Ntwk_URL& url, ZovJsonDocumentPtr document)
    : mID(sNextCommandID.fetch_add(1, std::memory_order_relaxed)), mCommand(type), mURL(url),
      mData(std::move(document))
{
}

Ntwk_Command::~Ntwk_Command() = default;

const char* Ntwk_Command::TypeToString(int32_t type)
{
    // The unsigned cast turns -1 into 4294967295, so one comparison rejects negative and too large
    // types.
    const auto index = static_cast<uint32_t>(type);
    return index < std::size(kTypeNames) ? kTypeNames[index] : "<unknown>";
}

const char* Ntwk_Command::OperationToString(int32_t operation)
{
    switch (operation) {
    case eOperation_None:
        return "none";
    case eOperation_Added:
        return "added";
    case eOperation_Removed:
        return "removed";
    default:
        ZOV_ASSERT(false);
        return "none";
    }
}

// Compares hashes only, so the listed names need distinct ones. The length is explicit and the
// name needs no terminating null.
int32_t Ntwk_Command::NameToType(const char* name, std::size_t length)
{
    if (!name || length == 0)
        return eCmd_Unknown;
    const uint32_t hash = Zov::Fnv1a32(std::string_view(name, length));
    for (std::size_t i = 0; i < std::size(kTypeHashes); ++i)
        if (kTypeHashes[i] == hash)
            return static_cast<int32_t>(i);
    return eCmd_Unknown;
}

const ZovJsonValue& Ntwk_Command::GetDataRoot() const
{
    return mData ? static_cast<const ZovJsonValue&>(*mData) : ZovVar::sNullValue;
}

bool Ntwk_Command::HasNonNullData() const
{
    return mData && !mData->IsNull();
}

ZovJsonDocument& Ntwk_Command::EnsureParameters()
{
    if (!mParameters)
        mParameters = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    else if (!mParameters->IsObject())
        mParameters->SetObject();
    return *mParameters;
}

void Ntwk_Command::GetParameter(std::string_view name, ZovJsonValue& out,
                                ZovJsonAllocator& allocator) const
{
    // A member found here wins even when its value is null; the URL is asked only when the name is
    // absent.
    if (mParameters && mParameters->IsObject()) {
        const auto member =
            mParameters->FindMember(name.data(), static_cast<ZovJson::SizeType>(name.size()));
        if (member != mParameters->MemberEnd()) {
            out.CopyFrom(member->value, allocator);
            return;
        }
    }
    std::string text;
    if (!mURL.GetParam(name, text)) {
        out.SetNull();
        return;
    }
    int64_t number = 0;
    if (Ntwk::ReadsBackAsInteger(text, number)) {
        // The narrow type is used where it fits: 2147483647 is stored as a 32-bit integer,
        // 2147483648 as a 64-bit one.
        if (number >= INT32_MIN && number <= INT32_MAX)
            out.SetInt(static_cast<int32_t>(number));
        else
            out.SetInt64(number);
    } else {
        out.SetString(text, allocator);
    }
}

ZovJsonDocumentPtr Ntwk_Command::GetParameterDocument(std::string_view name) const
{
    auto document = std::make_shared<ZovJsonDocument>();
    GetParameter(name, *document, document->GetAllocator());
    return document;
}

int64_t Ntwk_Command::GetParameterInt(std::string_view name) const
{
    if (mParameters && mParameters->IsObject()) {
        const auto member =
            mParameters->FindMember(name.data(), static_cast<ZovJson::SizeType>(name.size()));
        // A member that is no integer gives 0 without a look at the URL: a JSON string "7" reads
        // as 0, while "7" in the URL reads as 7.
        if (member != mParameters->MemberEnd())
            return member->value.IsInt64() ? member->value.GetInt64() : 0;
    }
    std::string text;
    return mURL.GetParam(name, text) ? std::atoll(text.c_str()) : 0;
}

void Ntwk_Command::SetURLParameter(const std::string& key, const std::string& value)
{
    mURL.SetParam(key, value);
}

void Ntwk_Command::SetError(const char* text)
{
    if (text) {
        mError = text;
        // Only the success status is replaced; a status of 500 set earlier stays. A null text
        // clears the message but leaves the status as it is.
        if (mStatus == 200)
            mStatus = 404;
    } else {
        mError.clear();
    }
    if (mData) {
        // The error takes the place of the whole payload, so data set before is lost.
        mData->SetObject();
        mData->AddMember("error", ZovJsonValue(mError, mData->GetAllocator()),
                         mData->GetAllocator());
    }
}

void Ntwk_Command::SetDataMember(const std::string& name, const ZovJsonValue& value)
{
    // A payload that is not an object is left alone and the value is dropped.
    if (!mData || !mData->IsObject())
        return;
    ZovJsonAllocator& allocator = mData->GetAllocator();
    const auto member = mData->FindMember(name);
    if (member != mData->MemberEnd())
        member->value.CopyFrom(value, allocator);
    else
        mData->AddMember(ZovJsonValue(name, allocator), ZovJsonValue(value, allocator), allocator);
}

// Appends a one-member object to the named array. Adding key "a" with 1 and then "b" with 2 under
// "items" gives {"items":[{"a":1},{"b":2}]}.
void Ntwk_Command::AddDataMember(const std::string& arrayName, const std::string& key,
                                 const ZovJsonValue& value)
{
    if (!mData || !mData->IsObject())
        return;
    ZovJsonAllocator& allocator = mData->GetAllocator();
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember(ZovJsonValue(key, allocator), ZovJsonValue(value, allocator), allocator);
    auto member = mData->FindMember(arrayName);
    if (member == mData->MemberEnd()) {
        mData->AddMember(ZovJsonValue(arrayName, allocator), ZovJsonValue(ZovJson::kArrayType),
                         allocator);
        // Looked up again because adding a member can move the storage and leave the old iterator
        // invalid.
        member = mData->FindMember(arrayName);
    } else if (!member->value.IsArray()) {
        return; // another kind of member stays as it is
    }
    member->value.PushBack(entry, allocator);
}

bool Ntwk_Command::GetDataAsBool(bool& out) const
{
    if (!mData || !mData->IsBool())
        return false;
    out = mData->GetBool();
    return true;
}

bool Ntwk_Command::GetDataAsString(std::string& out) const
{
    if (!mData || !mData->IsString())
        return false;
    // The explicit length keeps null characters inside the string.
    out.assign(mData->GetString(), mData->GetStringLength());
    return true;
}

Ntwk_Command::MultiData& Ntwk_Command::EnsureMultiData()
{
    if (!mMultiData)
        mMultiData = std::make_shared<MultiData>();
    return *mMultiData;
}

void Ntwk_Command::AddMultiCommand(const Ntwk_CommandPtr& command)
{
    EnsureMultiData().mCommands.push_back(command);
}

bool Ntwk_Command::GetMultiCommand(std::size_t index, Ntwk_CommandPtr& out) const
{
    // On false, out is untouched, so a caller can count up from 0 until the first false.
    if (!mMultiData || index >= mMultiData->mCommands.size())
        return false;
    out = mMultiData->mCommands[index];
    return true;
}
