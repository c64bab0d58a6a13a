#pragma once
// The real program (the service of the build's bundle, started with --test)
// against scripts/fake-cloud in a temporary home, signed in, with the user's
// applications a test names: each a fixture bundle zipped as the web API's
// archive would hold it, its version records and archive on the fake's
// files host. The test reads and posts through the service's port and reads
// the fake's request log.

#include "net/Ntwk_HTTPPeerRun.h"
#include "support/FakeCloudChild.h"
#include "support/FileText.h"
#include "support/LoopbackPort.h"
#include "support/ProcessGroupChild.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace appruntest {

namespace fs = std::filesystem;

inline const fs::path kService = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";
inline const fs::path kSource = ZOV_SOURCE_DIR;

// One of the user's applications. Its bundle is "<description>.app".
struct App {
    int64_t id;
    std::string name;        // a name the service places as a bundle (Zov_Assistant, Zov_MCP)
    std::string description; // the product name
    std::string type;
    std::string version;
    std::string appData = {}; // the catalogue record's "app_data" object, or empty
    bool archive = true;      // false: its version record names no archive
    std::string appMeta = {}; // its version's "app_meta" object, or empty
};

// A plug-in of the user's, added to the catalogue with one version record.
struct Plugin {
    int64_t id;
    std::string name;
    std::string catalogueVersion; // the catalogue's form, build included ("1.1.0.100")
    std::string version;          // its version record's ("1.1.0")
    fs::path archive;             // its component's file; empty: a body that is no archive
};

// A plug-in archive as the maker ships a native plug-in: an install script
// that copies a VST3 bundle and the algorithm bundle (with its manifest) into
// place. Made in folder; its path.
inline fs::path MakeScriptedPluginArchive(const fs::path& folder, const std::string& name,
                                          const std::string& version)
{
    const fs::path tree = folder / ("tree-" + name);
    fs::create_directories(tree / (name + ".vst3"));
    fs::create_directories(tree / "algo.bundle/Contents/Resources");
    std::ofstream(tree / (name + ".vst3") / "payload.bin") << name << " " << version << "\n";
    std::ofstream(tree / "algo.bundle/Contents/Resources/manifest.json")
        << R"({"name": ")" << name << R"(", "version": ")" << version
        << R"(", "build_number": 100})";
    std::ofstream(tree / "install.json")
        << R"({"package": {"name": ")" << name << R"(", "version": ")" << version
        << R"("}, "steps": [{"type": "copy", "from": ")" << name
        << R"(.vst3", "to": "${DEST_ROOT}/)" << name
        << R"(.vst3"}, {"type": "copy", "from": "algo.bundle", "to": "${DEST_ROOT}/algo.bundle"}]})";
    const fs::path archive = folder / (name + "-" + version + ".tar");
    EXPECT_EQ(std::system(("bsdtar -cf '" + archive.string() + "' -C '" + tree.string() +
                           "' install.json algo.bundle '" + name + ".vst3'")
                              .c_str()),
              0);
    return archive;
}

// One GET over a fresh loopback connection, the whole answer (headers too);
// "" when nothing came.
inline std::string QuickGet(uint16_t port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string answer;
    if (zovtest::ConnectLoopback(fd, port, 5)) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                answer.append(buffer, static_cast<size_t>(got));
                const size_t end = answer.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                std::smatch length;
                const std::string head = answer.substr(0, end);
                if (std::regex_search(head, length,
                                      std::regex("Content-Length: *([0-9]+)", std::regex::icase)) &&
                    answer.size() >= end + 4 + std::stoul(length[1].str()))
                    break;
            }
        }
    }
    ::close(fd);
    return answer;
}

// The value of a read-only boolean property in an object's get answer: 1, 0,
// or -1 when it is not there.
inline int Flag(const std::string& object, const std::string& name)
{
    std::smatch found;
    if (!std::regex_search(
            object, found,
            std::regex("\"" + name + R"rx(":\{"read_only":true,"value":(true|false))rx")))
        return -1;
    return found[1].str() == "true" ? 1 : 0;
}

// The value of a read-only text property in an object's get answer.
inline std::string Property(const std::string& object, const std::string& name)
{
    std::smatch found;
    return std::regex_search(
               object, found,
               std::regex("\"" + name + R"rx(":\{"read_only":true,"value":"([^"]*)")rx"))
               ? found[1].str()
               : "";
}

class RunningService {
public:
    // Starts the fake and the service; settings are further members of the
    // service's settings file ("\"name\": value, ..."). Fails the test (and
    // returns false) when either does not come up.
    bool Start(const std::vector<App>& apps, const std::string& settings = "",
               const std::vector<Plugin>& plugins = {})
    {
        mWork = mHome.Path() / "work";
        fs::create_directories(mWork);
        const fs::path catalogue = mWork / "catalogue";
        fs::copy(kSource / "tests/service/sync/integration/catalogue", catalogue,
                 fs::copy_options::recursive);
        std::string user = "[";
        std::string records;
        for (const App& app : apps) {
            user += std::string(user.size() > 1 ? "," : "") + R"({"id": )" +
                    std::to_string(900 + app.id) + R"(, "app_id": )" + std::to_string(app.id) +
                    R"(, "name": ")" + app.name + R"(", "type": ")" + app.type +
                    R"(", "description": ")" + app.description + "\"}";
            records += R"({"id": )" + std::to_string(app.id) + R"(, "name": ")" + app.name +
                       R"(", "type": ")" + app.type + R"(", "description": ")" + app.description +
                       "\"" + (app.appData.empty() ? "" : ", \"app_data\": " + app.appData) +
                       R"(, "platforms": {"mac": {"id": )" + std::to_string(app.id * 100 + 1) +
                       R"(, "version": ")" + app.version +
                       R"(", "platform": "mac", "phase": "final")" +
                       (app.appMeta.empty() ? "" : ", \"app_meta\": " + app.appMeta) + "}}},";
        }
        if (!plugins.empty()) {
            std::string records;
            std::string users;
            for (const Plugin& plugin : plugins) {
                records +=
                    R"({"id": )" + std::to_string(plugin.id) + R"(, "name": ")" + plugin.name +
                    R"(", "description": ")" + plugin.name +
                    R"(", "author": "Zovra", "type": "native", "platforms": {"mac": {"id": )" +
                    std::to_string(plugin.id * 10 + 1) + R"(, "version": ")" +
                    plugin.catalogueVersion +
                    R"(", "platform": "mac", "phase": "final", "published": true, )"
                    R"("plugin_meta": {"version": 2, "algo_manifest": {"name": ")" +
                    plugin.name + R"("}}}}},)";
                users += R"({"name": ")" + plugin.name + R"(", "plugin_id": )" +
                         std::to_string(plugin.id) + R"(, "type": "native"},)";
            }
            for (const auto& [file, added] :
                 {std::pair{"plugins.json", records}, std::pair{"user_plugins.json", users}}) {
                std::string text = zovtest::ReadFile(catalogue / file);
                text.insert(text.find('[') + 1, added);
                std::ofstream(catalogue / file, std::ios::trunc) << text;
            }
        }
        std::ofstream(catalogue / "user_apps.json", std::ios::trunc) << user << "]";
        std::string all = zovtest::ReadFile(catalogue / "apps.json");
        all.insert(all.find('[') + 1, records);
        std::ofstream(catalogue / "apps.json", std::ios::trunc) << all;

        mCloud = zovtest::StartFakeCloud(mHome.Path(), mWork, catalogue);
        if (!mCloud)
            return false;
        if (!settings.empty()) {
            const fs::path file = zovtest::ServiceSettingsFile(mHome.Path());
            std::string text = zovtest::ReadFile(file);
            text.insert(text.find('{') + 1, settings + ",");
            std::ofstream(file, std::ios::trunc) << text;
        }
        if (!zovtest::FakeCloudPorts(*mCloud, mHttpsPort, mHttpPort))
            return false;

        std::string versions;
        std::string files;
        std::string pluginVersions;
        for (const Plugin& plugin : plugins) {
            const std::string name = plugin.name + "-" + plugin.version + ".tar";
            const std::string file = "/files/" + name;
            pluginVersions +=
                std::string(pluginVersions.empty() ? "" : ",") + "\"" + std::to_string(plugin.id) +
                R"(":[{"id":)" + std::to_string(plugin.id * 10 + 1) + R"(,"version":")" +
                plugin.version +
                R"(","platform":"mac","phase":"final","published":true,)"
                R"("plugin_meta":"{\"total_size\":1000}","components":[{"name":")" +
                name + R"(","url":"https://files.localhost:)" + mHttpsPort + file + "\"}]}]";
            files += std::string(files.empty() ? "" : ",") + "\"" + file + "\":" +
                     (plugin.archive.empty() ? R"({"body":"no archive at all"})"
                                             : R"({"path":")" + plugin.archive.string() + "\"}");
        }
        for (const App& app : apps) {
            const std::string archive = "/files/" + app.name + ".zip";
            if (app.archive)
                MakeArchive(app, mWork / (app.name + ".zip"));
            versions += std::string(versions.empty() ? "" : ",") + "\"" + std::to_string(app.id) +
                        R"(":[{"id":)" + std::to_string(app.id * 100 + 1) + R"(,"version":")" +
                        app.version + R"(","platform":"mac","phase":"final")" +
                        (app.appMeta.empty() ? "" : ",\"app_meta\":" + app.appMeta) +
                        (app.archive ? R"(,"update_url":"https://files.localhost:)" + mHttpsPort +
                                           archive + "\""
                                     : std::string()) +
                        "}]";
            if (app.archive)
                files += std::string(files.empty() ? "" : ",") + "\"" + archive + R"(":{"path":")" +
                         (mWork / (app.name + ".zip")).string() + "\"}";
        }
        std::ofstream(mWork / "table.json")
            << R"({"plugins":{)" << pluginVersions << R"(},"apps":{)" << versions
            << R"(},"files":{)" << files << "}}";
        if (nettest::Shell("curl -sf -o /dev/null -w '%{http_code}' -X POST --data @'" +
                           (mWork / "table.json").string() + "' http://127.0.0.1:" + mHttpPort +
                           "/_fake/versions") != "200") {
            ADD_FAILURE() << "the version table was refused";
            return false;
        }

        mPort = zovtest::FreeLoopbackPort();
        return StartService(apps, true);
    }

    // Kills the service (kill -9, nothing of it runs its end) and starts it
    // again on the same port, until it serves.
    bool KillAndRestart()
    {
        mService->Stop(SIGKILL);
        mService.reset();
        return StartService({}, false);
    }

private:
    bool StartService(const std::vector<App>& apps, bool signIn)
    {
        mService.emplace(
            std::vector<std::string>{kService.string(), "--port", std::to_string(mPort), "--test"},
            mWork, "service");
        if (!zovtest::WaitForProcesses([&] {
                return mService->Out().find("\nserving on 127.0.0.1:" + std::to_string(mPort) +
                                            "\n") != std::string::npos;
            })) {
            ADD_FAILURE() << mService->Out();
            return false;
        }
        if (!signIn)
            return true;
        const std::string answer =
            Post("/auth/sign_in", R"({"username":"user@example.com","password":"secret"})");
        if (answer.find("\"success\":true") == std::string::npos) {
            ADD_FAILURE() << answer;
            return false;
        }
        for (const App& app : apps)
            if (!zovtest::WaitForProcesses(
                    [&] { return Property(Get(AppPath(app.id)), "version") == app.version; })) {
                ADD_FAILURE() << "app " << app.id << " never showed: " << Get(AppPath(app.id));
                return false;
            }
        return true;
    }

public:
    static std::string AppPath(int64_t id) { return "/auth/apps/user/" + std::to_string(id); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(mPort); }
    uint16_t Port() const { return mPort; }
    const fs::path& Home() const { return mHome.Path(); }
    const fs::path& Work() const { return mWork; }
    std::string Out() const { return mService ? mService->Out() : ""; }

    std::string Get(const std::string& path) const
    {
        return nettest::Shell("curl -s --max-time 20 '" + Base() + path + "'");
    }
    std::string Post(const std::string& path, const std::string& data = "{}",
                     int maxSeconds = 60) const
    {
        // Each post its own body file: posts may run side by side.
        const fs::path body = mWork / ("post-" + std::to_string(++mPosts) + ".json");
        std::ofstream(body, std::ios::trunc) << data;
        return nettest::Shell("curl -s --max-time " + std::to_string(maxSeconds) +
                              " -X POST --data @'" + body.string() + "' '" + Base() + path + "'");
    }
    // Queues one scripted reply of the fake for the path (any method).
    void Script(const std::string& route, int status, int delayMs, const std::string& body) const
    {
        std::ofstream(mWork / "script.json", std::ios::trunc) << body;
        EXPECT_EQ(nettest::Shell("curl -sf -X POST --data @'" + (mWork / "script.json").string() +
                                 "' 'http://127.0.0.1:" + mHttpPort + "/_fake/script?route=" +
                                 route + "&status=" + std::to_string(status) +
                                 "&delay_ms=" + std::to_string(delayMs) + "'"),
                  "ok");
    }
    // Queues replies of the fake for an app's archive: the size query at
    // once, then the download after delayMs.
    void SlowArchive(const App& app, int delayMs) const
    {
        const std::string zip = (mWork / (app.name + ".zip")).string();
        for (const int delay : {0, delayMs})
            EXPECT_EQ(nettest::Shell("curl -sf -X POST --data-binary @'" + zip +
                                     "' 'http://127.0.0.1:" + mHttpPort +
                                     "/_fake/script?route=/files/" + app.name +
                                     ".zip&status=200&delay_ms=" + std::to_string(delay) + "'"),
                      "ok");
    }
    // The fake's log of the requests it received, one JSON line each.
    std::string FakeLog() const { return zovtest::ReadFile(mWork / "fake" / "requests.log"); }
    // The line numbers in the fake's log of the requests for a path.
    std::vector<size_t> RequestLines(const std::string& path) const
    {
        std::vector<size_t> lines;
        std::istringstream log(FakeLog());
        size_t number = 0;
        for (std::string line; std::getline(log, line); ++number)
            if (line.find("\"path\":\"" + path + "\"") != std::string::npos)
                lines.push_back(number);
        return lines;
    }

    // The service's own log files, joined.
    std::string Log() const
    {
        std::string log;
        const fs::path folder = mHome.Path() / ".local/state/Zovra";
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (it->path().extension() == ".txt")
                log += zovtest::ReadFile(it->path());
        return log;
    }

    ~RunningService()
    {
        // What the service did, for a test that failed.
        if (::testing::Test::HasFailure()) {
            const std::string log = Log();
            std::printf("---- the service's log (last 20000 bytes)\n%s\n",
                        log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
        }
        if (mService) {
            EXPECT_EQ(mService->Stop(SIGTERM), 0) << mService->Out();
        }
        if (mCloud)
            mCloud->Stop(SIGTERM);
    }

private:
    void MakeArchive(const App& app, const fs::path& archive) const
    {
        const fs::path source = mWork / ("src-" + app.name);
        const fs::path contents = source / (app.description + ".app") / "Contents";
        fs::create_directories(contents / "MacOS");
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>"
            << app.description << "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>"
            << app.version << "</string>\n</dict>\n</plist>\n";
        std::ofstream(contents / "MacOS" / app.description) << "#!/bin/sh\nexit 0\n";
        ASSERT_EQ(std::system(("bsdtar --format zip -cf '" + archive.string() + "' -C '" +
                               source.string() + "' .")
                                  .c_str()),
                  0);
    }

    zovtest::TempHome mHome;
    fs::path mWork;
    std::unique_ptr<zovtest::ProcessGroupChild> mCloud;
    std::optional<zovtest::ProcessGroupChild> mService;
    std::string mHttpsPort;
    std::string mHttpPort;
    uint16_t mPort = 0;
    mutable int mPosts = 0;
};

} // namespace appruntest
