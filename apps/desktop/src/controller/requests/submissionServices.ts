// What submitting a request calls of concerns built elsewhere: the due-task
// answer and the model every run uses. The controller is handed one set;
// tests hand in their own.
import type { ModelConnection } from "@quorvellin/contracts";
import { answerScheduledTaskOffer } from "../automations/automations";
import type { SubmissionServices } from "../context";

export function submissionServices(activeModel: ModelConnection): SubmissionServices {
  return { answerScheduledTaskOffer, activeModel };
}
