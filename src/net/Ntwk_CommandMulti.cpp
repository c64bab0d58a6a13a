// Multi messages: queued sub-commands written as the array form of entries
// ({"path", "operation", "data"} per entry), and entries read back by index.

#include "net/Ntwk_Command.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"

void Ntwk_Command::EncodeMultiEntries(int32_t /*encoding*/)
{
    if (!mMultiData || mMultiData->mCommands.empty())
        return;
    if (!mData)
        mData = std::make_shared<ZovJsonDocument>();
    ZovJsonAllocator& allocator = mData->GetAllocator();
    ZovJsonValue entries(ZovJson::kArrayType);
    for (const Ntwk_CommandPtr& command : mMultiData->mCommands) {
        if (!command)
            continue;
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("path", ZovJsonValue(command->GetPath(), allocator), allocator);
        const int32_t operation = command->GetOperation();
        if (operation == eOperation_Added || operation == eOperation_Removed)
            entry.AddMember("operation", ZovJson::StringRef(OperationToString(operation)),
                            allocator);
        if (operation != eOperation_Removed)
            entry.AddMember("data", ZovJsonValue(command->GetDataRoot(), allocator), allocator);
        entries.PushBack(entry, allocator);
    }
    *mData = entries;
}

void Ntwk_Command::DecodeMultiEntries()
{
    EnsureMultiData().mPathNodes.clear();
}

std::size_t Ntwk_Command::GetNumMultiEntries() const
{
    if (mMultiData && !mMultiData->mCommands.empty())
        return mMultiData->mCommands.size();
    if (mData && mData->IsArray())
        return mData->Size();
    if (mMultiData && mData && mData->IsObject())
        return mMultiData->mPathNodes.size();
    return 0;
}

const ZovJsonValue* Ntwk_Command::GetMultiEntry(std::size_t index, std::string& path,
                                                int32_t& operation) const
{
    if (mMultiData && !mMultiData->mCommands.empty()) {
        const Ntwk_CommandPtr command =
            index < mMultiData->mCommands.size() ? mMultiData->mCommands[index] : nullptr;
        if (!command) {
            ZOV_ASSERT(false);
            return &ZovVar::sNullValue;
        }
        path = command->GetPath();
        operation = command->GetOperation();
        return &command->GetDataRoot();
    }
    if (mData && mData->IsArray() && index < mData->Size()) {
        const ZovJsonValue& entry = (*mData)[static_cast<ZovJson::SizeType>(index)];
        const ZovJsonValue& entryPath = ZovVar::GetMember(entry, "path");
        path = entryPath.IsString() ? entryPath.GetString() : "";
        const ZovJsonValue& entryOperation = ZovVar::GetMember(entry, "operation");
        operation = entryOperation == "added"     ? eOperation_Added
                    : entryOperation == "removed" ? eOperation_Removed
                                                  : eOperation_None;
        return &ZovVar::GetMember(entry, "data");
    }
    ZOV_ASSERT(false);
    return &ZovVar::sNullValue;
}
