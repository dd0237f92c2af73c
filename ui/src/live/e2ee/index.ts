// The screen encryption as the viewer uses it; also a chunk of its own, so the end-to-end
// checks and the benchmark in the client's page run the very code the viewer would.
export { base64url, fromBase64url } from "./bytes";
export { isRecord, openRecord, pad, ReplayWindow, sealRecord, securityCode, unpad } from "./record";
export {
  createScreenCrypto,
  declaredFileSize,
  type ScreenCryptoSession,
  type ScreenCryptoState,
  UNSUPPORTED,
} from "./session";
