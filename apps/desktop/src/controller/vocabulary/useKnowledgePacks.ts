// Binds the knowledge-pack offer for the vocabulary view: found when the view
// asks, installed on request, one operation at a time.
import { useCallback, useRef, useState } from "react";
import { failureTextOr } from "../../infrastructure/failureText";
import type { ControllerContext } from "../context";
import { installKnowledgePack, offerKnowledgePack } from "./knowledgePacks";
import type { KnowledgePackOffer } from "./knowledgePacks";

export type KnowledgePackActivity = "idle" | "loading" | "installing";

export function useKnowledgePacks(context: ControllerContext) {
  const [offer, setOffer] = useState<KnowledgePackOffer | null>(null);
  const [activity, setActivity] = useState<KnowledgePackActivity>("idle");
  const [message, setMessage] = useState("");
  const busy = useRef(false);

  const refreshKnowledgePackOffer = useCallback(async () => {
    if (busy.current || !context.backEnd.shell) return;
    busy.current = true;
    setActivity("loading");
    try {
      setOffer(await offerKnowledgePack(context));
    } finally {
      busy.current = false;
      setActivity("idle");
    }
  }, [context]);

  const installOfferedKnowledgePack = useCallback(async () => {
    if (busy.current || offer?.offered == null) return;
    busy.current = true;
    setActivity("installing");
    setMessage("");
    try {
      const { status, message: done } = await installKnowledgePack(context, offer.offered, offer.offeredStatus);
      setOffer({ ...offer, installed: status, offeredStatus: status });
      setMessage(done);
    } catch (reason) {
      setMessage(failureTextOr(reason, "英语知识包下载失败，请检查网络后重试"));
    } finally {
      busy.current = false;
      setActivity("idle");
    }
  }, [context, offer]);

  return { knowledgePackOffer: offer, knowledgePackActivity: activity, knowledgePackMessage: message, refreshKnowledgePackOffer, installOfferedKnowledgePack };
}
