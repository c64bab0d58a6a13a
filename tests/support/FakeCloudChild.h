#pragma once
// scripts/fake-cloud as a child of a test: the build's fake web API
// (ZOV_FAKE_WEB_API) serving a catalogue folder, or with the empty path the
// script's demo catalogue, from work/fake, its settings written into the
// home (crash reports off) and the service's hosts pointed at it. The test
// target defines ZOV_FAKE_WEB_API and ZOV_SOURCE_DIR.

#include "support/ProcessGroupChild.h"
#include "support/ServiceHosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace zovtest {

// Null, with the test failed, when it does not say that it serves.
inline std::unique_ptr<ProcessGroupChild> StartFakeCloud(const std::filesystem::path& home,
                                                         const std::filesystem::path& work,
                                                         const std::filesystem::path& catalogue)
{
    std::vector<std::string> args = {
        "/bin/bash",
        (std::filesystem::path(ZOV_SOURCE_DIR) / "scripts/fake-cloud").string(),
        "--dir",
        (work / "fake").string(),
        "--write-settings",
        home.string()};
    if (catalogue.empty())
        args.emplace_back("--demo");
    else
        args.insert(args.end(), {"--catalogue", catalogue.string()});
    ::setenv("FAKE_WEB_API", ZOV_FAKE_WEB_API, 1);
    auto cloud = std::make_unique<ProcessGroupChild>(args, work, "fake-cloud");
    ::unsetenv("FAKE_WEB_API");
    const bool serving = WaitForProcesses(
        [&] { return cloud->Out().find("serving until Ctrl-C") != std::string::npos; });
    EXPECT_TRUE(serving) << cloud->Out();
    if (!serving)
        return nullptr;
    PointServiceHosts(home, "");
    return cloud;
}

// The fake's HTTPS port and its plain-HTTP port (its scripting routes), read
// from its start line; false, with the test failed, when it names none.
inline bool FakeCloudPorts(const ProcessGroupChild& cloud, std::string& https, std::string& http)
{
    std::smatch ports;
    const std::string out = cloud.Out();
    if (!std::regex_search(out, ports,
                           std::regex(R"(https://zov\.localhost:(\d+) \(http port (\d+)\))"))) {
        ADD_FAILURE() << out;
        return false;
    }
    https = ports[1].str();
    http = ports[2].str();
    return true;
}

} // namespace zovtest
