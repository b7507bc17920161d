// A scripted fetch for the WeChat request functions: each answer is queued by
// URL prefix, every request is recorded with its parsed body.
import type { WeixinFetch, WeixinResponse } from "../../../src/rules/weixin/weixinRemoteControl";

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

export interface ScriptedAnswer {
  status?: number;
  headers?: Record<string, string>;
  body: unknown;
  /** The size of the pieces the body streams in; 64 KiB unless given. */
  pieceSize?: number;
}

export function weixinResponse(answer: ScriptedAnswer): WeixinResponse & { cancelled: boolean } {
  const bytes =
    answer.body instanceof Uint8Array
      ? answer.body
      : new TextEncoder().encode(typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body));
  const headers = new Map(Object.entries(answer.headers ?? {}).map(([name, value]) => [name.toLowerCase(), value]));
  const state = { cancelled: false };
  const chunk = answer.pieceSize ?? 64 * 1024;
  let offset = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (offset >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.slice(offset, offset + chunk));
      offset += chunk;
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return {
    status: answer.status ?? 200,
    headers: { get: (name: string) => headers.get(name.toLowerCase()) ?? null },
    body,
    text: () => Promise.resolve(new TextDecoder().decode(bytes)),
    get cancelled() {
      return state.cancelled;
    },
  };
}

export function scriptedWeixinFetch(answers: ScriptedAnswer[]): WeixinFetch & { requests: RecordedRequest[] } {
  const requests: RecordedRequest[] = [];
  const fetch = (url: string, init: Parameters<WeixinFetch>[1] = {}) => {
    requests.push({
      url,
      method: init.method ?? "GET",
      headers: init.headers ?? {},
      body: init.body === undefined ? undefined : JSON.parse(init.body),
    });
    const answer = answers.shift();
    if (answer === undefined) return Promise.reject(new Error(`no answer scripted for ${url}`));
    return Promise.resolve(weixinResponse(answer));
  };
  return Object.assign(fetch, { requests });
}

export function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    key: (index: number) => [...map.keys()][index] ?? null,
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    removeItem: (key: string) => void map.delete(key),
  };
}
