#pragma once
// Pieces the service benchmarks share: a feature-key store that holds no
// value (every key reads its default), a listener that counts the property
// changes a pass publishes, and a get request's server that writes each
// reply whole as it would be sent and then drops it.

#include "net/Ntwk_Command.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace servicebench {

class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class NotificationCounter : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string&, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        ++mCount;
    }
    int64_t mCount = 0;
};

class DiscardingServer : public ZovSrv_GetRequest {
public:
    std::shared_ptr<ZovSrv_Root> GetRoot() override { return mRoot; }
    bool SendCommand(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket*) override
    {
        const Ntwk_StreamPtr stream = command->StreamOut(nullptr, Ntwk_Command::eFormat_Text, 0);
        mReplyBytes = stream->GetLength();
        benchmark::DoNotOptimize(stream.get());
        return true;
    }
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::size_t mReplyBytes = 0;
};

} // namespace servicebench
