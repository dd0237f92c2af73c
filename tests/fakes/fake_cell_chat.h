// The chat relay endpoints of the fake cell, attached to a FakeCell; each authorised (else 401):
//
//   POST   /me/presence, /me/typing, /me/inbox/read   200 {"ok": true}
//   GET    /me/inbox                                  200 {"messages": []}
//   GET    /me/chat/live                              200 {"turns": [], "retention_policies": []}
//   POST   /me/chat/turns/stop                        204
//   GET    /me/chat/resumable                         200 {"turns": [], "stopped": []}
//   GET    /me/ui-drive/offers                        200 {"offers": []}
//   POST   /me/ui-drive/...                           200 {"ok": true}
//   GET    /me/archived-threads                       200 {"threads": []}
//   POST, DELETE /me/archived-threads                 200 {"ok": true}
//
// Scripted answers on the cell (FakeService::script) still go first; the requests are the cell's.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

class FakeCellChat {
 public:
  explicit FakeCellChat(FakeCell& cell);

 private:
  FakeCell& cell_;
};

}  // namespace fakes
