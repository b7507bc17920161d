// What submitting a request calls of concerns built elsewhere: the due-task
// answer and the model every run uses. The controller is handed one set;
// tests hand in their own.
import type { ModelConnection } from "@quorvellin/contracts";
import { answerScheduledTaskOffer } from "./automations";
import type { ControllerContext } from "./context";

export interface SubmissionServices {
  /** Reads the text as the answer to an offered due scheduled task; true when that ended the submission. */
  answerScheduledTaskOffer(context: ControllerContext, text: string): Promise<boolean>;
  /** The model every run uses. */
  activeModel: ModelConnection;
}

export function submissionServices(activeModel: ModelConnection): SubmissionServices {
  return { answerScheduledTaskOffer, activeModel };
}
