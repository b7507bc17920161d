// The SILK decoder of WeChat voice messages, run in a dedicated worker. The
// decoder's glue builds functions from text, which the page's policy refuses;
// the hosts serve this script alone with a policy that allows it.
import { decode } from "silk-wasm";

export interface SilkWorkerRequest {
  id: number;
  bytes: Uint8Array;
  sampleRate: number;
}

export type SilkWorkerReply = { id: number; data: Uint8Array; duration: number } | { id: number; failed: true };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SilkWorkerRequest>) => void) | null;
  postMessage(message: SilkWorkerReply, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { id, bytes, sampleRate } = event.data;
  decode(bytes, sampleRate).then(
    ({ data, duration }) => scope.postMessage({ id, data, duration }, [data.buffer]),
    () => scope.postMessage({ id, failed: true }),
  );
};
