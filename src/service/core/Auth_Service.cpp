#include "service/core/Auth_Service.h"

Auth_Service::Auth_Service(const Auth_ServiceContext& context) : mContext(context) {}

// The shares' state goes with the service; each was made complete where it
// was created, so its deleter is its own.
Auth_Service::~Auth_Service() = default;
