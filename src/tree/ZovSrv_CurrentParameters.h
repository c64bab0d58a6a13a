#pragma once
// The parameters of the request being handled, reachable process-wide while
// the handler runs. Scopes nest: each links the one that was current before
// it and makes it current again when it ends. Main thread only.

#include "tree/ZovSrv_Parameters.h"

class ZovSrv_CurrentParameters : public ZovSrv_Parameters {
public:
    explicit ZovSrv_CurrentParameters(const Ntwk_URL& url);
    ~ZovSrv_CurrentParameters() override;
    ZovSrv_CurrentParameters(const ZovSrv_CurrentParameters&) = delete;
    ZovSrv_CurrentParameters& operator=(const ZovSrv_CurrentParameters&) = delete;

    // The newest open scope, or null outside a request.
    static ZovSrv_CurrentParameters* GetCurrentParameters() { return sCurrent; }

private:
    static inline ZovSrv_CurrentParameters* sCurrent = nullptr;
    ZovSrv_CurrentParameters* mPrevious;
};
