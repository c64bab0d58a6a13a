// Constructors of the derived command forms.

#include "net/Ntwk_Command.h"

namespace {

// The copy is made with the new document's own allocator, so the memory it takes belongs to the
// document that the command then holds.
ZovJsonDocumentPtr CopyOf(const ZovJsonValue& value)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->CopyFrom(value, document->GetAllocator());
    return document;
}

ZovJsonDocumentPtr DocumentOf(bool value)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->SetBool(value);
    return document;
}

} // namespace

Ntwk_GetCommand::Ntwk_GetCommand(const Ntwk_URL& url) : Ntwk_Command(eCmd_Get, url) {}

Ntwk_PostCommand::Ntwk_PostCommand(const Ntwk_URL& url, const ZovJsonValue& value)
    : Ntwk_Command(eCmd_Post, url, CopyOf(value))
{
}

Ntwk_SetCommand::Ntwk_SetCommand(const Ntwk_URL& url, int32_t type) : Ntwk_Command(type, url) {}

// The document pointer is passed on without a copy here, unlike the overload that takes a value
// and goes through CopyOf. A caller that keeps a pointer of its own can still reach the same
// document.
Ntwk_SetCommand::Ntwk_SetCommand(const Ntwk_URL& url, ZovJsonDocumentPtr document, int32_t type)
    : Ntwk_Command(type, url, std::move(document))
{
}

Ntwk_SetCommand::Ntwk_SetCommand(const Ntwk_URL& url, bool value)
    : Ntwk_Command(eCmd_Set, url, DocumentOf(value))
{
}

Ntwk_SetCommand::Ntwk_SetCommand(const Ntwk_URL& url, const ZovJsonValue& value)
    : Ntwk_Command(eCmd_Set, url, CopyOf(value))
{
}

Ntwk_SubscribeCommand::Ntwk_SubscribeCommand(const Ntwk_URL& url)
    : Ntwk_Command(eCmd_Subscribe, url)
{
}

Ntwk_UnsubscribeCommand::Ntwk_UnsubscribeCommand(const Ntwk_URL& url)
    : Ntwk_Command(eCmd_Unsubscribe, url)
{
}

// The data starts as an empty object, so members can be added to it straight away.
Ntwk_UpdateCommand::Ntwk_UpdateCommand(const Ntwk_URL& url)
    : Ntwk_SetCommand(url, std::make_shared<ZovJsonDocument>(ZovJson::kObjectType), eCmd_Update)
{
}

Ntwk_UpdateCommand::Ntwk_UpdateCommand(const Ntwk_URL& url, bool value)
    : Ntwk_SetCommand(url, DocumentOf(value), eCmd_Update)
{
}

Ntwk_UpdateCommand::Ntwk_UpdateCommand(const Ntwk_URL& url, const std::string& value)
    : Ntwk_SetCommand(url, std::make_shared<ZovJsonDocument>(), eCmd_Update)
{
    // The text needs the allocator of the document that holds it, so it is set here, once the base
    // class has stored the document in mData.
    mData->SetString(value, mData->GetAllocator());
}

Ntwk_UpdateCommand::Ntwk_UpdateCommand(const Ntwk_URL& url, const ZovJsonValue& value)
    : Ntwk_SetCommand(url, CopyOf(value), eCmd_Update)
{
}

Ntwk_UpdateCommand::Ntwk_UpdateCommand(const Ntwk_URL& url, ZovJsonDocumentPtr document)
    : Ntwk_SetCommand(url, std::move(document), eCmd_Update)
{
}

Ntwk_UpdateCommand::Ntwk_UpdateCommand(const Ntwk_URL& url, int32_t operation,
                                       ZovJsonDocumentPtr document)
    : Ntwk_SetCommand(url, std::move(document), eCmd_Update)
{
    // StreamOutToVar reads this: eOperation_Removed is written without "data", so the document
    // stays unsent, while eOperation_Added is written along with it.
    mOperation = operation;
}
