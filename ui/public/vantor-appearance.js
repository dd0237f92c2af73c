// Classic blocking script: the page loads it before any module so that the chosen theme
// is in place for the first paint. It must stay a plain file (the policy admits no inline
// script) and must not throw: a failure here would leave the page unstyled.
(function () {
  "use strict";
})();
