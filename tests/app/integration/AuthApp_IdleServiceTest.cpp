// The service at rest, as a laptop meets it: one client subscribed, asking
// now and then. The real program is run, with every web API host at a closed
// loopback port. While it answers, no thread of it watches for the next
// request by spinning (strace counts its sched_yield calls); once nothing is
// asked it sleeps, taking next to no processor time and waking seldom.

#include "support/ChildWithOutputPipe.h"
#include "support/LoopbackPort.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kIdleServiceService = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";

// A child whose standard output is read line by line; killed at the end.
class PipedChild {
public:
    explicit PipedChild(std::vector<std::string> args)
        : mPid(zovtest::SpawnWithOutputPipe(std::move(args), mOut))
    {
    }
    ~PipedChild()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
        if (mOut >= 0)
            ::close(mOut);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    pid_t Pid() const { return mPid; }

    // The next line of its output, or none when it ends or says nothing for
    // a minute.
    std::optional<std::string> ReadLine()
    {
        std::string line;
        for (;;) {
            pollfd entry{mOut, POLLIN, 0};
            if (::poll(&entry, 1, 60000) <= 0)
                return std::nullopt;
            char c = 0;
            if (::read(mOut, &c, 1) <= 0)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    // Ends it with `signal` and waits; its exit status.
    int Stop(int signal)
    {
        ::kill(mPid, signal);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return status;
    }

private:
    int mOut = -1;
    pid_t mPid = -1;
};

// A client of the object-tree port: messages are texts ended by a NUL.
class TreeClient {
public:
    explicit TreeClient(uint16_t port) : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        mConnected = zovtest::ConnectLoopback(mFd, port, 20);
    }
    ~TreeClient() { ::close(mFd); }
    TreeClient(const TreeClient&) = delete;
    TreeClient& operator=(const TreeClient&) = delete;

    // Sends a message and returns the next one that comes (empty on a
    // failure).
    std::string Ask(const std::string& message)
    {
        const std::string bytes = message + '\0';
        if (!mConnected || ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            return {};
        std::string answer;
        char c = 0;
        while (::recv(mFd, &c, 1, 0) == 1 && c != '\0')
            answer += c;
        return answer;
    }

private:
    int mFd;
    bool mConnected = false;
};

// The processor time of a process so far, in microseconds.
int64_t ProcessCpuMicroseconds(pid_t pid)
{
    clockid_t clock{};
    timespec now{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// How often the threads of a process gave up the processor so far (each
// such switch ends in a wake-up).
int64_t VoluntarySwitches(pid_t pid)
{
    int64_t total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

// The number of calls of `syscall` in the summary strace -c wrote.
int64_t CallsInSummary(const std::string& summary, const std::string& syscall)
{
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        // "% time, seconds, usecs/call, calls, [errors,] syscall"
        if (fields.size() >= 5 && fields.back() == syscall)
            return std::stoll(fields[3]);
    }
    return 0;
}

TEST(IdleService, AnswersWithoutSpinningAndSleepsWhileOneSubscribedClientAsksNothing)
{
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    zovtest::TempHome home;
    const fs::path settings = home.Path() / ".local/share/Zovra/Zov Vadazid/Zov Vadazid.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"cloud_server": "zov.localhost:9"})";
    const uint16_t port = zovtest::FreeLoopbackPort();
    PipedChild service({kIdleServiceService.string(), "--port", std::to_string(port), "--test"});
    const std::string serving = "serving on 127.0.0.1:" + std::to_string(port);
    std::optional<std::string> line;
    while ((line = service.ReadLine()) && *line != serving) {
    }
    ASSERT_TRUE(line) << "the service did not say it serves";

    TreeClient client(port);
    const std::string subscribed = client.Ask("subscribe /status");
    ASSERT_NE(subscribed.find("\"path\":\"/status\""), std::string::npos) << subscribed;

    // Gets one after another while strace counts the yields of every
    // thread: a loop that watches for work after work calls sched_yield
    // over and over after each answer, where one that sleeps waits in
    // epoll_wait (counted too, so that the summary is never empty).
    const fs::path summary = home.Path() / "strace.txt";
    PipedChild strace({"/usr/bin/strace", "-f", "-c", "-e",
                       "trace=sched_yield,epoll_wait,epoll_pwait", "-o", summary.string(), "-p",
                       std::to_string(service.Pid())});
    // Its attaching is seen in the process's state: a traced process names
    // its tracer.
    const auto traced = [&] {
        std::ifstream status("/proc/" + std::to_string(service.Pid()) + "/status");
        for (std::string text; std::getline(status, text);)
            if (text.rfind("TracerPid:", 0) == 0)
                return std::stoi(text.substr(10)) == strace.Pid();
        return false;
    };
    for (int i = 0; i < 600 && !traced(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(traced()) << "strace did not attach";
    constexpr int kGets = 200;
    for (int i = 0; i < kGets; ++i)
        ASSERT_NE(client.Ask("get /status").find("\"path\":\"/status\""), std::string::npos);
    // An interrupted strace writes its summary, detaches and ends by the
    // signal.
    static_cast<void>(strace.Stop(SIGINT));
    std::ifstream in(summary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_NE(text.find("total"), std::string::npos) << "no summary from strace: " << text;
    EXPECT_LT(CallsInSummary(text, "sched_yield"), kGets / 10) << text;

    // Then nothing is asked: over a quiet window the service takes a tiny
    // share of one processor and its threads wake seldom (timers only).
    const auto window = 2s;
    const int64_t cpu = ProcessCpuMicroseconds(service.Pid());
    const int64_t switches = VoluntarySwitches(service.Pid());
    std::this_thread::sleep_for(window);
    const int64_t usedUs = ProcessCpuMicroseconds(service.Pid()) - cpu;
    const int64_t woke = VoluntarySwitches(service.Pid()) - switches;
    EXPECT_LT(usedUs, 20000) << "processor time over the quiet window, in µs";
    EXPECT_LT(woke, 200) << "wake-ups over the quiet window";
    EXPECT_EQ(service.Stop(SIGTERM), 0);
}

} // namespace
