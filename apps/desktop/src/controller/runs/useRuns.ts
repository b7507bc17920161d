// Binds execution to React: the start rule runs whenever the prepared run or
// the goal confirmation changes (a key runs once per process, so StrictMode's
// second effect run starts nothing), and the voice conversation hears of the
// run's end.
import { useEffect } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { applyStartRule } from "./execution";
import { speakVoiceReply, voiceRunFailed } from "../media/voice";

export function useRuns(context: ControllerContext) {
  const request = useSlice(context.store, "request");

  useEffect(() => {
    context.runVoice = {
      runFailed: () => voiceRunFailed(context),
      replyReady: (text) => speakVoiceReply(context, text),
    };
  }, [context]);

  useEffect(() => {
    void applyStartRule(context);
  }, [context, request.preparedRun, request.goalConfirmationTaskId]);
}
