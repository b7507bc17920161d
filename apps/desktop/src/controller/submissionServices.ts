// What submitting a request calls of concerns built elsewhere: the due-task
// answer and the channels told of a new student. The controller is handed one
// set; until the channels are composed in, their stand-in keeps the pipeline
// whole with the plainest behaviour.
import type { ModelConnection } from "@quorvellin/contracts";
import { answerScheduledTaskOffer } from "./automations";
import type { ControllerContext } from "./context";

export interface SubmissionServices {
  /** Reads the text as the answer to an offered due scheduled task; true when that ended the submission. */
  answerScheduledTaskOffer(context: ControllerContext, text: string): Promise<boolean>;
  /** A new current student: its WeChat binding is loaded and an open phone upload closed. */
  studentChanged(context: ControllerContext): void;
  /** The model every run uses. */
  activeModel: ModelConnection;
}

export function interimServices(activeModel: ModelConnection): SubmissionServices {
  return {
    answerScheduledTaskOffer,
    studentChanged: () => undefined,
    activeModel,
  };
}
