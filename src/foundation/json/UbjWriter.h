#pragma once
// Writer of the UBJSON byte format through a byte callback, or straight into
// a memory stream (a message being written). It keeps track of
// the open containers so that typed containers get no per-element markers,
// counted ones no end marker, and objects alternate keys and values. Every
// write returns false, writing nothing, when the value does not fit where it
// would go (a value where a key is due, an element past a container's count,
// a container past the nesting limit); the caller then drops the output.

#include "foundation/ZovMemoryStream.h"
#include "foundation/json/UbjTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class UbjWriter {
public:
    using WriteCallback = std::function<void(const void* data, std::size_t size)>;
    using CloseCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const char* message)>;

    // The root and up to 63 open containers.
    static constexpr int kMaxEntries = 64;

    UbjWriter() { mEntries[0] = Entry(); }

    void Open(WriteCallback write, CloseCallback close = {}, ErrorCallback error = {});
    // Appends to the stream itself, with no call through a callback per
    // piece.
    void Open(ZovMemoryStream<char>& stream);
    void SetLittleEndian(bool littleEndian) { mLittleEndian = littleEndian; }

    [[nodiscard]] bool WriteNull();
    [[nodiscard]] bool WriteBool(bool value);
    [[nodiscard]] bool WriteInt8(int8_t value);
    [[nodiscard]] bool WriteUint8(uint8_t value);
    [[nodiscard]] bool WriteInt16(int16_t value);
    [[nodiscard]] bool WriteInt32(int32_t value);
    [[nodiscard]] bool WriteInt64(int64_t value);
    // The smallest width: magnitude below 128 int8, positive below 256 uint8,
    // below 32768 int16, 2^31 or more int64, else int32.
    [[nodiscard]] bool WriteInteger(int64_t value);
    [[nodiscard]] bool WriteFloat32(float value);
    [[nodiscard]] bool WriteFloat64(double value);
    [[nodiscard]] bool WriteString(const char* text, std::size_t length);
    [[nodiscard]] bool WriteKey(const char* key, std::size_t length);

    // A count below 0 opens an uncounted container (closed by End with its
    // end marker); a type other than eMixed leaves out the elements' markers.
    [[nodiscard]] bool BeginArray(UbjType elementType, int64_t count);
    [[nodiscard]] bool BeginObject(UbjType valueType, int64_t count);
    [[nodiscard]] bool End();

    // A counted typed array of count fixed-size numbers in the machine's byte
    // order, written in the stream's order.
    [[nodiscard]] bool WriteBuffer(UbjType elementType, const void* data, uint64_t count);

    // Ends every open uncounted container; the number of bytes written.
    std::size_t Close();

    std::size_t BytesWritten() const { return mBytesWritten; }
    int OpenContainers() const { return mDepth; }

private:
    // An entry is assigned whole (Entry(): all false, eMixed, 0) when its
    // container opens, so the array needs no filling when a writer is made.
    struct Entry {
        bool mCounted;
        bool mTyped;
        bool mObject;
        bool mKeyExpected;
        UbjType mType;
        int64_t mRemaining;
    };

    // Checks the innermost container before a value of this type: false when
    // no value may come; otherwise counts it and tells whether its marker is
    // left out.
    [[nodiscard]] bool BeginValue(UbjType type, bool& omitMarker);
    [[nodiscard]] bool Fail(const char* message);
    void Emit(const void* data, std::size_t size);
    void EmitMarker(uint8_t marker) { Emit(&marker, 1); }
    template <class T> void EmitNumber(T value);
    [[nodiscard]] bool WriteScalar(UbjType type, const void* bytes, std::size_t size);
    [[nodiscard]] bool BeginContainer(bool object, UbjType type, int64_t count);
    void EmitLength(uint64_t length);
    void EmitText(uint8_t marker, const char* text, std::size_t length);
    std::size_t EncodeLength(uint8_t* out, uint64_t length) const;
    void EncodeNumber(uint8_t* out, const void* value, int size) const;

    ZovMemoryStream<char>* mStream = nullptr;
    WriteCallback mWrite;
    CloseCallback mClose;
    ErrorCallback mError;
    Entry mEntries[kMaxEntries];
    int mDepth = 0; // index of the innermost entry; 0 is the root
    bool mLittleEndian = false;
    std::size_t mBytesWritten = 0;
};
