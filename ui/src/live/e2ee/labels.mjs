// The protocol's fixed texts, shared with the publisher's side (tests/peers/screen-publisher
// imports this file), so both ends sign and derive over the same bytes. ASCII only.

// What the authority signs to vouch for a publisher's identity key.
export const ATTESTATION_LABEL = "vantor-screen-e2ee-attestation-v1";
// The handshake transcript through the media server.
export const SESSION_LABEL = "vantor-screen-e2ee-session-v1";
// The handshake transcript on the direct path, which also binds both certificates.
export const DIRECT_LABEL = "vantor-screen-e2ee-direct-v1";
// Appended to the session label as the key derivation's info, on either path.
export const KEYS_SUFFIX = " keys";
