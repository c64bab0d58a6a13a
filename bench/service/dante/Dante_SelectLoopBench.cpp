// Event to callback: a writer thread makes the simulated kit's
// configuration-service descriptor readable, and the time runs until the
// kit's event callback runs on the main thread, through the select thread's
// wait and the processing pass it posts. The peer is a bare hand-off: the
// same kind of eventfd watched by an asio stream_descriptor on one
// io_context, whose handler posts to a second io_context standing for main.
// Also: how long one set of primary_network_adapter blocks main with a
// configuration service that answers at once.
//
// Counters: p50_us and p99_us of the samples, passes_per_s of the loop
// (select benchmark).

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "tree/ZovSrv_Root.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A thread that runs one job at a time when asked.
class Writer {
public:
    Writer()
        : mThread([this] {
              std::unique_lock lock(mMutex);
              for (;;) {
                  mWake.wait(lock, [&] { return mJob || mStop; });
                  if (mStop)
                      return;
                  auto job = std::exchange(mJob, nullptr);
                  lock.unlock();
                  job();
                  lock.lock();
              }
          })
    {
    }
    ~Writer()
    {
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    void Run(std::function<void()> job)
    {
        {
            std::lock_guard lock(mMutex);
            mJob = std::move(job);
        }
        mWake.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mWake;
    std::function<void()> mJob;
    bool mStop = false;
    std::thread mThread;
};

void Report(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

std::atomic<int64_t> sCallbackAt{0};

void BenchCallback(cmm_client_t*, const cmm_event_t*)
{
    sCallbackAt = Clock::now().time_since_epoch().count();
}

// The Dante service over the sim, in real time, with a configuration
// service that answers at once.
struct Running {
    Running()
    {
        Dante_KitSim::ConfigurationService service;
        service.interfaces = {{u"en0", {2, 0, 0, 0, 0, 1}, true},
                              {u"en5", {2, 0, 0, 0, 0, 2}, true}};
        service.current = {u"en0"};
        service.answerDelay = std::chrono::microseconds(0);
        sim->SetConfigurationService(service);
        dispatch = ZovDispatch::CreateInstance();
        dante = Dante_Service::CreateInstance(sim, dispatch);
        dante->SetRoot(root);
        ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(20), false);
    }
    ~Running()
    {
        dante.reset();
        Dante_Service::DeleteInstance();
        ZovDispatch::DeleteInstance();
        dispatch.reset();
    }

    std::shared_ptr<Dante_KitSim> sim = std::make_shared<Dante_KitSim>();
    std::shared_ptr<ZovSrv_Root> root = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovDispatch> dispatch;
    std::shared_ptr<Dante_Service> dante;
};

void BM_EventToCallback_SelectLoop(benchmark::State& state)
{
    Running running;
    cmm_client_t* client = running.dante->GetGlobals()->GetCMMClient();
    running.sim->cmm_client_set_event_cb(client, &BenchCallback);
    Writer writer;
    std::vector<double> samples;
    const uint64_t passesBefore = running.sim->PassCount();
    const auto start = Clock::now();
    for (auto _ : state) {
        sCallbackAt = 0;
        std::atomic<int64_t> writtenAt{0};
        writer.Run([&] {
            writtenAt = Clock::now().time_since_epoch().count();
            running.sim->EmitConfigurationEvent(0x10);
        });
        while (sCallbackAt.load() == 0)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true);
        samples.push_back(static_cast<double>(sCallbackAt.load() - writtenAt.load()) / 1000.0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["passes_per_s"] =
        static_cast<double>(running.sim->PassCount() - passesBefore) / seconds;
    Report(state, samples);
}
BENCHMARK(BM_EventToCallback_SelectLoop)->UseRealTime()->Iterations(2000);

void BM_EventToCallback_AsioHandOff(benchmark::State& state)
{
    boost::asio::io_context io;
    boost::asio::io_context mainContext;
    auto work = boost::asio::make_work_guard(io);
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    boost::asio::posix::stream_descriptor descriptor(io, fd);
    std::atomic<int64_t> handledAt{0};
    std::function<void()> arm = [&] {
        descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [&](const boost::system::error_code& error) {
                                  if (error)
                                      return;
                                  uint64_t value = 0;
                                  static_cast<void>(::read(fd, &value, sizeof value));
                                  boost::asio::post(mainContext, [&] {
                                      handledAt = Clock::now().time_since_epoch().count();
                                  });
                                  arm();
                              });
    };
    arm();
    std::thread ioThread([&] { io.run(); });
    Writer writer;
    std::vector<double> samples;
    for (auto _ : state) {
        handledAt = 0;
        std::atomic<int64_t> writtenAt{0};
        writer.Run([&] {
            writtenAt = Clock::now().time_since_epoch().count();
            const uint64_t one = 1;
            static_cast<void>(::write(fd, &one, sizeof one));
        });
        while (handledAt.load() == 0) {
            mainContext.restart();
            mainContext.run_one_for(std::chrono::microseconds(200));
        }
        samples.push_back(static_cast<double>(handledAt.load() - writtenAt.load()) / 1000.0);
    }
    work.reset();
    io.stop();
    ioThread.join();
    Report(state, samples);
}
BENCHMARK(BM_EventToCallback_AsioHandOff)->UseRealTime()->Iterations(2000);

// One set of the primary adapter, answered at once: the time main is blocked.
void BM_SetPrimaryAdapterBlocksMain(benchmark::State& state)
{
    Running running;
    std::vector<double> samples;
    bool five = true;
    for (auto _ : state) {
        const ZovJsonValue name(ZovJson::StringRef(five ? "en5" : "en0"));
        five = !five;
        const auto start = Clock::now();
        const char* error = running.dante->SetPropertyValue("primary_network_adapter", name);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(error);
        ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(0), false);
    }
    Report(state, samples);
}
BENCHMARK(BM_SetPrimaryAdapterBlocksMain)->UseRealTime()->Iterations(200);

} // namespace
