#pragma once
// The settings a test writes into a home before it starts the real program,
// so that the program calls no host outside the loopback range: the web API
// and every host named after it (the account's pages, the account proxy, and
// the public catalogue, which only the production host has) go to the fake
// web API or to a closed loopback port, and crash reports stay off. Download,
// analytics and cloud-log hosts come from catalogue records, so from the same
// place. Without these the program started without --test reads the public
// catalogue of the production host at once.
//
//     zovtest::PointServiceHosts(home.Path());                // nothing answers
//     zovtest::PointServiceHosts(home.Path(), fakeServer);    // the fake answers

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zovtest {

// A loopback port that nothing listens on (discard), under .localhost.
inline constexpr const char* kClosedCloudServer = "zov.localhost:9";

// The settings file the program reads at start-up (XDG_DATA_HOME unset or
// the home's own .local/share).
inline std::filesystem::path ServiceSettingsFile(const std::filesystem::path& home)
{
    return home / ".local/share/Zovra/Zov Vadazid/Zov Vadazid.json";
}

// Writes the members into the home's settings file, in front of those it
// holds already (scripts/fake-cloud writes cloud_server and the CA there:
// pass an empty cloudServer to keep its own).
inline void PointServiceHosts(const std::filesystem::path& home,
                              const std::string& cloudServer = kClosedCloudServer)
{
    const std::filesystem::path file = ServiceSettingsFile(home);
    std::filesystem::create_directories(file.parent_path());
    std::string members = "\"crash_report_dsn\": \"\", \"crash_report_issues_url\": \"\"";
    if (!cloudServer.empty())
        members += ", \"cloud_server\": \"" + cloudServer + "\"";
    std::stringstream old;
    old << std::ifstream(file).rdbuf();
    std::string text = old.str();
    const size_t open = text.find('{');
    if (open == std::string::npos)
        text = "{" + members + "}\n";
    else
        text.insert(open + 1, members + (text.find_first_not_of(" \t\r\n", open + 1) ==
                                                 text.find('}', open + 1)
                                             ? ""
                                             : ","));
    std::ofstream(file, std::ios::trunc) << text;
}

} // namespace zovtest
