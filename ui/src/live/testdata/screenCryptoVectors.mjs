// Runs the screen encryption's primitives over fixed inputs and answers every output as hex.
// The same text runs in Node (vitest) and, pasted by tests/e2e/ui_e2e.py, in the client's page,
// so both engines are held to one set of bytes. Expected values: RFC 7748 6.1 (X25519), RFC 8032
// test 2 (Ed25519), the rest computed with OpenSSL.
export async function screenCryptoVectors(subtle, inputs) {
  const bytes = (hex) => new Uint8Array(hex.match(/../g).map((b) => parseInt(b, 16)));
  const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, "0")).join("");
  const x = await subtle.importKey("pkcs8", bytes(inputs.x25519PrivateKeyPkcs8), { name: "X25519" }, false, [
    "deriveBits",
  ]);
  const peer = await subtle.importKey("raw", bytes(inputs.x25519PeerPublicKey), { name: "X25519" }, true, []);
  const shared = await subtle.deriveBits({ name: "X25519", public: peer }, x, 256);

  const ed = await subtle.importKey(
    "pkcs8",
    bytes(inputs.ed25519PrivateKeyPkcs8),
    { name: "Ed25519" },
    true,
    ["sign"],
  );
  const edJwk = await subtle.exportKey("jwk", ed);
  const edPublic = await subtle.importKey(
    "jwk",
    { kty: "OKP", crv: "Ed25519", x: edJwk.x },
    { name: "Ed25519" },
    true,
    ["verify"],
  );
  const edSignature = await subtle.sign({ name: "Ed25519" }, ed, bytes(inputs.ed25519Message));

  const transcript = bytes(inputs.transcript);
  const salt = await subtle.digest("SHA-256", transcript);
  const ikm = await subtle.importKey("raw", shared, "HKDF", false, ["deriveBits"]);
  const keys = new Uint8Array(
    await subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt, info: bytes(inputs.info) }, ikm, 512),
  );
  const toViewer = await subtle.importKey("raw", keys.slice(32), "AES-GCM", false, ["encrypt", "decrypt"]);
  const gcm = { name: "AES-GCM", iv: bytes(inputs.nonce), additionalData: bytes(inputs.aad) };
  const sealed = await subtle.encrypt(gcm, toViewer, bytes(inputs.plaintext));
  const opened = await subtle.decrypt(gcm, toViewer, sealed);
  const transcriptSignature = await subtle.sign({ name: "Ed25519" }, ed, transcript);
  const signatureVerifies = await subtle.verify(
    { name: "Ed25519" },
    edPublic,
    transcriptSignature,
    transcript,
  );

  const group = await subtle.importKey("raw", bytes(inputs.groupKey), "HKDF", false, ["deriveBits"]);
  const frameKeyBits = await subtle.deriveBits(
    { name: "HKDF", hash: "SHA-256", salt: bytes(inputs.frameSalt), info: new Uint8Array(128) },
    group,
    128,
  );
  const frameKey = await subtle.importKey("raw", frameKeyBits, "AES-GCM", false, ["encrypt"]);
  const frameSealed = await subtle.encrypt(
    { name: "AES-GCM", iv: bytes(inputs.frameIv), additionalData: bytes(inputs.frameHeader) },
    frameKey,
    bytes(inputs.framePlaintext),
  );

  return {
    x25519Shared: hex(shared),
    ed25519PublicKey: hex(await subtle.exportKey("raw", edPublic)),
    ed25519Signature: hex(edSignature),
    salt: hex(salt),
    sessionKeys: hex(keys),
    sealed: hex(sealed),
    opened: hex(opened) === inputs.plaintext,
    transcriptSignature: hex(transcriptSignature),
    signatureVerifies,
    frameKey: hex(frameKeyBits),
    frameSealed: hex(frameSealed),
  };
}
