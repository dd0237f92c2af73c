export const ATTESTATION_LABEL: string;
export const SESSION_LABEL: string;
export const DIRECT_LABEL: string;
export const KEYS_SUFFIX: string;
