import { describe, expect, it } from "vitest";
import { parseModelAccessGrant } from "../src";

const grant = {
  version: "1",
  grantId: "grant-1",
  runId: "run-1",
  transport: "stateless_relay",
  providerId: "vendor",
  modelId: "edu-1",
  endpoint: "https://ai.quorvellin.app/v1/model-access/relay",
  bearerToken: "t".repeat(16),
  issuedAt: "2026-07-14T08:00:00.000Z",
  expiresAt: "2026-07-14T08:05:00.000Z",
  disclosure: { destinationLabel: " 签约厂商 ", transitLabel: "流式中转", retentionLabel: "不留存" },
};
const at = (text: string) => new Date(text);

describe("parseModelAccessGrant", () => {
  it("accepts a grant before its expiry, dropping undeclared members and trimming labels", () => {
    const parsed = parseModelAccessGrant({ ...grant, extra: 1, disclosure: { ...grant.disclosure, note: "x" } }, at("2026-07-14T08:04:59.999Z"));
    expect(parsed).not.toHaveProperty("extra");
    expect(parsed.disclosure).toEqual({ destinationLabel: "签约厂商", transitLabel: "流式中转", retentionLabel: "不留存" });
  });

  it.each([
    ["expiry equal to now", grant, "2026-07-14T08:05:00.000Z", "Model access grant has expired"],
    ["issued at its expiry", { ...grant, issuedAt: grant.expiresAt }, "2026-07-14T08:00:00.000Z", "Model access grant period is invalid"],
    ["a reversed period", { ...grant, issuedAt: "2026-07-14T09:00:00.000Z" }, "2026-07-14T08:00:00.000Z", "Model access grant period is invalid"],
    ["a short token", { ...grant, bearerToken: "t".repeat(15) }, "2026-07-14T08:00:00.000Z", "bearerToken"],
    ["another version", { ...grant, version: 1 }, "2026-07-14T08:00:00.000Z", "version"],
    ["an unknown transport", { ...grant, transport: "relay" }, "2026-07-14T08:00:00.000Z", "transport"],
  ])("refuses %s", (_label, value, now, message) => {
    expect(() => parseModelAccessGrant(value, at(now))).toThrow(message);
  });
});
