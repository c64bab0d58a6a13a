#pragma once
// Ntwk_Command: one message of the object-tree protocol (a request, a reply,
// a change update or a batch of sub-messages, "multi") with the derived
// forms the sending side builds.
//
// A message reaches the wire in one of three forms: a tagged JSON frame, a
// tagged UBJSON frame (both carry the object form: "cmd", "url" or "path",
// "parameters", "operation", "error", "log", "data") or the text form
// ("get /a?x=1 <value>" and a NUL; an update's text is its JSON object and a
// NUL). StreamIn reads any of them into a plain command; StreamOut writes a
// command in the form the connection's peer speaks.
//
// A command is filled on one thread and handed on by shared pointer; it has
// no lock. Documents are shared, not copied, where a constructor or reader is
// given one, so a reply may share its data with the object that made it.

#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_Frame.h"
#include "net/Ntwk_URL.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Ntwk_Command;
using Ntwk_CommandPtr = std::shared_ptr<Ntwk_Command>;

class Ntwk_Command {
public:
    enum ECommand : int32_t {
        eCmd_Unknown = -1, // a message that could not be read, or an unknown name
        eCmd_Get = 0,
        eCmd_Set = 1,
        eCmd_Post = 2,
        eCmd_Update = 3, // "data"
        eCmd_Subscribe = 4,
        eCmd_Unsubscribe = 5,
    };

    enum EOperation : int32_t {
        eOperation_None = 0,
        eOperation_Added = 1,
        eOperation_Removed = 2,
    };

    // Wire formats of StreamOut.
    enum EFormat : int32_t {
        eFormat_Text = 0,
        eFormat_JSONFrame = 1,
        eFormat_UBJSONFrame = 2,
    };

    // The batch of a multi message: queued sub-commands on the sending side,
    // decoded path nodes and operations on the receiving side.
    struct MultiData {
        std::vector<Ntwk_CommandPtr> mCommands;
        std::vector<uint64_t> mPathNodes;
        std::map<uint64_t, std::string> mPathCache;
        std::map<uint64_t, int32_t> mOperations;
        ZovJsonDocumentPtr mArrayDocument;
    };
    using MultiDataPtr = std::shared_ptr<MultiData>;

    explicit Ntwk_Command(int32_t type);
    Ntwk_Command(int32_t type, const Ntwk_URL& url);
    Ntwk_Command(int32_t type, const Ntwk_URL& url, ZovJsonDocumentPtr document);
    Ntwk_Command(const Ntwk_Command&) = delete;
    Ntwk_Command& operator=(const Ntwk_Command&) = delete;
    virtual ~Ntwk_Command();

    // Reads one received message (a frame or a text message with its NUL)
    // into this command and returns its type, -1 when nothing could be read
    // (null bytes, an unknown name, a URL whose escapes do not decode).
    // receivedAt is the steady-clock time of receipt in nanoseconds, or
    // Ntwk::kNotTimed.
    virtual int32_t StreamIn(const void* bytes, uint64_t length, int64_t receivedAt);
    // The bytes to send: format 1 a JSON frame, 2 a UBJSON frame, anything
    // else the text form; encoding is the JSON text encoding (0 and 1
    // compact, 2 and 3 indented) and also chooses the multi form. urlOverride
    // (may be null) replaces the URL in the frames only.
    virtual Ntwk_StreamPtr StreamOut(const Ntwk_URL* urlOverride, int32_t format, int32_t encoding);
    // The object form into out (made an object). Without copyData "data"
    // aliases this command's data, so out must not outlive the command.
    virtual void StreamOutToVar(const Ntwk_URL* urlOverride, ZovJsonValue& out,
                                ZovJsonAllocator& allocator, bool copyData);
    [[nodiscard]] virtual bool HasData() const { return false; }

    // Reads the object form from a document (its root must be an object);
    // the document becomes the data document when it carries "data". Sets
    // the type, -1 for an unknown "cmd" or a URL that does not decode.
    void ReadFromVar(const ZovJsonDocumentPtr& document);

    int32_t GetID() const { return mID; }
    int32_t GetCommand() const { return mCommand; }
    void SetCommand(int32_t type) { mCommand = type; }
    const char* TypeToString() const { return TypeToString(mCommand); }
    static const char* TypeToString(int32_t type);
    static const char* OperationToString(int32_t operation);
    // The type of a wire name, -1 for an empty or unknown one.
    static int32_t NameToType(const char* name, std::size_t length);

    const Ntwk_URL& GetURL() const { return mURL; }
    Ntwk_URL& GetURL() { return mURL; }
    void SetURL(const Ntwk_URL& url) { mURL = url; }
    const std::string& GetPath() const { return mURL.mPath; }

    // The payload document (may be empty only when set so) and its root.
    const ZovJsonDocumentPtr& GetData() const { return mData; }
    void SetData(ZovJsonDocumentPtr document) { mData = std::move(document); }
    const ZovJsonValue& GetDataRoot() const;

    // Received "parameters" and time stamps; empty until needed.
    const ZovJsonDocumentPtr& GetParameters() const { return mParameters; }
    // The parameters document, created with an empty object root when absent
    // (a root that is not an object is replaced by one).
    ZovJsonDocument& EnsureParameters();

    uint32_t GetStatus() const { return mStatus; }
    void SetStatus(uint32_t status) { mStatus = status; }
    const std::string& GetError() const { return mError; }
    const std::string& GetLog() const { return mLog; }
    void SetLog(const std::string& log) { mLog = log; }
    int32_t GetOperation() const { return mOperation; }
    void SetOperation(int32_t operation) { mOperation = operation; }

    // A parameter by name: the member of the received "parameters" when it
    // has one, else the URL's query parameter, a decimal integer text read as
    // an integer (32-bit when it fits, else 64-bit), any other text as
    // itself; null when absent.
    void GetParameter(std::string_view name, ZovJsonValue& out, ZovJsonAllocator& allocator) const;
    ZovJsonDocumentPtr GetParameterDocument(std::string_view name) const;
    // The member of "parameters" (0 unless it holds an integer), else the
    // query parameter read by atoll, 0 when absent.
    int64_t GetParameterInt(std::string_view name) const;
    void SetURLParameter(const std::string& key, const std::string& value);

    // With a text: the error becomes it and a status of 200 becomes 404.
    // With null: the error is cleared, the status kept. Either way the data
    // root, when there is a data document, becomes {"error": <error>}.
    void SetError(const char* text);
    void SetError(const std::string& text) { SetError(text.c_str()); }
    // The parameter an error is about, written as "parameter" beside
    // "error" (nothing when empty).
    void SetErrorParameter(const std::string& name) { mErrorParameter = name; }
    const std::string& GetErrorParameter() const { return mErrorParameter; }
    // Sets a member of an object data root to a copy of value; nothing for
    // another root.
    void SetDataMember(const std::string& name, const ZovJsonValue& value);
    // Appends {key: copy of value} to the array member arrayName of an object
    // data root (created as needed); nothing for another root.
    void AddDataMember(const std::string& arrayName, const std::string& key,
                       const ZovJsonValue& value);
    [[nodiscard]] bool GetDataAsBool(bool& out) const;
    [[nodiscard]] bool GetDataAsString(std::string& out) const;

    // Multi messages: a command whose URL path is exactly "multi".
    [[nodiscard]] bool IsMulti() const { return mURL.mPath == "multi"; }
    MultiData& EnsureMultiData();
    const MultiDataPtr& GetMultiData() const { return mMultiData; }
    void AddMultiCommand(const Ntwk_CommandPtr& command);
    [[nodiscard]] bool GetMultiCommand(std::size_t index, Ntwk_CommandPtr& out) const;
    std::size_t GetNumMultiEntries() const;
    const ZovJsonValue* GetMultiEntry(std::size_t index, std::string& path,
                                      int32_t& operation) const;
    void GetRelatedMultiEntries(std::size_t index, std::string& base,
                                std::vector<std::string>& names, int32_t& operation,
                                std::vector<const ZovJsonValue*>& values) const;
    ZovJsonDocumentPtr MultiEntriesToVar();

protected:
    // True when the data document exists and its root is not null.
    [[nodiscard]] bool HasNonNullData() const;
    // Rewrites the data document from the queued sub-commands, when there
    // are any, before the message is written.
    void EncodeMultiEntries(int32_t encoding);
    // Decodes the compact multi form of a received object-form message.
    void DecodeMultiEntries();
    // The frame of the object form, or the JSON text and a NUL (text form of
    // an update) for any other format.
    Ntwk_StreamPtr StreamOutObjectForm(const Ntwk_URL* urlOverride, int32_t format,
                                       int32_t encoding);

    int32_t mID;
    int32_t mCommand;
    Ntwk_URL mURL;
    ZovJsonDocumentPtr mData;
    ZovJsonDocumentPtr mParameters;
    uint32_t mStatus = 200;
    std::string mError;
    std::string mErrorParameter;
    std::string mLog;
    int32_t mOperation = eOperation_None;
    MultiDataPtr mMultiData;

private:
    struct ObjectFormMembers;

    int32_t ReadText(const char* text, uint64_t length, int64_t receivedAt);
    int32_t StreamInUpdate(const char* text, uint64_t length, bool terminated, int64_t receivedAt);
    // False when the value is JSON text that does not parse.
    [[nodiscard]] bool ReadValueText(std::string text);
    void AddReturnAckTime(int64_t receivedAt);
    void ReadMessageFields(const ObjectFormMembers& members);
    // Parses a received URL into mURL; on an escape that does not decode the
    // message reads as nothing (type -1, empty URL) and false is returned.
    // With a time of receipt (not Ntwk::kNotTimed) the text form's
    // "send_ack_ts" parameter is set from it.
    [[nodiscard]] bool ReadURL(std::string_view text, int64_t receivedAt);
};

class Ntwk_GetCommand : public Ntwk_Command {
public:
    explicit Ntwk_GetCommand(const Ntwk_URL& url);
};

class Ntwk_PostCommand : public Ntwk_Command {
public:
    Ntwk_PostCommand(const Ntwk_URL& url, const ZovJsonValue& value);
    [[nodiscard]] bool HasData() const override { return HasNonNullData(); }
};

class Ntwk_SetCommand : public Ntwk_Command {
public:
    Ntwk_SetCommand(const Ntwk_URL& url, int32_t type);
    Ntwk_SetCommand(const Ntwk_URL& url, ZovJsonDocumentPtr document, int32_t type);
    Ntwk_SetCommand(const Ntwk_URL& url, bool value);
    Ntwk_SetCommand(const Ntwk_URL& url, const ZovJsonValue& value);
    // A text is not a boolean: build the value explicitly.
    Ntwk_SetCommand(const Ntwk_URL& url, const char* value) = delete;
    [[nodiscard]] bool HasData() const override { return HasNonNullData(); }
};

class Ntwk_SubscribeCommand : public Ntwk_Command {
public:
    explicit Ntwk_SubscribeCommand(const Ntwk_URL& url);
    [[nodiscard]] bool HasData() const override { return HasNonNullData(); }
};

class Ntwk_UnsubscribeCommand : public Ntwk_Command {
public:
    explicit Ntwk_UnsubscribeCommand(const Ntwk_URL& url);
};

// A reply or change update ("data"): written as the object form with "path"
// in every format (the text form is that object's JSON text).
class Ntwk_UpdateCommand : public Ntwk_SetCommand {
public:
    // The data is an empty object.
    explicit Ntwk_UpdateCommand(const Ntwk_URL& url);
    Ntwk_UpdateCommand(const Ntwk_URL& url, bool value);
    Ntwk_UpdateCommand(const Ntwk_URL& url, const std::string& value);
    Ntwk_UpdateCommand(const Ntwk_URL& url, const char* value)
        : Ntwk_UpdateCommand(url, std::string(value ? value : ""))
    {
    }
    Ntwk_UpdateCommand(const Ntwk_URL& url, const ZovJsonValue& value);
    Ntwk_UpdateCommand(const Ntwk_URL& url, ZovJsonDocumentPtr document);
    Ntwk_UpdateCommand(const Ntwk_URL& url, int32_t operation, ZovJsonDocumentPtr document);

    Ntwk_StreamPtr StreamOut(const Ntwk_URL* urlOverride, int32_t format,
                             int32_t encoding) override;
    void StreamOutToVar(const Ntwk_URL* urlOverride, ZovJsonValue& out, ZovJsonAllocator& allocator,
                        bool copyData) override;
};
