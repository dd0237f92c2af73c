// Where a cell-bound command sends its requests and with which bearer token: the route that
// discovery finds, or when the network fails, the route cached in coordinator.json.
#pragma once

#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "coordinator/route_state.h"

namespace coordinator {

struct ServiceContext {
  std::string base_url;
  std::string bearer_token;
};

// Discovery for the signed-in account; a starting cell and a refused token are answered as they
// are, any other failure by the cached route when there is one.
base::Result<CellRouteSession> ensure_cell_session(const account::AppHandle& app, std::string_view base,
                                                   std::string_view coordinator_token,
                                                   const RouteEnvironment& env = {});

// The coordinator base, its stored token ("not signed in" without one) and the cell route for them.
base::Result<ServiceContext> service_context(const account::AppHandle& app, const RouteEnvironment& env = {});

}  // namespace coordinator
