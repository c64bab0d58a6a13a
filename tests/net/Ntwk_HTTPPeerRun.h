#pragma once
// A peer program (curl, node with tests/peers) run by a test in the
// background: its exit status and everything it printed, standard error
// included.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <future>
#include <string>

namespace nettest {

struct PeerRun {
    int status = -1;
    std::string output;
};

inline std::future<PeerRun> SpawnPeer(const std::string& command)
{
    return std::async(std::launch::async, [command] {
        PeerRun run;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe)
            return run;
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            run.output += buffer.data();
        run.status = WEXITSTATUS(pclose(pipe));
        return run;
    });
}

// What a shell command printed, once it has ended.
inline std::string Shell(const std::string& command)
{
    return SpawnPeer(command).get().output;
}

} // namespace nettest
