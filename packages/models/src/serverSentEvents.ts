// The streamed body as the data texts of its server-sent events: bytes are
// decoded as UTF-8 incrementally (a character split between chunks waits for
// its rest) and parsed by eventsource-parser, which dispatches an event at
// its terminating blank line.
import { createParser } from "eventsource-parser";

// Data that keeps growing without completing an event is not a stream
// (characters buffered by the parser).
export const maxPendingEventSize = 4 * 1024 * 1024;

export class OversizedEventError extends Error {
  constructor() {
    super("Server-sent event data grew past 4 MiB without an event");
    this.name = "OversizedEventError";
  }
}

/** The data texts of each chunk's completed events, chunk by chunk. */
export async function* serverSentEventData(reader: ReadableStreamDefaultReader<Uint8Array>): AsyncGenerator<string[]> {
  const decoder = new TextDecoder("utf-8");
  let queued: string[] = [];
  let oversized = false;
  const parser = createParser({
    maxBufferSize: maxPendingEventSize,
    onEvent: (event) => queued.push(event.data),
    onError: (error) => {
      if (error.type === "max-buffer-size-exceeded") oversized = true;
    },
  });
  const feed = (text: string) => {
    parser.feed(text);
    if (oversized) throw new OversizedEventError();
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    feed(decoder.decode(value, { stream: true }));
    if (queued.length > 0) {
      const ready = queued;
      queued = [];
      yield ready;
    }
  }
  // A last event without its blank line is lost, by the standard.
  feed(decoder.decode());
  if (queued.length > 0) yield queued;
}
