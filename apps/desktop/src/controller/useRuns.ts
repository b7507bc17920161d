// Binds execution to React: the start rule runs whenever the prepared run or
// the goal confirmation changes (a key runs once per process, so StrictMode's
// second effect run starts nothing), and the voice conversation hears of the
// run's end.
import { useEffect } from "react";
import { useSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { applyStartRule } from "./execution";

export interface RunVoiceFlows {
  voiceRunFailed(): void;
  speakVoiceReply(text: string): void;
}

export function useRuns(context: ControllerContext, voice: RunVoiceFlows) {
  const request = useSlice(context.store, "request");
  const result = useSlice(context.store, "result");

  useEffect(() => {
    context.runVoice = {
      runFailed: () => voice.voiceRunFailed(),
      replyReady: (text) => {
        const state = context.store.getState().voice.conversationState;
        if (state !== "off" && state !== "failed") voice.speakVoiceReply(text);
      },
    };
  }, [context, voice.voiceRunFailed, voice.speakVoiceReply]);

  useEffect(() => {
    void applyStartRule(context);
  }, [context, request.preparedRun, request.goalConfirmationTaskId]);

  return { resultReady: result.resultReady, completedPlan: result.completedPlan };
}
