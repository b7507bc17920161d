// AES-128-ECB with PKCS#7, the cipher of WeChat media. Loaded apart from the
// download (see weixinRemoteMedia): building its tables at start-up would
// cost every start tens of milliseconds.
import { ecb } from "@noble/ciphers/aes.js";
import { WeixinFailure } from "./weixinRemoteControl";

const blockSize = 16;

/**
 * The body read whole, as readWeixinBody reads it, with every complete block
 * but the last decrypted in place while later pieces are still on their way.
 * Null when the body is empty or passes `cap` (the transfer then cancelled);
 * otherwise `finish` decrypts the rest, the final block with its padding.
 */
export async function readDecrypting(
  stream: ReadableStream<Uint8Array>,
  cap: number,
  declared: number,
  key: Uint8Array,
): Promise<(() => Uint8Array) | null> {
  const blocks = ecb(key, { disablePadding: true });
  const decryptInPlace = (from: number, to: number) => {
    if (to > from) blocks.decrypt(buffer.subarray(from, to), buffer.subarray(from, to));
  };
  const reader = stream.getReader();
  let buffer = new Uint8Array(Math.min(cap, declared > 0 ? declared : 1 << 20));
  let received = 0;
  let decrypted = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (received + value.length > cap) {
      await reader.cancel().catch(() => undefined);
      return null;
    }
    if (received + value.length > buffer.length) {
      const grown = new Uint8Array(Math.min(cap, Math.max(buffer.length * 2, received + value.length)));
      grown.set(buffer.subarray(0, received));
      buffer = grown;
    }
    buffer.set(value, received);
    received += value.length;
    const ready = Math.max(0, Math.floor(received / blockSize) * blockSize - blockSize);
    decryptInPlace(decrypted, ready);
    decrypted = Math.max(decrypted, ready);
  }
  if (received === 0) return null;
  return () => {
    if (received % blockSize !== 0) throw new WeixinFailure("微信资料解密失败");
    const last = received - blockSize;
    decryptInPlace(decrypted, last);
    const tail = decryptWeixinMedia(key, buffer.subarray(last, received));
    buffer.set(tail, last);
    return buffer.subarray(0, last + tail.length);
  };
}

export function decryptWeixinMedia(key: Uint8Array, data: Uint8Array): Uint8Array {
  try {
    return ecb(key).decrypt(data);
  } catch {
    throw new WeixinFailure("微信资料解密失败");
  }
}
