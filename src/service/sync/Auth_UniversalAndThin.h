#pragma once
// The main catalogue list of a cloud sync for the universal platform and,
// while thin builds are on, the same list for this machine's thin platform
// at the same time. The thin list's usable records (a non-zero integer "id"
// and an object "latest_version") reach onThinItem one by one, on the main
// context; then the completion gets the universal reply, exactly once.
// Called on the main context; the steps are posted to the main context of
// the dispatcher handed in (nothing once it has gone).

#include "webapi/Auth_Network.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZovDispatch;

namespace Auth_UniversalAndThin {

// The catalogue id and a new document holding a copy of "latest_version".
using ThinItem = std::function<void(int64_t catalogueID, ZovJsonDocumentPtr latestVersion)>;

// url is not changed; context and name head the warning of a failed thin
// list.
void RequestUniversalAndThinLists(const std::weak_ptr<ZovDispatch>& dispatch,
                                  const Auth_Network& webApi, const Auth_URLPtr& url,
                                  const std::string& context, const std::string& name,
                                  ThinItem onThinItem, Auth_Network::Completion completion);

} // namespace Auth_UniversalAndThin
