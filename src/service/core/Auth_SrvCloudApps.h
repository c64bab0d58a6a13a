#pragma once
// The served application objects and their folders.

#include "service/core/Auth_SrvCloudApp.h"
#include "service/core/Auth_SrvCloudAppsFolder.h"
