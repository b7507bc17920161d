// The status line of the voice conversation.
import type { VoiceConversationState } from "../../model/voiceConversation";

const statusTexts: Partial<Record<VoiceConversationState, string>> = {
  listening: "语音对话已开启，正在听您说",
  transcribing: "正在理解您刚才说的话",
  thinking: "澄栎正在思考并整理回答",
  speaking: "澄栎正在回答，点击麦克风可以打断",
  failed: "语音对话暂时不可用",
};

export function voiceConversationStatusText(state: VoiceConversationState | string): string {
  return statusTexts[state as VoiceConversationState] ?? "语音对话未开启";
}
