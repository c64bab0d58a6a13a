#pragma once
// An nginx of our own that serves the download benchmarks' bytes over TLS:
// a CA and a server certificate for 127.0.0.1 made by the openssl tool in a
// temporary folder, a sparse file of the size asked for (read as zeros, from
// memory) and a small one, nginx on a free loopback port with one worker
// and no log of requests. The project's client and the curl tool fetch the
// same URLs from the same server, which does little besides sendfile and TLS,
// so what differs between the two is the client. Where nginx is not
// installed, Start answers false and the benchmark skips with Why().

#include "support/LoopbackPort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

class NginxPeer {
public:
    NginxPeer() = default;
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;
    ~NginxPeer()
    {
        Stop();
        if (!mFolder.empty())
            Run("rm -rf '" + mFolder + "'");
    }

    // Makes the folder, the certificates and the files, starts nginx and
    // waits until it accepts a connection.
    bool Start(uint64_t bigBytes, uint64_t smallBytes)
    {
        if (::access("/usr/sbin/nginx", X_OK) != 0) {
            mWhy = "nginx is not installed (apt-get install nginx-light)";
            return false;
        }
        char folder[] = "/tmp/zovnginxbenchXXXXXX";
        if (!::mkdtemp(folder)) {
            mWhy = "mkdtemp failed";
            return false;
        }
        mFolder = folder;
        Run("mkdir -p '" + Path("www") + "' '" + Path("temp") + "'");
        if (!MakeCertificates()) {
            mWhy = "openssl could not make the certificates";
            return false;
        }
        if (!MakeFile(Path("www/big.bin"), bigBytes) ||
            !MakeFile(Path("www/small.bin"), smallBytes)) {
            mWhy = "could not make the files to serve";
            return false;
        }
        mPort = zovtest::FreeLoopbackPort();
        std::ofstream conf(Path("nginx.conf"));
        conf << "user root;\n"
                "worker_processes 1;\n"
                "pid "
             << Path("nginx.pid") << ";\nerror_log " << Path("error.log")
             << " warn;\n"
                "events { worker_connections 256; }\n"
                "http {\n"
                "  access_log off;\n"
                "  sendfile on;\n"
                "  tcp_nopush on;\n"
                "  keepalive_requests 1000000;\n"
                "  client_body_temp_path "
             << Path("temp") << ";\n  proxy_temp_path " << Path("temp")
             << ";\n"
                "  default_type application/octet-stream;\n"
                "  server {\n"
                "    listen 127.0.0.1:"
             << mPort << " ssl;\n    ssl_certificate " << Path("server.pem")
             << ";\n    ssl_certificate_key " << Path("server.key") << ";\n    root " << Path("www")
             << ";\n  }\n}\n";
        conf.close();
        mPid = ::fork();
        if (mPid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execl("/usr/sbin/nginx", "nginx", "-p", mFolder.c_str(), "-c",
                    Path("nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && mPid > 0; ++i) {
            if (Accepts())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mWhy = "nginx did not accept connections (see " + Path("error.log") + ")";
        Stop();
        return false;
    }

    void Stop()
    {
        if (mPid <= 0)
            return;
        ::kill(mPid, SIGQUIT);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
    }

    std::string URL(const char* name) const
    {
        return "https://127.0.0.1:" + std::to_string(mPort) + "/" + name;
    }
    std::string BigURL() const { return URL("big.bin"); }
    std::string SmallURL() const { return URL("small.bin"); }
    // The CA that signed the server's certificate.
    std::string CABundle() const { return Path("ca.pem"); }
    std::string Path(const std::string& name) const { return mFolder + "/" + name; }
    const std::string& Why() const { return mWhy; }

private:
    static bool Run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    bool MakeCertificates() const
    {
        std::ofstream ext(Path("server.ext"));
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
               "basicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n";
        ext.close();
        return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-keyout '" +
                   Path("ca.key") + "' -out '" + Path("ca.pem") +
                   "' -days 2 -subj '/CN=Download Benchmark Test CA' "
                   "-addext basicConstraints=critical,CA:TRUE "
                   "-addext keyUsage=critical,keyCertSign,cRLSign") &&
               Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                   Path("server.key") + "' -out '" + Path("server.csr") +
                   "' -subj '/CN=127.0.0.1'") &&
               Run("openssl x509 -req -in '" + Path("server.csr") + "' -CA '" + Path("ca.pem") +
                   "' -CAkey '" + Path("ca.key") + "' -CAcreateserial -out '" + Path("server.pem") +
                   "' -days 2 -extfile '" + Path("server.ext") + "'");
    }

    // A file of `bytes` zeros that takes no room on the disk.
    static bool MakeFile(const std::string& path, uint64_t bytes)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
        ::close(fd);
        return ok;
    }

    bool Accepts() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(mPort);
        const bool ok =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string mFolder;
    std::string mWhy;
    pid_t mPid = -1;
    uint16_t mPort = 0;
};
