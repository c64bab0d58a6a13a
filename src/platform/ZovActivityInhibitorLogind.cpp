/*
 * Takes a logind inhibitor lock over the system bus and ties its life to a file descriptor. Begin
 * calls TakeInhibitor and hands the result to a LogindActivity, which closes it in End. A refusal
 * travels as -1, so Begin still returns an activity, one that holds nothing.
 */
#include "platform/ZovActivityInhibitorLogind.h"

#include <mutex>

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

class LogindActivity : public ZovActivityInhibitor::Activity {
public:
    explicit LogindActivity(int fd) : mFd(fd) {}
    ~LogindActivity() override { End(); }
    // Setting mFd to -1 after the close makes a second End, or the destructor after End, do
    // nothing; otherwise a reused descriptor number could be closed.
    void End() override
    {
        std::lock_guard lock(mMutex);
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    std::mutex mMutex;
    int mFd;
};

// The inhibitor file descriptor, or -1 when the bus or logind refused.
int TakeInhibitor(const std::string& reason)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        sd_bus_unref(bus);
        return -1;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    // A bounded wait: the service must not stall when logind does not answer.
    constexpr uint64_t kTimeoutUsec = 2'000'000;
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                       "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "Inhibit") >= 0 &&
        sd_bus_message_append(call, "ssss", "idle:sleep", "Zov Cloud Helper", reason.c_str(),
                              "block") >= 0 &&
        sd_bus_call(bus, call, kTimeoutUsec, &error, &reply) >= 0) {
        int received = -1;
        // The reply message owns the received descriptor and closes it when freed, so a duplicate
        // is taken first. It is numbered 3 or higher, clear of the standard streams, and is not
        // inherited across exec.
        if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
            fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return fd;
}

} // namespace

std::shared_ptr<ZovActivityInhibitor::Activity>
ZovActivityInhibitorLogind::Begin(const std::string& reason)
{
    return std::make_shared<LogindActivity>(TakeInhibitor(reason));
}
