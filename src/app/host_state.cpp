/*
 * Gives the app a newly made asset scope as managed state.
 */
#include "app/host_state.h"

#include <memory>

#include "core/asset_scope.h"

namespace brova::app {

void manage_host_state(const AppHandle& app) { app->manage(std::make_shared<AssetScope>()); }

}  // namespace brova::app
