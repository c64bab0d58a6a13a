#pragma once
// ZovSrv_StatusObject: the built-in child "status" of the root. It publishes
// who is serving (daemon name, version, build time stamp, configuration file,
// every feature key), the server's connection time-out (writable), and the
// records automated tests watch: the test name they write, and the last error
// and the last failed assertion the process reported, each with its details.
// A recorded error or assertion changes two properties, sent to each
// subscriber in one message. Its command "system_info" answers memory, CPU,
// system, user and disk figures.
//
// Errors and assertions arrive on any thread; they are copied and recorded
// on the main thread, and dropped when the object is gone by then.

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Object.h"

#include <memory>
#include <string>

class ZovSrv_ServerLink;

class ZovSrv_StatusObject : public ZovSrv_Object,
                            public ZovErrorListener,
                            public Zov::AssertListener {
public:
    // Registers with the process's error listeners.
    ZovSrv_StatusObject();
    ~ZovSrv_StatusObject() override;

    std::string GetName() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    // As GetPropertyValue; "feature_keys" and "config" refer to the shared
    // documents they are read from, which the reply's pool keeps alive.
    [[nodiscard]] bool GetPropertyValueForRequest(const std::string& name,
                                                  ZovSrv_Parameters& parameters, ZovJsonValue& out,
                                                  ZovJsonAllocator& allocator) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    void OnError(const char* id, const ZovJsonValue& record, int32_t category, int32_t severity,
                 const char* function, const char* file, int32_t line) override;
    void OnAssert(const char* condition, const char* function, const char* file, int line,
                  const std::string& reportId, const std::string& reportLink,
                  Zov::EAssertType type) override;

    // Called by the root before the object is attached: listens to failed
    // assertions and adds "system_info".
    void Initialize();
    // Called by the root before it lets the object go.
    void Shutdown();

    // The link to the server of the tree the object stands in, or null.
    std::shared_ptr<ZovSrv_ServerLink> GetServerLink();

private:
    void RecordError(const std::string& message, const ZovJsonDocumentPtr& details);
    void RecordAssert(const std::string& condition, const ZovJsonDocumentPtr& details);
    // Stores a record and tells both of its properties in one batch.
    void Record(std::string& text, ZovJsonDocument& storedDetails, const std::string& newText,
                const ZovJsonValue& newDetails, const char* textName, const char* detailsName);

    std::string mTestName;
    std::string mTestError;
    ZovJsonDocument mTestErrorDetails;
    std::string mTestAssert;
    ZovJsonDocument mTestAssertDetails;
    bool mUsbAudioStuck = false;
};

// "system_info": physical and resident memory, the system's name, the user,
// the processor count and the figures of the file system that holds "/".
class ZovSrv_SystemInfo : public ZovSrv_Command {
public:
    ZovSrv_SystemInfo();

    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;

    // The file system reported as the system drive: "/" unless set (an empty
    // path restores it).
    static void SetSystemDrivePath(const std::string& path);
};
