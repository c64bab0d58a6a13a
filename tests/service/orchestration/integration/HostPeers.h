#pragma once
// The host programs' stand-ins for the notification tests: the tree server
// program as the recording application's device service or the mixer engine,
// answering each path as scripted and logging every message it receives
// (printed when the peer goes, so that -V shows them), the service's real
// client connected to it (handed to what is tested), and a recorder of the command errors the
// completions broadcast.

#include "foundation/ZovVar.h"
#include "tree/ZovClnt_CommandError.h"
#include "tree/integration/FixtureProcess.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

// One peer program with its scripted replies ("PATH=data:JSON",
// "PATH=error:KEY", "PATH=silent"). A peer on a fixed port (the mixer
// engine's, which its client reaches over TCP only) leaves out the local
// socket, whose path every network namespace shares.
class Peer {
public:
    enum class Reach { eTcpAndLocalSocket, eTcpOnly };
    Peer(int port, const std::vector<std::string>& replies, const std::string& log,
         Reach reach = Reach::eTcpAndLocalSocket)
        : mLog(log)
    {
        std::vector<std::string> arguments = {"--port", std::to_string(port), "--request-log", log};
        if (reach == Reach::eTcpOnly)
            arguments.push_back("--tcp-only");
        for (const std::string& reply : replies)
            arguments.insert(arguments.end(), {"--reply", reply});
        mProcess.emplace(arguments);
        if (!mProcess->Started())
            return;
        const std::optional<std::string> first = mProcess->ReadLine();
        mPort = first ? treefixture::PortOf(*first) : -1;
    }
    ~Peer()
    {
        for (const std::string& line : Lines())
            std::cout << "peer got: " << line << "\n";
    }
    int Port() const { return mPort; }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(mLog);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The data of each message received at the path, as compact JSON.
    std::vector<std::string> DataAt(const std::string& path) const
    {
        std::vector<std::string> data;
        for (const std::string& line : Lines()) {
            ZovJsonDocument entry;
            if (ZovVar::ParseJSON(entry, line) && entry["path"].GetString() == path)
                data.push_back(ZovVar::ToJSONString(entry["data"]));
        }
        return data;
    }

private:
    std::string mLog;
    std::optional<treefixture::FixtureProcess> mProcess;
    int mPort = -1;
};

template <class Client> class ConnectedClient {
public:
    explicit ConnectedClient(std::shared_ptr<Client> client) : mClient(std::move(client))
    {
        mClient->Connect();
    }
    ~ConnectedClient() { mClient->Shutdown(); }
    bool IsConnected() const { return mClient->IsConnected(); }
    const std::shared_ptr<Client>& Get() const { return mClient; }

private:
    std::shared_ptr<Client> mClient;
};

// Hears the command errors that the completions broadcast.
class ErrorRecorder : public ZovClnt_CommandErrorListener {
public:
    void CommandError(const std::string& message, const std::string& error,
                      const ZovJsonValue&) override
    {
        mErrors.push_back(message + "|" + error);
    }
    std::vector<std::string> mErrors;
};

} // namespace hosttest
