// The binding the WeChat tests share: the owner of workspace-1, student-1.
import type { WeixinRemoteBinding } from "../../../src/rules/weixin/weixinRemoteControl";

export const scope = { workspaceId: "workspace-1", studentId: "student-1" };

export const binding: WeixinRemoteBinding = {
  schemaVersion: 1,
  ...scope,
  botId: "bot@im",
  ownerUserId: "owner@im",
  apiBaseUrl: "https://ilinkai.weixin.qq.com",
  trustMode: "long_term",
  state: "active",
  connectedAt: "2026-03-01T08:00:00.000Z",
  updatedAt: "2026-03-01T08:00:00.000Z",
};
