/*
 * Converts property-list values to and from JSON and turns file URLs into plain paths. A URL is
 * first resolved against its chain of bases while still percent-escaped, then decoded once in
 * CFURLToPath; decoding earlier would make an escaped ? or # look like the start of a query or
 * fragment. The value bridges recurse through arrays and dictionaries. FromCFType only borrows the
 * objects it reads, while the object ToNSObject builds is owned by the ZovCFRef it returns.
 */
#include "platform/ZovCFConversions.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonValue.h"

#include <cctype>

namespace {

constexpr size_t kMaxPathBytes = 1023;

// Percent-decoding; false on a broken escape or an encoded NUL.
bool Unescape(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Two more characters must follow the percent sign. For "%41" the test is 2 >= 3, so
        // decoding goes on to 4 * 16 + 1 = 65, the letter A; for "%4" it is 2 >= 2 and the text is
        // refused.
        if (i + 2 >= in.size())
            return false;
        const int hi = ZovStringUtils::HexValue(in[i + 1]);
        const int lo = ZovStringUtils::HexValue(in[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// A scheme is a letter followed by letters, digits, +, - or . up to the first colon. A relative
// path such as a/b:c is not taken for one, because the slash comes before the colon.
bool HasScheme(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

// The escaped path part of an absolute file URL; false for other schemes
// and hosts other than the local one.
bool FileURLPath(const std::string& text, std::string& path)
{
    static const std::string kScheme = "file://";
    if (text.size() < kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i])
            return false;
    const size_t slash = text.find('/', kScheme.size());
    if (slash == std::string::npos)
        return false;
    const std::string host = text.substr(kScheme.size(), slash - kScheme.size());
    if (!host.empty() && host != "localhost")
        return false;
    path = text.substr(slash);
    const size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos)
        path.resize(cut);
    return true;
}

// A relative text needs its base resolved first, which is done by recursion. The depth limit
// allows at most eight bases before the lookup gives up with an empty path. A missing base also
// gives an empty path, since a null reference has no URL text.
std::string ResolvedEscapedPath(ZovCFTypeRef url, int depth)
{
    const std::string* text = ZovCFURLGetText(url);
    if (!text || depth > 8)
        return {};
    std::string path;
    if (FileURLPath(*text, path))
        return path;
    if (HasScheme(*text))
        return {};
    // A relative reference: against the base's folder (or root for "/...").
    std::string base = ResolvedEscapedPath(ZovCFURLGetBase(url), depth + 1);
    if (base.empty())
        return {};
    if (!text->empty() && (*text)[0] == '/')
        return *text;
    // Keeps the base up to its last slash, so /a/b/c with d gives /a/b/d. A nonempty base starts
    // with a slash, so rfind finds one.
    base.resize(base.rfind('/') + 1);
    return base + *text;
}

} // namespace

std::string CFStringToStdString(ZovCFTypeRef string)
{
    const std::string* text = ZovCFStringGetText(string);
    return text ? *text : std::string();
}

ZovCFTypeRef StdStringToCFString(const std::string& text)
{
    return ZovCFStringCreate(text);
}

std::string CFURLToPath(ZovCFTypeRef url)
{
    std::string path;
    // The limit counts decoded bytes, so an escape such as %20 counts as one.
    if (!Unescape(ResolvedEscapedPath(url, 0), path) || path.size() > kMaxPathBytes)
        return {};
    // A folder URL's trailing separator is not part of the path.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Writes into a value the caller supplies. Dates, URLs and a null pointer leave it untouched,
// whereas a null object sets it to JSON null.
void ZovVar::FromCFType(const ZovCFObject* cfValue, ZovJsonValue& value,
                        ZovJsonAllocator& allocator)
{
    switch (ZovCFGetTypeID(cfValue)) {
    case eZovCFType_String: {
        const std::string text = CFStringToStdString(cfValue);
        value.SetString(text, allocator);
        break;
    }
    case eZovCFType_Number: {
        int64_t i = 0;
        double d = 0;
        switch (ZovCFNumberGetType(cfValue)) {
        case eZovCFNumber_SInt8:
        case eZovCFNumber_Char:
        case eZovCFNumber_SInt16:
        case eZovCFNumber_Short:
        case eZovCFNumber_SInt32:
        case eZovCFNumber_Int:
            static_cast<void>(ZovCFNumberGetInt64(cfValue, i)); // the type was checked above
            // Loses nothing, since ZovCFNumberCreateInt has already narrowed the number to its
            // storage type.
            value.SetInt(static_cast<int32_t>(i));
            break;
        case eZovCFNumber_SInt64:
        case eZovCFNumber_Long:
        case eZovCFNumber_LongLong:
        case eZovCFNumber_CFIndex:
        case eZovCFNumber_NSInteger:
            static_cast<void>(ZovCFNumberGetInt64(cfValue, i)); // the type was checked above
            value.SetInt64(i);
            break;
        case eZovCFNumber_Float32:
        case eZovCFNumber_Float:
            static_cast<void>(ZovCFNumberGetDouble(cfValue, d)); // the type was checked above
            value.SetDouble(static_cast<double>(static_cast<float>(d)));
            break;
        case eZovCFNumber_Float64:
        case eZovCFNumber_Double:
        case eZovCFNumber_CGFloat:
            static_cast<void>(ZovCFNumberGetDouble(cfValue, d)); // the type was checked above
            value.SetDouble(d);
            break;
        }
        break;
    }
    case eZovCFType_Boolean:
        value.SetBool(ZovCFBooleanGetValue(cfValue));
        break;
    case eZovCFType_Data: {
        const std::vector<uint8_t>* bytes = ZovCFDataGetBytes(cfValue);
        value.SetBinary(bytes->data(), static_cast<ZovJson::SizeType>(bytes->size()),
                        ZovJson::kBinaryUint8, allocator);
        break;
    }
    case eZovCFType_Array: {
        value.SetArray();
        const size_t count = ZovCFArrayGetCount(cfValue);
        for (size_t i = 0; i < count; ++i) {
            ZovJsonValue element;
            FromCFType(ZovCFArrayGetValueAtIndex(cfValue, i), element, allocator);
            value.PushBack(element, allocator);
        }
        break;
    }
    case eZovCFType_Dictionary: {
        value.SetObject();
        std::vector<ZovCFTypeRef> keys, values;
        ZovCFDictionaryGetKeysAndValues(cfValue, keys, values);
        for (size_t i = 0; i < keys.size(); ++i) {
            // JSON member names are text, so entries with other keys are dropped.
            if (ZovCFGetTypeID(keys[i]) != eZovCFType_String)
                continue;
            ZovJsonValue name(CFStringToStdString(keys[i]), allocator);
            ZovJsonValue member;
            FromCFType(values[i], member, allocator);
            value.AddMember(name, member, allocator);
        }
        break;
    }
    case eZovCFType_Null:
        // A null pointer and a null object report the same type ID, so only the pointer tells them
        // apart.
        if (cfValue)
            value.SetNull();
        break;
    case eZovCFType_Date:
    case eZovCFType_URL:
        break;
    }
}

// JSON null and text that is not valid UTF-8 come back as an empty reference. Such elements and
// members are dropped from their container, so [1, null, 2] becomes an array of two.
ZovCFRef ZovVar::ToNSObject(const ZovJsonValue& value)
{
    if (value.IsInt64())
        return ZovCFRef(ZovCFNumberCreateInt(eZovCFNumber_LongLong, value.GetInt64()));
    if (value.IsDouble())
        return ZovCFRef(ZovCFNumberCreateReal(eZovCFNumber_Double, value.GetDouble()));
    if (value.IsBool())
        return ZovCFRef(ZovCFBooleanCreate(value.GetBool()));
    if (value.IsString())
        return ZovCFRef(ZovCFStringCreate(std::string(value.GetString(), value.GetStringLength())));
    if (value.IsArray()) {
        // The raw pointers in elements own nothing; held keeps the converted objects alive until
        // ZovCFArrayCreate has retained them.
        std::vector<ZovCFRef> held;
        std::vector<ZovCFTypeRef> elements;
        for (const ZovJsonValue& element : value.GetArray()) {
            ZovCFRef converted = ToNSObject(element);
            if (!converted)
                continue;
            elements.push_back(converted.Get());
            held.push_back(std::move(converted));
        }
        return ZovCFRef(ZovCFArrayCreate(elements));
    }
    if (value.IsObject()) {
        std::vector<ZovCFRef> held;
        std::vector<std::pair<ZovCFTypeRef, ZovCFTypeRef>> entries;
        for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
            ZovCFRef converted = ToNSObject(m->value);
            ZovCFRef key(
                ZovCFStringCreate(std::string(m->name.GetString(), m->name.GetStringLength())));
            if (!converted || !key)
                continue;
            entries.emplace_back(key.Get(), converted.Get());
            held.push_back(std::move(key));
            held.push_back(std::move(converted));
        }
        return ZovCFRef(ZovCFDictionaryCreate(entries));
    }
    return ZovCFRef();
}
