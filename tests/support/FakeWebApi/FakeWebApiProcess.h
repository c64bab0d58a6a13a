#pragma once
// The fake web API (tests/support/FakeWebApi) as a child process of a test,
// with a CA and a server certificate made for it by the openssl tool in a
// temporary folder, and a second CA that trusts nothing it serves. The
// request log is read back line by line as JSON.
//
//     fakeweb::FakeWebApiProcess fake(ZOV_FAKE_WEB_API);
//     ASSERT_TRUE(fake.Started()) << fake.Problem();
//     fake.HttpsURL("/json")  // https://api.zov.localhost:PORT/json

#include "support/ChildWithOutputPipe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fakeweb {

// The host names the certificate is made for.
inline const char* const kHost = "api.zov.localhost";
inline const char* const kOtherHost = "cdn.zov.localhost";
// The cloud account's hosts with the setting cloud_server at CloudServer():
// the web API and the account proxy (with use_zeridoz).
inline const char* const kCloudBaseHost = "zov.localhost";
inline const char* const kApiHost = "api2.zov.localhost";
inline const char* const kProxyHost = "shopproxy.apps.zov.localhost";
// A files host outside the cloud base domain, named by the certificate.
inline const char* const kFilesHost = "files.localhost";
// A name under .localhost that the certificate does not name.
inline const char* const kWrongHost = "wrong.zov.localhost";

class FakeWebApiProcess {
public:
    explicit FakeWebApiProcess(const std::string& program)
    {
        char folder[] = "/tmp/zovfakewebXXXXXX";
        if (!::mkdtemp(folder)) {
            mProblem = "mkdtemp failed";
            return;
        }
        mFolder = folder;
        if (!MakeCertificates())
            return;
        mPid = zovtest::SpawnWithOutputPipe({program, "--cert", Path("server.pem"), "--key",
                                             Path("server.key"), "--log", LogPath()},
                                            mOut);
        if (mPid < 0) {
            mProblem = "pipe failed";
            return;
        }
        const std::optional<std::string> first = ReadLine();
        if (!first || std::sscanf(first->c_str(), "listening http=%d https=%d", &mHttpPort,
                                  &mHttpsPort) != 2) {
            mProblem = "no port line from " + program;
            mHttpPort = 0;
        }
    }

    ~FakeWebApiProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
        if (mOut >= 0)
            ::close(mOut);
        if (!mFolder.empty())
            Run("rm -rf '" + mFolder + "'");
    }
    FakeWebApiProcess(const FakeWebApiProcess&) = delete;
    FakeWebApiProcess& operator=(const FakeWebApiProcess&) = delete;

    bool Started() const { return mHttpPort > 0 && mHttpsPort > 0; }
    // Ends the fake early (its ports then refuse connections); the log stays.
    void Stop()
    {
        if (mPid <= 0)
            return;
        ::kill(mPid, SIGTERM);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
    }
    const std::string& Problem() const { return mProblem; }
    int HttpPort() const { return mHttpPort; }
    int HttpsPort() const { return mHttpsPort; }

    std::string HttpURL(const std::string& target, const std::string& host = kHost) const
    {
        return "http://" + host + ":" + std::to_string(mHttpPort) + target;
    }
    std::string HttpsURL(const std::string& target, const std::string& host = kHost) const
    {
        return "https://" + host + ":" + std::to_string(mHttpsPort) + target;
    }

    // The value of cloud_server that points the cloud account at this fake.
    std::string CloudServer() const
    {
        return std::string(kCloudBaseHost) + ":" + std::to_string(mHttpsPort);
    }

    // Queues the next reply of a path (any method and host): status, body,
    // and a delay before it is sent. True when the fake took it.
    bool Script(const std::string& path, int status, const std::string& body = "{}",
                int delayMs = 0) const
    {
        return Control("/_fake/script?route=" + path + "&status=" + std::to_string(status) +
                           "&delay_ms=" + std::to_string(delayMs),
                       body);
    }
    // Replaces the version table (see RouteVersionTable in FakeWebApi.cpp).
    bool LoadVersionTable(const std::string& table) const
    {
        return Control("/_fake/versions", table);
    }
    // Serves the plug-in catalogue of a fixture folder (see RouteCatalogue
    // in FakeWebApi.cpp).
    bool LoadCatalogue(const std::string& folder) const
    {
        return Control("/_fake/catalogue", folder);
    }
    // Drops every queued reply.
    bool Reset() const { return Control("/_fake/reset", ""); }

    // The CA that signed the server's certificate, and one that did not.
    std::string CABundle() const { return Path("ca.pem"); }
    std::string OtherCABundle() const { return Path("other-ca.pem"); }
    std::string Folder() const { return mFolder; }
    std::string Path(const std::string& name) const { return mFolder + "/" + name; }
    std::string LogPath() const { return Path("requests.log"); }

    // The request log so far, one JSON text per request.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(LogPath());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    // The log line of the first request to path. The fake is another
    // process writing its log, so this waits in real time, up to limit,
    // running pump (the caller's main loop) between looks.
    std::optional<std::string>
    WaitForRequestLine(const std::string& path, const std::function<void()>& pump,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        const std::string field = "\"path\":\"" + path + "\"";
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            for (const std::string& line : LogLines())
                if (line.find(field) != std::string::npos)
                    return line;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // How many body bytes an /unsized/N answer sent before the client
    // stopped reading; none until the fake logged it.
    std::optional<uint64_t> SentBytes(const std::string& path) const
    {
        const std::string marker = "{\"method\":\"SENT\",\"path\":\"" + path + "\",\"sent_bytes\":";
        for (const std::string& line : LogLines())
            if (line.rfind(marker, 0) == 0)
                return std::stoull(line.substr(marker.size()));
        return std::nullopt;
    }

private:
    // One plain HTTP request to the fake's control routes; true on "200".
    bool Control(const std::string& target, const std::string& body) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(mHttpPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        const std::string text = "POST " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            ok = put > 0;
            if (ok)
                done += static_cast<size_t>(put);
        }
        std::string reply;
        char buffer[256];
        for (ssize_t got = 0; ok && (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            reply.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        return ok && reply.rfind("HTTP/1.1 200", 0) == 0;
    }

    static bool Run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    bool MakeCA(const std::string& name, const std::string& subject)
    {
        return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-keyout '" +
                   Path(name + ".key") + "' -out '" + Path(name + ".pem") +
                   "' -days 2 -subj '/CN=" + subject +
                   "' -addext basicConstraints=critical,CA:TRUE "
                   "-addext keyUsage=critical,keyCertSign,cRLSign");
    }

    bool MakeCertificates()
    {
        std::ofstream ext(Path("server.ext"));
        ext << "subjectAltName=DNS:" << kHost << ",DNS:" << kOtherHost << ",DNS:" << kApiHost
            << ",DNS:" << kProxyHost << ",DNS:" << kFilesHost << ",IP:127.0.0.1\n"
            << "basicConstraints=CA:FALSE\n"
            << "keyUsage=digitalSignature,keyEncipherment\n"
            << "extendedKeyUsage=serverAuth\n";
        ext.close();
        const bool ok =
            MakeCA("ca", "Fake Web API Test CA") && MakeCA("other-ca", "Unrelated Test CA") &&
            Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                Path("server.key") + "' -out '" + Path("server.csr") + "' -subj '/CN=" + kHost +
                "'") &&
            Run("openssl x509 -req -in '" + Path("server.csr") + "' -CA '" + Path("ca.pem") +
                "' -CAkey '" + Path("ca.key") + "' -CAcreateserial -out '" + Path("server.pem") +
                "' -days 2 -extfile '" + Path("server.ext") + "'");
        if (!ok)
            mProblem = "openssl could not make the certificates";
        return ok;
    }

    std::optional<std::string> ReadLine()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd entry{mOut, POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char c = 0;
            if (::read(mOut, &c, 1) <= 0)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    std::string mFolder;
    std::string mProblem;
    pid_t mPid = -1;
    int mOut = -1;
    int mHttpPort = 0;
    int mHttpsPort = 0;
};

} // namespace fakeweb
