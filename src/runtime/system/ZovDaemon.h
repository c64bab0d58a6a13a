#pragma once
// The base of a long-running service process. It keeps the program's
// arguments, can make sure that only one instance runs (a UDP port on the
// loopback address held for the life of the process), installs the process's
// signal handling, loads the application configuration into the feature keys,
// holds a reference to the dispatcher and can run the main run loop until it
// is told to stop.
//
// Calling order: construct; publish with SetCurrent; Initialize on the main
// thread; optionally Run on the main thread until it returns; Shutdown;
// release. The application uses only Initialize and Shutdown: its framework
// runs the main loop. Run, Stop, the single-instance port and the signal
// handling serve daemons that run their own loop.

#include "foundation/ZovEnableSharedFromThis.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class ZovFeatureKeyLayers;
namespace ZovJson {
class Value;
} // namespace ZovJson

class ZovDaemon : public ZovEnableSharedFromThis<ZovDaemon> {
public:
    // singleInstance 0 or 1: hold the single-instance port and handle signals.
    explicit ZovDaemon(int singleInstance);
    virtual ~ZovDaemon();
    ZovDaemon(const ZovDaemon&) = delete;
    ZovDaemon& operator=(const ZovDaemon&) = delete;

    // False means the process should quit (another instance holds the port).
    [[nodiscard]] virtual bool Initialize(int argc, char** argv);
    virtual void Shutdown();
    // Runs the main run loop until Stop; returns the exit code.
    virtual int Run();
    // Makes Run return. Safe from any thread.
    virtual void Stop();
    virtual std::string GetDaemonName() = 0;
    // False asks the base to hold the given port, true to hold none.
    [[nodiscard]] virtual bool GetSingleInstancePort(uint16_t& port) = 0;

    static const char* GetPlatformName() { return "mac"; }

    // Writes a life-cycle message as a line to standard output, to the log
    // (General, warn) and to the system log (error).
    static void ReportToConsole(const std::string& text);

    // Feature-key layers (ZovFeatureKeyLayers), read by every key while this
    // daemon is current. None of the setters clears the keys' caches: the
    // caller calls ZovFeatureKeys::ClearValueCache right after.
    //
    // Loads the application configuration file of the application name into
    // layer 0; without force only once. An empty name does nothing.
    void LoadFeatureKeys(const std::string& appName, bool force);
    // Loads layer 0 from the given file: a missing file leaves the layer as it
    // was; one that does not parse too, and sets the parse-failed flag and text.
    void LoadFeatureKeyFile(const std::string& path);
    // Layer 1 (overrides) and layer 2 (remote values): an object with members
    // replaces the layer, anything else clears it.
    void SetConfigOverride(const ZovJson::Value& value);
    void SetRemoteConfig(const ZovJson::Value& value);
    [[nodiscard]] bool FeatureKeyFileParseFailed() const { return mFeatureKeyFileParseFailed; }
    const std::string& GetFeatureKeyFileError() const { return mFeatureKeyFileError; }
    const std::shared_ptr<ZovFeatureKeyLayers>& GetFeatureKeyLayers() const
    {
        return mFeatureKeyLayers;
    }
    // The version is empty or "1.0.0.0" (a build without a version).
    [[nodiscard]] bool IsUnversionedBuild() const;

    // Set by the argument "--test".
    [[nodiscard]] static bool IsTestMode();
    // For hosts that enter test mode without the argument (unit tests).
    static void SetTestMode(bool testMode);
    // Set only by a unit-test host.
    [[nodiscard]] static bool RunningUnderUnitTest();

    const std::string& GetProgramPath() const { return mProgramPath; }
    // The program arguments after the first, each once.
    const std::set<std::string>& GetArguments() const { return mArguments; }
    [[nodiscard]] bool HoldsSingleInstancePort() const { return mSingleInstanceSocket >= 0; }

    // The running daemon, published by the application; empty before start-up
    // and after shutdown. Set and clear it with SetCurrent only, which also
    // makes the daemon's feature-key layers the ones every key reads (or none).
    static inline std::shared_ptr<ZovDaemon> sCurrent;
    static void SetCurrent(std::shared_ptr<ZovDaemon> daemon);

    // Identity texts, filled by the application from its launch parameters.
    std::string mVersion;
    std::string mBuildTime;
    std::string mBranch;
    std::string mFlavour;
    std::string mChannel;
    std::string mFullVersion;

protected:
    bool mSingleInstance;
    int mSingleInstanceSocket = -1;
    std::string mProgramPath;
    std::set<std::string> mArguments;
    bool mFeatureKeysLoaded = false;
    bool mFeatureKeyFileParseFailed = false;
    std::string mFeatureKeyFileError;
    std::shared_ptr<ZovFeatureKeyLayers> mFeatureKeyLayers;

private:
    void RunLoop();
    bool mHoldsDispatch = false;
};

// One line on the signal's current handling: its handler, flags and whether it
// is blocked on the calling thread.
std::string DescribeSignalDisposition(int signal);
