// The WeChat bridge's records and requests: the binding of one student to the
// owner's WeChat account, the iLink bot requests, the reading of received
// messages into commands and the rules that decide which of them may act.
// Requests go through the fetch handed in (the shell's HTTP function), and
// storage is handed in too, so everything here runs in tests without a page.
import { cutUtf16 } from "@quorvellin/domain";
import { parseSkillChatCommand, readBoundedBody } from "@quorvellin/skills";

export const weixinServiceDomain = "weixin.qq.com";
export const weixinIlinkBaseUrl = "https://ilinkai.weixin.qq.com";
const weixinAppHeaders = { "iLink-App-Id": "bot", "iLink-App-ClientVersion": "65536" } as const;
const weixinChannelVersion = "0.1.0";
// iLink answers are small JSON; anything larger is not an answer we read.
export const weixinAnswerByteLimit = 4 * 1024 * 1024;
export const weixinCommandTextLimit = 20000;
export const weixinSeenLimit = 200;

/** A failure whose message is the text the owner or the family reads. */
export class WeixinFailure extends Error {
  override name = "WeixinFailure";
}

export interface WeixinScope {
  workspaceId: string;
  studentId: string;
}

export type WeixinBindingState = "active" | "paused" | "emergency_stopped" | "reconnect_required";
export type WeixinStatus =
  | "idle"
  | "connecting"
  | "waiting"
  | "verification_required"
  | "online"
  | "paused"
  | "stopped"
  | "reconnect_required"
  | "failed";

export interface WeixinRemoteBinding {
  schemaVersion: 1;
  workspaceId: string;
  studentId: string;
  botId: string;
  ownerUserId: string;
  apiBaseUrl: string;
  trustMode: "long_term";
  state: WeixinBindingState;
  connectedAt: string;
  updatedAt: string;
}

export interface WeixinQrSession {
  qrcode: string;
  qrcodeUrl: string;
  currentApiBaseUrl: string;
}

export interface WeixinQrStatus {
  status: string;
  botToken: string;
  botId: string;
  ownerUserId: string;
  baseUrl: string;
  redirectHost: string;
}

export type WeixinAttachmentKind = "image" | "file" | "voice";

export interface WeixinAttachment {
  kind: WeixinAttachmentKind;
  fileName: string;
  mediaType: string;
  encryptedQueryParam: string;
  fullUrl?: string;
  aesKey?: string;
  aesKeyEncoding: "hex" | "base64";
}

export interface WeixinRemoteCommand {
  providerMessageId: string;
  text: string;
  contextToken: string;
  fromUserId: string;
  attachment?: WeixinAttachment;
}

/** The storage the records live in: the page's local storage, or a map in tests. */
export interface WeixinStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** What the requests need of an answer; the shell's fetch answer has it. */
export interface WeixinResponse {
  readonly status: number;
  readonly headers: { get(name: string): string | null };
  readonly body: ReadableStream<Uint8Array> | null;
  text(): Promise<string>;
}

export type WeixinFetch = (
  url: string,
  init?: { method?: string; headers?: Record<string, string>; body?: string; signal?: AbortSignal },
) => Promise<WeixinResponse>;

export const weixinBindingStates: readonly WeixinBindingState[] = [
  "active",
  "paused",
  "emergency_stopped",
  "reconnect_required",
];

const statusOfState: Record<WeixinBindingState, WeixinStatus> = {
  active: "online",
  paused: "paused",
  emergency_stopped: "stopped",
  reconnect_required: "reconnect_required",
};

export function weixinStatusOfBinding(binding: WeixinRemoteBinding): WeixinStatus {
  return statusOfState[binding.state];
}

// ---- request conventions -------------------------------------------------

function randomUint32(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0] ?? 0;
}

export function weixinRequestHeaders(botToken?: string): Record<string, string> {
  return {
    "Content-Type": "application/json",
    ...weixinAppHeaders,
    AuthorizationType: "ilink_bot_token",
    "X-WECHAT-UIN": btoa(String(randomUint32())),
    ...(botToken ? { Authorization: `Bearer ${botToken}` } : {}),
  };
}

export function weixinBaseInfo(): { channel_version: string; bot_agent: string } {
  return { channel_version: weixinChannelVersion, bot_agent: `Quorvellin/${weixinChannelVersion}` };
}

/** True for the Weixin service domain itself and every host under it. */
export function isWeixinHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return host === weixinServiceDomain || host.endsWith(`.${weixinServiceDomain}`);
}

/**
 * Parses an address and holds it to https on a Weixin host with no user
 * information and the default port; fails with the texts given.
 */
export function checkWeixinAddress(address: string, invalidText: string, refusedText: string): URL {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new WeixinFailure(invalidText);
  }
  // URL drops an explicit :443 for https, so a port left over is another one.
  if (url.protocol !== "https:" || !isWeixinHost(url.hostname) || url.username || url.password || url.port) {
    throw new WeixinFailure(refusedText);
  }
  return url;
}

export function resolveWeixinServiceUrl(baseUrl: string, path: string): string {
  const base = checkWeixinAddress(
    baseUrl,
    "微信返回了无效的服务地址，请重新扫码",
    "微信返回的服务地址未通过安全校验，请重新扫码",
  );
  return new URL(path, `${base.origin}/`).toString();
}

/** Reads a body whole unless it passes `limit` bytes; past it the transfer is cancelled and null is answered. */
export async function readWeixinBody(response: WeixinResponse, limit: number): Promise<Uint8Array | null> {
  if (response.body !== null) return readBoundedBody(response.body, limit);
  const bytes = new TextEncoder().encode(await response.text());
  return bytes.length > limit ? null : bytes;
}

type JsonRecord = Record<string, unknown>;

function isRecord(value: unknown): value is JsonRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export async function readWeixinJson(response: WeixinResponse, label: string): Promise<JsonRecord> {
  const bytes = await readWeixinBody(response, weixinAnswerByteLimit);
  if (response.status < 200 || response.status > 299) {
    throw new WeixinFailure(`${label}失败（${response.status}）`);
  }
  let parsed: unknown;
  try {
    parsed = bytes === null ? undefined : JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    parsed = undefined;
  }
  if (!isRecord(parsed)) throw new WeixinFailure(`${label}返回了无法识别的数据`);
  return parsed;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

// ---- login ---------------------------------------------------------------

export async function requestWeixinQrCode(fetch: WeixinFetch, localTokens: readonly string[]): Promise<WeixinQrSession> {
  const url = `${resolveWeixinServiceUrl(weixinIlinkBaseUrl, "/ilink/bot/get_bot_qrcode")}?bot_type=3`;
  const response = await fetch(url, {
    method: "POST",
    headers: weixinRequestHeaders(),
    body: JSON.stringify({ local_token_list: localTokens.slice(-10) }),
  });
  const answer = await readWeixinJson(response, "获取微信二维码");
  const qrcode = text(answer.qrcode);
  const qrcodeUrl = text(answer.qrcode_img_content);
  if (!qrcode || !qrcodeUrl) throw new WeixinFailure("微信没有返回可用的二维码，请稍后重试");
  return { qrcode, qrcodeUrl, currentApiBaseUrl: weixinIlinkBaseUrl };
}

export async function pollWeixinQrStatus(
  fetch: WeixinFetch,
  session: WeixinQrSession,
  verifyCode?: string,
  signal?: AbortSignal,
): Promise<WeixinQrStatus> {
  const url = new URL(resolveWeixinServiceUrl(session.currentApiBaseUrl, "/ilink/bot/get_qrcode_status"));
  url.searchParams.set("qrcode", session.qrcode);
  const code = verifyCode?.trim() ?? "";
  if (code) url.searchParams.set("verify_code", code);
  const response = await fetch(url.toString(), { method: "GET", headers: { ...weixinAppHeaders }, signal });
  const answer = await readWeixinJson(response, "确认微信扫码状态");
  const status = text(answer.status);
  if (!status) throw new WeixinFailure("微信没有返回扫码状态");
  return {
    status,
    botToken: text(answer.bot_token),
    botId: text(answer.ilink_bot_id),
    ownerUserId: text(answer.ilink_user_id),
    baseUrl: text(answer.baseurl),
    redirectHost: text(answer.redirect_host),
  };
}

/** The https origin of a redirect host, held to the same address rule. */
export function weixinRedirectBaseUrl(redirectHost: string): string {
  return new URL(resolveWeixinServiceUrl(`https://${redirectHost}`, "/")).origin;
}

// ---- binding records -----------------------------------------------------

export function createWeixinBinding(scope: WeixinScope, status: WeixinQrStatus, now: Date): WeixinRemoteBinding {
  if (status.status !== "confirmed" || !status.botId || !status.ownerUserId || !status.baseUrl || !status.botToken) {
    throw new WeixinFailure("微信授权信息不完整，请重新扫码");
  }
  const apiBaseUrl = new URL(resolveWeixinServiceUrl(status.baseUrl, "/")).origin;
  const time = now.toISOString();
  return {
    schemaVersion: 1,
    workspaceId: scope.workspaceId,
    studentId: scope.studentId,
    botId: status.botId,
    ownerUserId: status.ownerUserId,
    apiBaseUrl,
    trustMode: "long_term",
    state: "active",
    connectedAt: time,
    updatedAt: time,
  };
}

function hex8(value: number): string {
  return (value >>> 0).toString(16).padStart(8, "0");
}

export function weixinOwnerTokenKey(scope: WeixinScope): string {
  const source = `${scope.workspaceId}\u0000${scope.studentId}`;
  let a = 0x811c9dc5;
  let b = 0x9e3779b9;
  for (let index = 0; index < source.length; index += 1) {
    const unit = source.charCodeAt(index);
    a = Math.imul(a ^ unit, 0x01000193);
    b = Math.imul(b ^ (unit + index), 0x85ebca6b);
  }
  return `weixin-remote-owner-token.${hex8(a)}${hex8(b)}`;
}

export function weixinBindingStorageKey(scope: WeixinScope): string {
  return `quorvellin:weixin-remote-binding:v1:${encodeURIComponent(scope.workspaceId)}:${encodeURIComponent(scope.studentId)}`;
}

export function weixinCursorStorageKey(botId: string): string {
  return `quorvellin:weixin-remote-cursor:v1:${encodeURIComponent(botId)}`;
}

export function weixinSeenStorageKey(botId: string): string {
  return `quorvellin:weixin-remote-seen:v1:${encodeURIComponent(botId)}`;
}

export function loadWeixinBinding(storage: WeixinStorage, scope: WeixinScope): WeixinRemoteBinding | null {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(weixinBindingStorageKey(scope)) ?? "");
  } catch {
    return null;
  }
  if (!isRecord(value) || value.schemaVersion !== 1) return null;
  const texts = ["workspaceId", "studentId", "botId", "ownerUserId", "apiBaseUrl", "connectedAt", "updatedAt"] as const;
  if (texts.some((name) => typeof value[name] !== "string")) return null;
  if (value.trustMode !== "long_term") return null;
  if (!weixinBindingStates.includes(value.state as WeixinBindingState)) return null;
  if (value.workspaceId !== scope.workspaceId || value.studentId !== scope.studentId) return null;
  return {
    schemaVersion: 1,
    workspaceId: value.workspaceId as string,
    studentId: value.studentId as string,
    botId: value.botId as string,
    ownerUserId: value.ownerUserId as string,
    apiBaseUrl: value.apiBaseUrl as string,
    trustMode: "long_term",
    state: value.state as WeixinBindingState,
    connectedAt: value.connectedAt as string,
    updatedAt: value.updatedAt as string,
  };
}

export function saveWeixinBinding(storage: WeixinStorage, binding: WeixinRemoteBinding): void {
  storage.setItem(weixinBindingStorageKey(binding), JSON.stringify(binding));
}

export function clearWeixinBindingData(storage: WeixinStorage, binding: WeixinRemoteBinding): void {
  storage.removeItem(weixinBindingStorageKey(binding));
  storage.removeItem(weixinCursorStorageKey(binding.botId));
  storage.removeItem(weixinSeenStorageKey(binding.botId));
}

/** A copy with the new state and time, members in the same order. */
export function withWeixinBindingState(
  binding: WeixinRemoteBinding,
  state: WeixinBindingState,
  now: Date,
): WeixinRemoteBinding {
  return { ...binding, state, updatedAt: now.toISOString() };
}

export function readWeixinCursor(storage: WeixinStorage, botId: string): string {
  return storage.getItem(weixinCursorStorageKey(botId)) ?? "";
}

export function writeWeixinCursor(storage: WeixinStorage, botId: string, cursor: string): void {
  if (cursor) storage.setItem(weixinCursorStorageKey(botId), cursor);
}

export function readWeixinSeenIds(storage: WeixinStorage, botId: string): string[] {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(weixinSeenStorageKey(botId)) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((entry): entry is string => typeof entry === "string").slice(-weixinSeenLimit);
}

export function writeWeixinSeenIds(storage: WeixinStorage, botId: string, ids: readonly string[]): void {
  const unique = [...new Set(ids)].slice(-weixinSeenLimit);
  storage.setItem(weixinSeenStorageKey(botId), JSON.stringify(unique));
}

// ---- messages ------------------------------------------------------------

function items(message: JsonRecord): JsonRecord[] {
  return Array.isArray(message.item_list) ? message.item_list.filter(isRecord) : [];
}

function member(value: unknown, name: string): JsonRecord {
  return isRecord(value) && isRecord(value[name]) ? value[name] : {};
}

function joinedItemText(list: JsonRecord[], type: number, holder: string): string {
  return list
    .filter((item) => item.type === type && item.is_completed !== false)
    .map((item) => text(member(item, holder).text).trim())
    .filter((part) => part !== "")
    .join("\n")
    .trim();
}

function messageId(message: JsonRecord): string {
  for (const name of ["client_id", "message_id", "seq"]) {
    if (message[name] !== undefined && message[name] !== null) return text(message[name]);
  }
  return "";
}

function hasMedia(media: JsonRecord): boolean {
  return text(media.full_url) !== "" || text(media.encrypt_query_param) !== "";
}

function attachmentOf(
  kind: WeixinAttachmentKind,
  fileName: string,
  media: JsonRecord,
  aesKey: string,
  aesKeyEncoding: "hex" | "base64",
): WeixinAttachment {
  const mediaType = { image: "image/jpeg", file: "application/octet-stream", voice: "audio/silk" }[kind];
  const fullUrl = text(media.full_url);
  return {
    kind,
    fileName,
    mediaType,
    encryptedQueryParam: text(media.encrypt_query_param),
    ...(fullUrl ? { fullUrl } : {}),
    ...(aesKey ? { aesKey } : {}),
    aesKeyEncoding,
  };
}

export function extractWeixinAttachment(list: readonly unknown[]): WeixinAttachment | undefined {
  const records = list.filter(isRecord);
  for (const item of records) {
    const image = member(item, "image_item");
    const media = member(image, "media");
    if (item.type !== 2 || !hasMedia(media)) continue;
    const hexKey = text(image.aeskey);
    return hexKey
      ? attachmentOf("image", "微信图片.jpg", media, hexKey, "hex")
      : attachmentOf("image", "微信图片.jpg", media, text(media.aes_key), "base64");
  }
  for (const item of records) {
    const file = member(item, "file_item");
    const media = member(file, "media");
    if (item.type !== 4 || !hasMedia(media)) continue;
    const name = cutUtf16(text(file.file_name), 180) || "微信文件.bin";
    return attachmentOf("file", name, media, text(media.aes_key), "base64");
  }
  for (const item of records) {
    const voice = member(item, "voice_item");
    const media = member(voice, "media");
    if (item.type !== 3 || text(voice.text).trim() !== "" || !hasMedia(media)) continue;
    return attachmentOf("voice", "微信语音.silk", media, text(media.aes_key), "base64");
  }
  return undefined;
}

export function weixinAttachmentPrompt(attachment: WeixinAttachment): string {
  if (attachment.kind === "image") return "请分析我从微信发来的这张图片。";
  if (attachment.kind === "file") return `请阅读并处理我从微信发来的文件“${attachment.fileName}”。`;
  return weixinVoicePrompt;
}

export const weixinVoicePrompt = "请根据我从微信发来的这段语音继续处理。";

/** The new commands of the owner, in message order; `seenIds` are skipped. */
export function extractWeixinCommands(
  binding: WeixinRemoteBinding,
  messages: readonly unknown[],
  seenIds: readonly string[],
): WeixinRemoteCommand[] {
  const seen = new Set(seenIds);
  const commands: WeixinRemoteCommand[] = [];
  for (const message of messages.filter(isRecord)) {
    if (message.from_user_id !== binding.ownerUserId || message.message_type !== 1) continue;
    const id = messageId(message);
    const contextToken = text(message.context_token);
    if (!id || seen.has(id) || !contextToken) continue;
    const list = items(message);
    const attachment = extractWeixinAttachment(list);
    const written = [joinedItemText(list, 1, "text_item"), joinedItemText(list, 3, "voice_item")]
      .filter((part) => part !== "")
      .join("\n")
      .trim();
    const requestText = written || (attachment ? weixinAttachmentPrompt(attachment) : "");
    if (!requestText) continue;
    seen.add(id);
    commands.push({
      providerMessageId: id,
      text: cutUtf16(requestText, weixinCommandTextLimit),
      contextToken,
      fromUserId: binding.ownerUserId,
      ...(attachment ? { attachment } : {}),
    });
  }
  return commands;
}

/** Distinct senders other than the owner among user-written messages. */
export function weixinForeignSenders(binding: WeixinRemoteBinding, messages: readonly unknown[]): string[] {
  const senders = messages
    .filter(isRecord)
    .filter((message) => message.message_type === 1)
    .map((message) => text(message.from_user_id))
    .filter((sender) => sender !== "" && sender !== binding.ownerUserId);
  return [...new Set(senders)];
}

/** The audit trail's reference to a foreign sender: never the id itself. */
export async function weixinSenderRelatedId(senderId: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(senderId)));
  const hex = [...digest.subarray(0, 8)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `weixin-sender-${hex}`;
}

export interface WeixinUpdates {
  cursor: string;
  commands: WeixinRemoteCommand[];
  foreignSenders: string[];
}

export async function pollWeixinUpdates(
  fetch: WeixinFetch,
  storage: WeixinStorage,
  binding: WeixinRemoteBinding,
  botToken: string,
  cursor: string,
  signal: AbortSignal,
): Promise<WeixinUpdates> {
  const response = await fetch(resolveWeixinServiceUrl(binding.apiBaseUrl, "/ilink/bot/getupdates"), {
    method: "POST",
    headers: weixinRequestHeaders(botToken),
    body: JSON.stringify({ get_updates_buf: cursor, base_info: weixinBaseInfo() }),
    signal,
  });
  const answer = await readWeixinJson(response, "接收微信消息");
  const ret = typeof answer.ret === "number" ? answer.ret : 0;
  const errcode = typeof answer.errcode === "number" ? answer.errcode : 0;
  if (ret !== 0 || errcode !== 0) {
    const code = typeof answer.errcode === "number" ? errcode : ret;
    throw new WeixinFailure(code === -14 ? "微信连接已失效，请重新扫码" : `微信通道异常（${code}）`);
  }
  const messages = Array.isArray(answer.msgs) ? answer.msgs : [];
  const seen = readWeixinSeenIds(storage, binding.botId);
  const commands = extractWeixinCommands(binding, messages, seen);
  writeWeixinSeenIds(storage, binding.botId, [...seen, ...commands.map((command) => command.providerMessageId)]);
  const next = text(answer.get_updates_buf);
  return { cursor: next || cursor, commands, foreignSenders: weixinForeignSenders(binding, messages) };
}

// Batches of chat messages are handled one after the other and wait for
// their replies: a send the service never answers must not hold them for ever.
export const weixinSendTimeoutMs = 60_000;
const sendFailedText = "微信回复发送失败";

export async function sendWeixinMessage(
  fetch: WeixinFetch,
  binding: WeixinRemoteBinding,
  botToken: string,
  contextToken: string,
  message: string,
): Promise<void> {
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), weixinSendTimeoutMs);
  try {
    await sendWithin(fetch, binding, botToken, contextToken, message, limit.signal);
  } catch (reason) {
    if (limit.signal.aborted) throw new WeixinFailure(sendFailedText, { cause: reason });
    throw reason;
  } finally {
    clearTimeout(timer);
  }
}

async function sendWithin(
  fetch: WeixinFetch,
  binding: WeixinRemoteBinding,
  botToken: string,
  contextToken: string,
  message: string,
  signal: AbortSignal,
): Promise<void> {
  const response = await fetch(resolveWeixinServiceUrl(binding.apiBaseUrl, "/ilink/bot/sendmessage"), {
    method: "POST",
    headers: weixinRequestHeaders(botToken),
    body: JSON.stringify({
      msg: {
        to_user_id: binding.ownerUserId,
        context_token: contextToken,
        client_id: `quorvellin-${crypto.randomUUID()}`,
        message_type: 2,
        message_state: 2,
        item_list: [{ type: 1, text_item: { text: cutUtf16(message, weixinCommandTextLimit) } }],
      },
      base_info: weixinBaseInfo(),
    }),
    signal,
  });
  const answer = await readWeixinJson(response, "发送微信回复");
  if (answer.ret !== undefined && answer.ret !== 0) {
    throw new WeixinFailure(text(answer.errmsg) || sendFailedText);
  }
}

// ---- authorisation and confirmation --------------------------------------

export function isAuthorizedWeixinCommand(
  binding: WeixinRemoteBinding,
  command: WeixinRemoteCommand,
  scope: WeixinScope,
): boolean {
  return (
    binding.trustMode === "long_term" &&
    binding.state === "active" &&
    binding.workspaceId === scope.workspaceId &&
    binding.studentId === scope.studentId &&
    binding.ownerUserId === command.fromUserId
  );
}

export function needsTaskGoalConfirmation(
  taskRequiresConfirmation: boolean,
  authorizedLongTermWeixinCommand: boolean,
): boolean {
  return taskRequiresConfirmation && !authorizedLongTermWeixinCommand;
}

// Tools that change the student's data or enable code: a run started from a
// chat asks for each of them whatever the permission mode.
export const weixinWriteEffectTools: readonly string[] = [
  "capability.activate",
  "component.ensure-official",
  "memory.update",
  "memory.delete",
  "vocabulary.add",
];

/** The broker's decision for a tool call of a run started by a WeChat command. */
export function weixinToolDecision<D extends string>(toolName: string, decision: D): D | "require_confirmation" {
  return decision === "allow" && weixinWriteEffectTools.includes(toolName) ? "require_confirmation" : decision;
}

export interface WeixinConfirmChallenge {
  requestId: string;
  requestSignature: string;
  workspaceId: string;
  studentId: string;
  ownerUserId: string;
  contextToken: string;
  code: string;
  attemptsRemaining: number;
  createdAt: string;
  expiresAt: string;
}

export interface WeixinRemoteDecision {
  requestId: string;
  decision: "approve" | "decline";
  command: WeixinRemoteCommand;
}

/** What the bridge reads of a pending approval request. */
export interface WeixinApprovalRequest {
  id: string;
  signature: string;
  workspaceId: string;
  studentId: string;
  actionLabel: string;
  detail: string;
  argumentSummary: string;
  reversible: boolean;
  expiresAt: string;
}

export type WeixinConfirmReply =
  | { kind: "none" }
  | { kind: "invalid"; reason: "code_mismatch" | "scope_mismatch" | "expired" }
  | { kind: "decision"; decision: "approve" | "decline" };

export const weixinChallengeLifetimeMs = 5 * 60 * 1000;

export function createWeixinConfirmChallenge(
  request: Pick<WeixinApprovalRequest, "id" | "signature" | "workspaceId" | "studentId" | "expiresAt">,
  ownerUserId: string,
  contextToken: string,
  now: Date,
  random: () => number = randomUint32,
): WeixinConfirmChallenge {
  const requestExpiry = Date.parse(request.expiresAt);
  if (!Number.isFinite(requestExpiry) || requestExpiry <= now.getTime()) {
    throw new WeixinFailure("确认请求已经过期");
  }
  const code = String(random() % 1_000_000).padStart(6, "0");
  if (!/^\d{6}$/.test(code)) throw new WeixinFailure("确认码生成失败");
  return {
    requestId: request.id,
    requestSignature: request.signature,
    workspaceId: request.workspaceId,
    studentId: request.studentId,
    ownerUserId,
    contextToken,
    code,
    attemptsRemaining: 5,
    createdAt: now.toISOString(),
    expiresAt: new Date(Math.min(requestExpiry, now.getTime() + weixinChallengeLifetimeMs)).toISOString(),
  };
}

export function parseWeixinConfirmReply(
  challenge: WeixinConfirmChallenge,
  binding: WeixinRemoteBinding,
  command: WeixinRemoteCommand,
  pending: Pick<WeixinApprovalRequest, "id" | "signature" | "workspaceId" | "studentId"> | null | undefined,
  now: Date,
): WeixinConfirmReply {
  const reply = command.text.trim().replace(/\s+/gu, " ");
  const match = /^(确认|拒绝) ([0-9]{6})$/u.exec(reply);
  if (match === null) {
    return /^(确认|拒绝)( |$)/u.test(reply) ? { kind: "invalid", reason: "code_mismatch" } : { kind: "none" };
  }
  const inScope =
    pending != null &&
    pending.id === challenge.requestId &&
    pending.signature === challenge.requestSignature &&
    pending.workspaceId === challenge.workspaceId &&
    pending.studentId === challenge.studentId &&
    binding.workspaceId === challenge.workspaceId &&
    binding.studentId === challenge.studentId &&
    binding.ownerUserId === challenge.ownerUserId &&
    command.fromUserId === challenge.ownerUserId;
  if (!inScope) return { kind: "invalid", reason: "scope_mismatch" };
  if (!(Date.parse(challenge.expiresAt) > now.getTime())) return { kind: "invalid", reason: "expired" };
  if (match[2] !== challenge.code) return { kind: "invalid", reason: "code_mismatch" };
  return { kind: "decision", decision: match[1] === "确认" ? "approve" : "decline" };
}

export interface WeixinConfirmOutcome {
  challenge: WeixinConfirmChallenge | null;
  decision: WeixinRemoteDecision | null;
  reply: string | null;
}

/** The effect of a read confirmation reply on the challenge, and the answer to send. */
export function applyWeixinConfirmReply(
  challenge: WeixinConfirmChallenge,
  result: WeixinConfirmReply,
  command: WeixinRemoteCommand,
): WeixinConfirmOutcome {
  if (result.kind === "none") return { challenge, decision: null, reply: null };
  if (result.kind === "decision") {
    return {
      challenge: null,
      decision: { requestId: challenge.requestId, decision: result.decision, command },
      reply: result.decision === "approve" ? "确认口令已核验，正在继续这项操作。" : "拒绝口令已核验，正在停止这项操作。",
    };
  }
  if (result.reason === "expired") {
    return {
      challenge: null,
      decision: null,
      reply: "这条确认口令已经过期。请直接在微信里重新发送任务，我会生成新的确认口令。",
    };
  }
  if (result.reason === "scope_mismatch") {
    return { challenge, decision: null, reply: "这条确认不属于当前任务或当前学生，未执行任何操作。" };
  }
  if (challenge.attemptsRemaining <= 1) {
    return {
      challenge: null,
      decision: null,
      reply: "确认口令连续错误 5 次，已自动失效。这项操作没有执行；请直接在微信里重新发送任务。",
    };
  }
  const attemptsRemaining = challenge.attemptsRemaining - 1;
  return {
    challenge: { ...challenge, attemptsRemaining },
    decision: null,
    reply: `确认口令不正确，还可尝试 ${attemptsRemaining} 次。请完整回复“确认 6位数字”或“拒绝 6位数字”。`,
  };
}

/**
 * A skill chat command sent from a chat fetches or enables instructions, so it
 * waits behind the same code challenge as an approval: this is the request
 * the challenge confirms, or null when the text is no skill command.
 */
export function weixinSkillCommandApproval(
  commandText: string,
  scope: WeixinScope,
  id: string,
  now: Date,
): WeixinApprovalRequest | null {
  if (parseSkillChatCommand(commandText) === null) return null;
  return {
    id,
    signature: `weixin-skill-command:${id}`,
    workspaceId: scope.workspaceId,
    studentId: scope.studentId,
    actionLabel: "安装或启用 Skill",
    detail: commandText,
    argumentSummary: "当前学生的 Skill",
    reversible: true,
    expiresAt: new Date(now.getTime() + weixinChallengeLifetimeMs).toISOString(),
  };
}
