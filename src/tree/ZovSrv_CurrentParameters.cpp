/*
 * Keeps the open request scopes as a linked stack, so they must end in the reverse of the order in
 * which they began.
 */
#include "tree/ZovSrv_CurrentParameters.h"

ZovSrv_CurrentParameters::ZovSrv_CurrentParameters(const Ntwk_URL& url)
    : ZovSrv_Parameters(url), mPrevious(sCurrent)
{
    sCurrent = this;
}

ZovSrv_CurrentParameters::~ZovSrv_CurrentParameters()
{
    sCurrent = mPrevious;
}
