#pragma once
// The served application objects and their folders.

#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
