#pragma once
// ZovSrv_GetRequest: the get side of the object-tree server. Reads the
// options of a request into a ZovSrv_Parameters, resolves a path to an
// object, a property and a property part, builds the answer of a get (an
// object with its properties, commands and a window of its children, one
// property, one part of a property, or the tool list) and sends it.
//
// The object-tree server derives from this class: it supplies the root, the
// sending of replies and the paths it answers itself ("/sleep",
// "/connected"), and may replace the answer builders. Main thread only.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <memory>
#include <string>

class Ntwk_Command;
class Ntwk_Socket;
class Ntwk_URL;
class ZovSrv_Object;
class ZovSrv_Parameters;
class ZovSrv_Root;

class ZovSrv_GetRequest {
public:
    // What a path names: an object, optionally one of its properties and a
    // part of that property ("/a/b/volume/value"). All empty when the path
    // names nothing.
    struct PathTarget {
        std::shared_ptr<ZovSrv_Object> mObject;
        std::string mProperty;
        std::string mSubName;
    };

    ZovSrv_GetRequest() = default;
    virtual ~ZovSrv_GetRequest() = default;
    ZovSrv_GetRequest(const ZovSrv_GetRequest&) = delete;
    ZovSrv_GetRequest& operator=(const ZovSrv_GetRequest&) = delete;

    // Fills parameters (made from the command's URL) from the request: each
    // option from the request's "parameters" object, else its URL query.
    // Only integers of 32 bits and strings are taken; anything else keeps the
    // default.
    static void ReadParameters(const Ntwk_Command& command, ZovSrv_Parameters& parameters);

    // Answers every get but the ping.
    void ReceiveGet(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket* connection);

    // "/a/b" is the object b, "/a/b/volume" b with its property volume,
    // "/a/b/volume/value" adds the part value, "/a/b/run" the command run of
    // b. A path that does not begin with "/" names nothing.
    virtual PathTarget PathToObject2(const std::string& path);
    // The object only when the path names neither a property nor a part.
    std::shared_ptr<ZovSrv_Object> PathToObject(const std::string& path);

    // Answer builders.
    // The object part of a get reply: properties, commands and children.
    virtual void GetObjectChildren(const std::shared_ptr<ZovSrv_Object>& object,
                                   ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                   ZovJsonAllocator& allocator);
    virtual void GetObjectCommands(ZovSrv_Object* object, ZovSrv_Parameters& parameters,
                                   ZovJsonValue& result, ZovJsonAllocator& allocator);
    // Null on success, else the error key.
    [[nodiscard]] virtual const char* GetObjectProperty(ZovSrv_Object* object, const std::string& name,
                                          ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                          ZovJsonAllocator& allocator);
    virtual void GetObjectCommand(ZovSrv_Object* object, const std::string& name,
                                  ZovSrv_Parameters& parameters, ZovJsonValue& result,
                                  ZovJsonAllocator& allocator);
    virtual void GetObjectValues(ZovSrv_Object* object, const std::string& name,
                                 Ntwk_Command& command);

    // A reply for url with the status of key (404 for a key not in the
    // table) and the key as its error.
    void SendErrorReply(const char* key, const Ntwk_URL& url, Ntwk_Socket* connection);
    static uint32_t ErrorKeyToStatus(const char* key);

    // What the server supplies.
    virtual std::shared_ptr<ZovSrv_Root> GetRoot() = 0;
    [[nodiscard]] virtual bool SendCommand(const std::shared_ptr<Ntwk_Command>& command,
                             Ntwk_Socket* connection) = 0;
    virtual std::string GetServerName() const { return std::string(); }
    virtual std::string GetClientName(Ntwk_Socket* /*connection*/) const { return std::string(); }
    // The server's own answers to "/sleep" and "/connected".
    virtual void ReceiveSleepGet(const std::shared_ptr<Ntwk_Command>& /*command*/,
                                 Ntwk_Socket* /*connection*/)
    {
    }
    virtual void ReceiveConnectedGet(const std::shared_ptr<Ntwk_Command>& /*command*/,
                                     Ntwk_Socket* /*connection*/)
    {
    }
    // True when request lines are written for this path.
    [[nodiscard]] virtual bool RequestLoggingApplies(const std::string& path) const;

private:
    void GetTree(const std::shared_ptr<Ntwk_Command>& command, const std::string& path,
                 Ntwk_Socket* connection);
    void GetObject(const std::shared_ptr<Ntwk_Command>& command,
                   const std::shared_ptr<ZovSrv_Object>& object, ZovSrv_Parameters& parameters,
                   Ntwk_Socket* connection);
    void GetProperty(const std::shared_ptr<Ntwk_Command>& command, const PathTarget& target,
                     ZovSrv_Parameters& parameters, Ntwk_Socket* connection);
    void GetPropertyPart(const std::shared_ptr<Ntwk_Command>& command, const PathTarget& target,
                         Ntwk_Socket* connection);
    // The tool registry's answer for a get of "tools" (no filter) or of a
    // path that names nothing (the path as a name filter).
    void AnswerFromTools(const std::shared_ptr<Ntwk_Command>& command, const std::string& path,
                         ZovSrv_Parameters& parameters, bool usePathAsFilter,
                         Ntwk_Socket* connection);
};
