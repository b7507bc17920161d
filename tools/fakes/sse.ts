// Server-sent-event bodies of an OpenAI-compatible chat completion.

/** One `data:` event per value (texts go as they are), closed by a blank line. */
export function sseEvents(values: unknown[]): string {
  return values.map((value) => `data: ${typeof value === "string" ? value : JSON.stringify(value)}\n\n`).join("");
}

export const textChunk = (content: string) => ({ choices: [{ index: 0, delta: { content } }] });

export const toolCallChunk = (fragments: unknown[]) => ({ choices: [{ index: 0, delta: { tool_calls: fragments } }] });

export const usageChunk = (prompt_tokens: unknown, completion_tokens: unknown) => ({
  choices: [],
  usage: { prompt_tokens, completion_tokens },
});

/** The bytes cut at the given offsets, so borders may fall inside a UTF-8 character. */
export function splitBytes(text: string, offsets: number[]): Uint8Array[] {
  const bytes = Buffer.from(text, "utf8");
  const pieces: Uint8Array[] = [];
  let start = 0;
  for (const offset of [...offsets, bytes.length]) {
    pieces.push(bytes.subarray(start, offset));
    start = offset;
  }
  return pieces;
}

export const streamHeaders = { "content-type": "text/event-stream; charset=utf-8" };
