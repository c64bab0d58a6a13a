#include "service/downloads/Auth_DownloadUtils.h"
