// The fake coordinator's web console, as the console sheet reaches it:
//
//   POST /auth/app/web-sheet           {"url": "{base}/auth/app/web-sheet/t{n}?path={path}#minted"}
//                                      for {"path": text} from an accepted bearer; 401 for any other
//                                      bearer, 400 for another body
//   GET  /auth/app/web-sheet/t{n}      a console page (text/html) that sets a cookie and reports
//   GET  /console/...                  what it sees to POST /console/report: {"kind": "load",
//                                      "href", "bridge"} on load, {"kind": "claim", "href",
//                                      "detail"} for each "vantor:ui-drive-claim" event, and
//                                      {"kind": "answer", ...} for a message it posts the client
//   POST /console/report               204; the reports are read from the request log
//   GET  /console/next                 204: the page's next step, polled every 100 ms; a test
//                                      scripts {"click": id}, {"go": url}, {"open": url},
//                                      {"forge": true} or {"ping": n} as its answer
//
// The page's links: another console page, a mail address, the done URL; its button opens a
// window. "?away={url}" adds a link to that URL.
#pragma once

namespace fakes {

class FakeCoordinator;

void serve_console(FakeCoordinator& coordinator);

}  // namespace fakes
