// The test page is built from the UI's own modules, with the defines the UI's build gives them
// (a plain object: vite itself is the UI's package, not this folder's).
import { frameSalt } from "../../../../ui/scripts/frameSalt.mjs";

export default {
  define: { __LIVEKIT_FRAME_SALT__: JSON.stringify(frameSalt()) },
};
