#pragma once
// The JSON document: a root value, the pool allocator that owns every value
// below it, the stack on which parsers build values, and the result of the
// last parse.
//
// A document is also the handler that builds values from events: the JSON
// text reader and the UBJSON reader drive it through Populate or the parse
// functions. Documents travel between threads as ZovJsonDocumentPtr.

#include "foundation/json/ZovJsonValue.h"

#include <cstdio>
#include <memory>

namespace ZovJson {

enum ParseErrorCode {
    kParseErrorNone = 0,
    kParseErrorDocumentEmpty,
    kParseErrorDocumentRootNotSingular,
    kParseErrorValueInvalid,
    kParseErrorObjectMissName,
    kParseErrorObjectMissColon,
    kParseErrorObjectMissCommaOrCurlyBracket,
    kParseErrorArrayMissCommaOrSquareBracket,
    kParseErrorStringUnicodeEscapeInvalidHex,
    kParseErrorStringUnicodeSurrogateInvalid,
    kParseErrorStringEscapeInvalid,
    kParseErrorStringMissQuotationMark,
    kParseErrorStringInvalidEncoding,
    kParseErrorNumberTooBig,
    kParseErrorNumberMissFraction,
    kParseErrorNumberMissExponent,
    kParseErrorTermination,
    kParseErrorUnspecificSyntaxError,
};

// The English message of a parse error code ("Unknown error." for others).
const char* GetParseErrorMessage(int code);

class Document : public Value {
public:
    static constexpr size_t kDefaultStackCapacity = 1024;
    // Containers nested deeper than this make the build fail.
    static constexpr unsigned kMaxNestingDepth = 256;

    explicit Document(Type type = kNullType);
    // Uses the given allocator (which the document never deletes); a null
    // pointer makes the document use its own.
    explicit Document(MemoryPoolAllocator* allocator, size_t stackCapacity = kDefaultStackCapacity);
    Document(Type type, MemoryPoolAllocator* allocator,
             size_t stackCapacity = kDefaultStackCapacity);
    Document(Document&& rhs) noexcept;
    Document& operator=(Document&& rhs) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    using Value::operator=;
    Document& Swap(Document& rhs) noexcept;

    MemoryPoolAllocator& GetAllocator() { return *mAllocator; }
    // A shared owner for an allocator, released with the document.
    void SetAllocatorOwner(std::shared_ptr<void> owner) { mAllocatorOwner = std::move(owner); }
    const std::shared_ptr<void>& GetAllocatorOwner() const { return mAllocatorOwner; }

    // Parsing JSON text. On success the root becomes the parsed value; on
    // failure the root keeps its previous value and the parse result holds
    // the error code and byte offset.
    // Strict parse of a NUL-terminated text.
    Document& Parse(const char* text);
    // Strict parse of length bytes.
    Document& Parse(const char* text, size_t length);
    // As strict, with /* */ and // comments allowed wherever whitespace may stand.
    Document& ParseWithComments(const char* text);
    // Reads an open file in 1024-byte blocks; comments are allowed.
    Document& ParseStream(std::FILE* file);

    [[nodiscard]] bool HasParseError() const { return mParseError != kParseErrorNone; }
    ParseErrorCode GetParseError() const { return mParseError; }
    size_t GetErrorOffset() const { return mErrorOffset; }
    void SetParseResult(ParseErrorCode code, size_t offset)
    {
        mParseError = code;
        mErrorOffset = offset;
    }

    // Builds the root from the events that generator(*this) sends; the
    // generator returns false to give up. On failure the root is kept and
    // the parse result reads kParseErrorTermination unless the generator set
    // another one.
    template <typename Generator> Document& Populate(Generator& generator)
    {
        BeginBuild();
        mParseError = kParseErrorNone;
        mErrorOffset = 0;
        const bool ok = generator(*this);
        if (ok && !HasParseError() && StackCount() == 1) {
            EndBuild(true);
        } else {
            if (!HasParseError())
                mParseError = kParseErrorTermination;
            EndBuild(false);
        }
        return *this;
    }

    // Builder events.
    [[nodiscard]] bool Null()
    {
        new (Push()) Value();
        return true;
    }
    [[nodiscard]] bool Bool(bool b)
    {
        Push()->mFlags = b ? kTrueFlag : kFalseFlag;
        return true;
    }
    [[nodiscard]] bool Int(int i)
    {
        Push()->SetInt(i);
        return true;
    }
    [[nodiscard]] bool Uint(unsigned u)
    {
        Push()->SetUint(u);
        return true;
    }
    [[nodiscard]] bool Int64(int64_t i)
    {
        Push()->SetInt64(i);
        return true;
    }
    [[nodiscard]] bool Uint64(uint64_t u)
    {
        Push()->SetUint64(u);
        return true;
    }
    [[nodiscard]] bool Double(double d)
    {
        Push()->SetDouble(d);
        return true;
    }
    [[nodiscard]] bool RawNumber(const char* str, SizeType length, bool copy)
    {
        return String(str, length, copy);
    }
    [[nodiscard]] bool String(const char* str, SizeType length, bool copy)
    {
        if (copy)
            Push()->SetString(str, length, *mAllocator);
        else
            Push()->SetString(StringRef(str, length));
        return true;
    }
    [[nodiscard]] bool StartObject()
    {
        if (++mDepth > kMaxNestingDepth)
            return false;
        Push()->mFlags = kObjectFlag;
        return true;
    }
    [[nodiscard]] bool Key(const char* str, SizeType length, bool copy) { return String(str, length, copy); }
    [[nodiscard]] bool EndObject(SizeType memberCount)
    {
        const size_t values = size_t(memberCount) * 2;
        if (mDepth == 0 || StackCount() < values + 1)
            return false;
        --mDepth;
        mStackTop -= values;
        (mStackTop - 1)->SetObjectRaw(mStackTop, memberCount, *mAllocator);
        return true;
    }
    [[nodiscard]] bool StartArray()
    {
        if (++mDepth > kMaxNestingDepth)
            return false;
        Push()->mFlags = kArrayFlag;
        return true;
    }
    [[nodiscard]] bool EndArray(SizeType elementCount)
    {
        if (mDepth == 0 || StackCount() < size_t(elementCount) + 1)
            return false;
        --mDepth;
        mStackTop -= elementCount;
        (mStackTop - 1)->SetArrayRaw(mStackTop, elementCount, *mAllocator);
        return true;
    }
    [[nodiscard]] bool Int8Array(const int8_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryInt8, copy);
    }
    [[nodiscard]] bool Uint8Array(const uint8_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryUint8, copy);
    }
    [[nodiscard]] bool Int16Array(const int16_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryInt16, copy);
    }
    [[nodiscard]] bool Uint16Array(const uint16_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryUint16, copy);
    }
    [[nodiscard]] bool Int32Array(const int32_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryInt32, copy);
    }
    [[nodiscard]] bool Uint32Array(const uint32_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryUint32, copy);
    }
    [[nodiscard]] bool Int64Array(const int64_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryInt64, copy);
    }
    [[nodiscard]] bool Uint64Array(const uint64_t* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryUint64, copy);
    }
    [[nodiscard]] bool FloatArray(const float* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryFloat, copy);
    }
    [[nodiscard]] bool DoubleArray(const double* data, SizeType count, bool copy)
    {
        return Binary(data, count, kBinaryDouble, copy);
    }

    // Bytes the parse stack can hold before it grows.
    size_t GetStackCapacity() const
    {
        return static_cast<size_t>(reinterpret_cast<char*>(mStackEnd) -
                                   reinterpret_cast<char*>(mStackBegin));
    }

private:
    friend struct DocumentReader;

    [[nodiscard]] bool Binary(const void* data, SizeType count, BinaryType type, bool copy)
    {
        Value* v = Push();
        if (copy)
            v->SetBinary(data, count, type, *mAllocator);
        else
            v->SetBinaryRef(data, count, type);
        return true;
    }
    Value* Push()
    {
        if (mStackTop == mStackEnd)
            GrowStack();
        return new (mStackTop++) Value();
    }
    size_t StackCount() const { return static_cast<size_t>(mStackTop - mStackBegin); }
    void GrowStack();
    void BeginBuild();
    // Moves the built value into the root on success; frees the stack.
    void EndBuild(bool success);

    MemoryPoolAllocator mOwnAllocator;
    MemoryPoolAllocator* mAllocator;
    std::shared_ptr<void> mAllocatorOwner;
    Value* mStackBegin = nullptr;
    Value* mStackTop = nullptr;
    Value* mStackEnd = nullptr;
    size_t mInitialStackCapacity;
    unsigned mDepth = 0;
    ParseErrorCode mParseError = kParseErrorNone;
    size_t mErrorOffset = 0;
};

} // namespace ZovJson

using ZovJsonDocument = ZovJson::Document;
using ZovJsonDocumentPtr = std::shared_ptr<ZovJson::Document>;
using ZovJsonDocumentConstPtr = std::shared_ptr<const ZovJson::Document>;
