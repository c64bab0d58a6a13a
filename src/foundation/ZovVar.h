#pragma once
// ZovVar: the system's operations on JSON values and documents.
//
// Conversions follow fixed rules per kind and never throw (a kind that cannot
// be converted reports a failed assertion and gives a fixed result); member
// lookups never fail and never create members (a miss gives a shared null
// value); equality has the system's tolerances; JSON text goes to strings,
// memory streams and files. Every operation that creates content takes the
// allocator of the document that will own it.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogCategories.h"
#include "foundation/ZovMemoryStream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Property-list values of the platform layer (platform/ZovCFTypes.h).
class ZovCFObject;
class ZovCFRef;

class ZovVar {
public:
    // Output forms of ToStream (the numbers callers pass).
    enum EStreamFormat {
        eStreamFormat_Compact = 0,
        eStreamFormat_CompactAbridged = 1,
        eStreamFormat_Pretty = 2,
        eStreamFormat_PrettyAbridged = 3,
    };

    using Predicate = std::function<bool(const ZovJsonValue&)>;

    // A null document that lives for the whole process.
    static const ZovJsonDocument& GetNull();
    // The null value callers pass where an optional value is not given.
    static const ZovJsonValue sNullValue;

    // Member access.
    // The first member of that name, or a shared null value when value is
    // not an object or has no such member. Read-only.
    static const ZovJsonValue& GetMember(const ZovJsonValue& value, const std::string& name);
    static const ZovJsonValue& GetMember(const ZovJsonValue& value, const char* name);
    // False only for a member holding the boolean false; true for a null
    // pointer, a missing member and any other value.
    [[nodiscard]] static bool IsMemberNotFalse(const ZovJsonValue* value, const char* name);
    // Makes object an object if it is not one. A new member gets the value
    // moved in (value becomes null); an existing member with an equal value
    // is left alone (false); otherwise the member's and the caller's values
    // are swapped. True when the object changed.
    static bool SetMember(const std::string& name, ZovJsonValue& value, ZovJsonValue& object,
                          ZovJsonAllocator& allocator);
    // The same for a text; a member already holding the same text is left alone.
    static bool SetStringMember(const std::string& name, const std::string& text,
                                ZovJsonValue& object, ZovJsonAllocator& allocator);
    // Removes the member (the last member moves into its place) and appends
    // it anew with the new value. Returns the previous value when it had the
    // matching kind, else the default. Not an object: an assertion, no change,
    // the default.
    static int64_t ReplaceMember(ZovJsonValue& object, const std::string& name, int64_t newValue,
                                 ZovJsonAllocator& allocator, int64_t defaultValue);
    static int32_t ReplaceMember(ZovJsonValue& object, const std::string& name, int32_t newValue,
                                 ZovJsonAllocator& allocator, int32_t defaultValue);
    static bool ReplaceMember(ZovJsonValue& object, const std::string& name, bool newValue,
                              ZovJsonAllocator& allocator, bool defaultValue);
    static std::string ReplaceMember(ZovJsonValue& object, const std::string& name,
                                     const std::string& newValue, ZovJsonAllocator& allocator,
                                     const std::string& defaultValue);
    // Texts given as literals are texts, not booleans.
    static std::string ReplaceMember(ZovJsonValue& object, const std::string& name,
                                     const char* newValue, ZovJsonAllocator& allocator,
                                     const char* defaultValue)
    {
        return ReplaceMember(object, name, std::string(newValue), allocator,
                             std::string(defaultValue));
    }

    // Conversions (no allocation, no change to the value).
    [[nodiscard]] static bool ToBool(const ZovJsonValue& value);
    static int64_t ToInt64(const ZovJsonValue& value);
    static double ToDouble(const ZovJsonValue& value);
    static std::vector<std::string> ToStringVector(const ZovJsonValue& value);
    static void FromStringVector(const std::vector<std::string>& strings, ZovJsonValue& out,
                                 ZovJsonAllocator& allocator, bool forceArray = false);

    // Iteration and comparison.
    // The predicate on each element of an array, or once on any other non-null
    // value, until it answers false. Null and an empty array give false.
    [[nodiscard]] static bool AllOf(const ZovJsonValue& value, const Predicate& predicate);
    [[nodiscard]] static bool AnyOf(const ZovJsonValue& value, const Predicate& predicate)
    {
        return AllOf(value, predicate);
    }
    // Deep equality; objects in any member order. Loose also takes doubles
    // that agree in single precision as equal.
    [[nodiscard]] static bool Equals(const ZovJsonValue& a, const ZovJsonValue& b, bool loose = false);

    // JSON text.
    static std::string ToJSONString(const ZovJsonValue& value, bool pretty = false);
    static void ToStream(const ZovJsonValue& value, ZovMemoryStream<char>& stream, int format);
    static void ToStream(const ZovJsonValue& value, ZovMemoryStream<unsigned char>& stream,
                         int format);
    // Strict parse; false on a parse error (the document keeps its root).
    [[nodiscard]] static bool ParseJSON(ZovJsonDocument& document, const std::string& text);
    [[nodiscard]] static bool ParseJSON(ZovJsonDocument& document, const char* text);
    [[nodiscard]] static bool ParseStringValue(ZovJsonDocument& document, const ZovJsonValue& value);
    // A string value is parsed (errors ignored); any other value is copied in.
    [[nodiscard]] static bool Assign(ZovJsonDocument& document, const ZovJsonValue& value);
    // A new document, or an empty pointer on a parse error.
    static ZovJsonDocumentPtr ParseJSONShared(const std::string& text);

    // Files.
    // Parses a JSON file (comments allowed). A file that cannot be opened is
    // logged and leaves errorText as it was; a parse error sets errorText to
    // the message, "Line:" and ", Column: " of the error.
    [[nodiscard]] static bool FromFile(ZovJsonDocument& document, const std::string& path,
                         std::string& errorText);
    [[nodiscard]] static bool FromFile(ZovJsonDocument& document, const std::string& path);
    // Writes the text to a temporary file beside path and renames it over
    // path once every write, the flush to disk and the close succeeded. On
    // any failure the old file stays as it was and the result is false. With
    // sync set, the rename itself is also made durable.
    [[nodiscard]] static bool ToFile(const ZovJsonValue& value, const std::string& path, bool pretty = false,
                       bool sync = false);

    // Property-list values (defined with the platform layer, zov_platform).
    // Fills value from a property-list value; kinds without a JSON form
    // (dates, URLs) leave it as it was.
    static void FromCFType(const ZovCFObject* cfValue, ZovJsonValue& value,
                           ZovJsonAllocator& allocator);
    // A new property-list value (numbers, strings, arrays, dictionaries) the
    // caller owns; empty for null, binary values and unsigned integers above
    // the signed 64-bit range.
    static ZovCFRef ToNSObject(const ZovJsonValue& value);

    // Prints to standard output: binary values as a hex dump, others as
    // pretty text.
    static void Dump(const ZovJsonValue& value, const std::string& title = std::string());
    // Logs the pretty text under the category and severity, after the header
    // "<title>:" (an empty title reads "ZovVar::Log()"); nothing is formatted
    // when the category's level does not admit the severity.
    static void Log(ZovLog_Category category, ZovLog_Severity severity, const ZovJsonValue& value,
                    const std::string& title = std::string());
};

// "true" or "false".
const char* BoolToString(bool flag);

// The process-wide record of used features (nothing adds to it).
std::map<int64_t, std::string> GetUsedFeatures();
