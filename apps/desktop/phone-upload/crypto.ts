// The phone page's AES-GCM where the browser offers none: a page opened over
// plain http on the home network is not a secure context, so `crypto.subtle`
// is missing there. Same inputs, same bytes as the browser's own AES-GCM
// (ciphertext with the 16-byte tag appended).
import { gcm } from "@noble/ciphers/aes.js";

(globalThis as { __quorvellinNobleGcm?: unknown }).__quorvellinNobleGcm = (key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array): Uint8Array => gcm(key, nonce, aad).encrypt(plaintext);
