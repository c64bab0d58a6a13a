/*
 * Reads fields out of parsed JSON catalogue records without ever failing on a bad shape: a missing
 * or mistyped member becomes null, an empty text, 0 or the no-install policy. The readers taking
 * an object and a name look the member up, then hand the pointer to the matching reader of a
 * value, so both forms share one set of defaults. Pointers and text views returned here point into
 * the caller's document.
 */
#include "service/sync/Auth_CatalogueJson.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Auth_CatalogueJson {

namespace {

// V is deduced as const or non-const, so one body serves both ForEachElement overloads. Only a
// null list is skipped: a null inside an array still reaches fn, which has to cope with it.
template <class V, class Fn> void Walk(V& list, const Fn& fn)
{
    if (list.IsArray()) {
        for (V& element : list.GetArray())
            fn(element);
    } else if (!list.IsNull()) {
        fn(list);
    }
}

} // namespace

const ZovJsonValue* Member(const ZovJsonValue& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

void Members(const ZovJsonValue& object, const std::string_view* names, size_t count,
             const ZovJsonValue** found)
{
    std::fill(found, found + count, nullptr);
    if (!object.IsObject())
        return;
    // Counts the names still unfound, so the walk over a large object ends as soon as the last one
    // turns up.
    size_t left = count;
    for (auto member = object.MemberBegin(); member != object.MemberEnd() && left != 0; ++member) {
        const std::string_view name(member->name.GetString(), member->name.GetStringLength());
        // The length and the first letter rule out nearly every other name
        // before the bytes are compared.
        for (size_t i = 0; i < count; ++i)
            if (!found[i] && names[i].size() == name.size() &&
                (name.empty() || names[i][0] == name[0]) && names[i] == name) {
                // A filled slot is not tested again, so a repeated member keeps its first value.
                // One member fills one slot, so the names passed in have to differ.
                found[i] = &member->value;
                --left;
                break;
            }
    }
}

std::string_view TextViewOf(const ZovJsonValue* value)
{
    return value && value->IsString()
               ? std::string_view(value->GetString(), value->GetStringLength())
               : std::string_view();
}

std::string TextOf(const ZovJsonValue* value)
{
    return std::string(TextViewOf(value));
}

std::string Text(const ZovJsonValue& object, const char* name)
{
    return TextOf(Member(object, name));
}

std::string NestedText(const ZovJsonValue& object, const char* outer, const char* name)
{
    const ZovJsonValue* inner = Member(object, outer);
    return inner ? Text(*inner, name) : std::string();
}

int64_t Int64(const ZovJsonValue& object, const char* name)
{
    return Int64Of(Member(object, name));
}

// A number written as text is not converted: "10" gives 0 here, while FormatOf reads it as 10.
int64_t Int64Of(const ZovJsonValue* value)
{
    return value && value->IsInt64() ? value->GetInt64() : 0;
}

uint64_t SizeOf(const ZovJsonValue* value)
{
    return value && value->IsUint64() ? value->GetUint64() : 0;
}

uint64_t Size(const ZovJsonValue& object, const char* name)
{
    return SizeOf(Member(object, name));
}

void ForEachElement(const ZovJsonValue& list, const std::function<void(const ZovJsonValue&)>& fn)
{
    Walk(list, fn);
}

void ForEachElement(ZovJsonValue& list, const std::function<void(ZovJsonValue&)>& fn)
{
    Walk(list, fn);
}

ZovJsonDocumentPtr Copy(const ZovJsonValue& value)
{
    // Copying with the new document's own allocator lets the result outlive the source document.
    auto document = std::make_shared<ZovJsonDocument>();
    document->CopyFrom(value, document->GetAllocator());
    return document;
}

int64_t Format(const ZovJsonValue& root)
{
    return FormatOf(Member(root, "version"));
}

// The type decides the reading: 2.6 gives 3, "12b" gives 12, "v2" gives 0 and true gives 1.
int64_t FormatOf(const ZovJsonValue* value)
{
    if (!value)
        return 0;
    if (value->IsInt64())
        return value->GetInt64();
    if (value->IsUint64())
        return static_cast<int64_t>(value->GetUint64());
    if (value->IsDouble())
        return static_cast<int64_t>(std::round(value->GetDouble()));
    if (value->IsString())
        return std::strtoll(value->GetString(), nullptr, 10);
    if (value->IsBool())
        return value->GetBool() ? 1 : 0;
    return 0;
}

Zov::EAutoInstallPolicy AutoInstall(const ZovJsonValue* value)
{
    if (!value)
        return Zov::eAutoInstallPolicy_None;
    // An array is searched for "orlen" alone. Another policy name takes effect only as a plain
    // text, so an array holding just that name gives none.
    if (value->IsArray()) {
        for (const ZovJsonValue& element : value->GetArray())
            if (element.IsString() && std::string(element.GetString()) == "orlen")
                return Zov::eAutoInstallPolicy_InstallOnOrlenInstall;
        return Zov::eAutoInstallPolicy_None;
    }
    if (!value->IsString())
        return Zov::eAutoInstallPolicy_None;
    const std::string name = value->GetString();
    if (name == "orlen")
        return Zov::eAutoInstallPolicy_InstallOnOrlenInstall;
    Zov::EAutoInstallPolicy policy = Zov::eAutoInstallPolicy_None;
    static_cast<void>(StringToAutoInstallPolicy(name, policy)); // unknown names leave none
    return policy;
}

} // namespace Auth_CatalogueJson
