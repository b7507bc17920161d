// What the controller does once it is first drawn, and what a successful load
// of the product state sets off. Steps are issued in order without waiting
// for one another; every answer that arrives after the controller went away
// (the returned disposer ran) is dropped. The first load and location reads
// may already be under way when asked for (infrastructure/earlyReads).
import { platformSchema } from "@quorvellin/contracts";
import type { Platform } from "@quorvellin/contracts";
import type { ProductSnapshot } from "@quorvellin/domain";
import { failureText } from "../../infrastructure/failureText";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type {
  ModelRunRecoverySummary,
  SupportComponentStatus,
  WorkspaceLocationStatus,
} from "../../infrastructure/nativeCommandTypes";
import { patchSlice, setSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { notificationsPermitted } from "../automations/notifications";
import { writeBackPreferences } from "../../rules/settings/preferences";
import { updatePreference } from "../settings/updatePreference";
import { reminderDelivered } from "../automations/reminders";
import { testHookAllowed } from "../testHooks/testHook";
import { locationFailedText, refreshWorkspaceStatus, workspaceUsable } from "./workspaceStatus";

export const reminderDueEvent = "scheduled-reminder-due";
export const supportComponentId = "learning-methods-core";

export interface StartupCommands {
  markFrontendReady(): Promise<unknown>;
  readPlatformStatus(): Promise<{ platform: string }>;
  /** Whether system notifications are permitted, asked without prompting. */
  notificationsPermitted(): Promise<boolean>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  loadProductState(): Promise<ProductSnapshot | null>;
}

export interface StartupReactions {
  frontendReady(answer: unknown): void;
  platformKnown(platform: Platform): void;
  /** False also when the question failed: notifications are then switched off. */
  notificationsPermitted(permitted: boolean): void;
  reminderDue(payload: unknown): void;
  writeBackPreferences(): void;
  /** Registers the page's listeners (keyboard; window focus in the shell) and answers their release. */
  registerListeners(shell: boolean): () => void;
  loaded(snapshot: ProductSnapshot | null): void;
  loadFailed(text: string): void;
}

export interface StartupSettings {
  shell: boolean;
  taskNotificationsEnabled: boolean;
}

/** The start-up steps in their order. The browser preview only writes the preferences and listens to the keyboard. */
export function startController(
  { shell, taskNotificationsEnabled }: StartupSettings,
  commands: StartupCommands,
  reactions: StartupReactions,
): () => void {
  let active = true;
  const releases: (() => void)[] = [];
  const whileActive =
    <T>(use: (value: T) => void) =>
    (value: T) => {
      if (active) use(value);
    };
  const ignore = () => undefined;

  if (shell) {
    commands.markFrontendReady().then(whileActive(reactions.frontendReady), ignore);
    commands.readPlatformStatus().then(
      whileActive((status) => {
        const platform = platformSchema.safeParse(status.platform);
        if (platform.success) reactions.platformKnown(platform.data);
      }),
      ignore,
    );
    if (taskNotificationsEnabled) {
      commands.notificationsPermitted().then(
        whileActive(reactions.notificationsPermitted),
        whileActive(() => reactions.notificationsPermitted(false)),
      );
    }
    commands
      .listen(reminderDueEvent, (payload) => {
        if (active) reactions.reminderDue(payload);
      })
      .then((unlisten) => {
        // A subscription that completes after it was given up is released at once.
        if (active) releases.push(unlisten);
        else unlisten();
      }, ignore);
  }
  reactions.writeBackPreferences();
  releases.push(reactions.registerListeners(shell));
  if (shell) {
    commands.loadProductState().then(
      whileActive(reactions.loaded),
      whileActive((reason: unknown) => reactions.loadFailed(failureText(reason))),
    );
  }

  return () => {
    active = false;
    for (const release of releases.splice(0)) release();
  };
}

export interface AfterLoadCommands {
  readRecoverySummary(): Promise<ModelRunRecoverySummary>;
  readOfficialSupportComponentStatus(componentId: string): Promise<SupportComponentStatus>;
  readWorkspaceLocationStatus(): Promise<WorkspaceLocationStatus>;
}

export interface AfterLoadReactions {
  recovery(interruptedRuns: number, recoverableRuns: ModelRunRecoverySummary["recoverableRuns"]): void;
  supportComponentChecking(): void;
  supportComponent(status: SupportComponentStatus): void;
  supportComponentFailed(text: string): void;
  workspaceLocation(status: WorkspaceLocationStatus): void;
  workspaceLocationFailed(text: string): void;
}

/**
 * The after-load steps that run once the product state is loaded in the
 * shell. The first refresh of the workspace folders follows from the
 * location's answer: the controller refreshes whenever the workspace
 * becomes usable.
 */
export function startAfterLoad(commands: AfterLoadCommands, reactions: AfterLoadReactions): () => void {
  let active = true;
  commands.readRecoverySummary().then(
    (summary) => {
      if (active) reactions.recovery(summary.interruptedRuns, summary.recoverableRuns);
    },
    () => {
      if (active) reactions.recovery(0, []);
    },
  );
  reactions.supportComponentChecking();
  commands.readOfficialSupportComponentStatus(supportComponentId).then(
    (status) => {
      if (active) reactions.supportComponent(status);
    },
    (reason: unknown) => {
      if (active) reactions.supportComponentFailed(failureText(reason));
    },
  );
  commands.readWorkspaceLocationStatus().then(
    (status) => {
      if (active) reactions.workspaceLocation(status);
    },
    (reason: unknown) => {
      if (active) reactions.workspaceLocationFailed(pageFailureTextOr(reason, locationFailedText));
    },
  );
  return () => {
    active = false;
  };
}

/**
 * How long the shell keeps the window blank for the start-up's reads at most:
 * a read that hangs must not hide the frame, which is then drawn with what is
 * known (and painted again once the reads answer).
 */
export const firstFrameWaitLimitMs = 1500;

/** The start-up over the controller's context; answers its disposer. */
export function beginStartup(context: ControllerContext): () => void {
  const { store, backEnd, page, storage, initialPreferences } = context;
  const drawAnyway = setTimeout(() => setSlice(store, "frameReady", true), firstFrameWaitLimitMs);
  // A refused or unreachable back end blocks the page; the autosave stops with it.
  const releaseConnection = backEnd.onConnectionLost(() => setSlice(store, "connection", "lost"));
  const stop = startController(
    { shell: backEnd.shell, taskNotificationsEnabled: initialPreferences.taskNotificationsEnabled },
    {
      ...backEnd.commands,
      listen: backEnd.listen,
      notificationsPermitted: () => notificationsPermitted(backEnd.commands.readNotificationPermission),
    },
    {
      frontendReady(answer) {
        if (testHookAllowed(backEnd.shell, page.location?.hash ?? "", answer)) setSlice(store, "testHookAgreed", true);
      },
      platformKnown: (platform) => setSlice(store, "platform", platform),
      notificationsPermitted(permitted) {
        setSlice(store, "notificationPermission", permitted ? "granted" : "idle");
        if (!permitted) updatePreference(context, "taskNotificationsEnabled", false);
      },
      reminderDue: (payload) => reminderDelivered(context, payload),
      writeBackPreferences: () => writeBackPreferences(storage, initialPreferences),
      registerListeners(inShell) {
        // Folders may have changed while the window was in the background.
        const onFocus = () => refreshWorkspaceStatus(context, false);
        if (inShell) page.addEventListener("focus", onFocus);
        const onKey = (event: KeyboardEvent) => {
          if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
            event.preventDefault();
            patchSlice(store, "dialogs", { globalSearchOpen: true });
          }
        };
        page.addEventListener("keydown", onKey);
        return () => {
          page.removeEventListener("keydown", onKey);
          if (inShell) page.removeEventListener("focus", onFocus);
        };
      },
      loaded(snapshot) {
        if (snapshot !== null) context.dispatch({ type: "stateLoaded", state: snapshot });
        patchSlice(store, "persistence", { error: "", loaded: true });
      },
      loadFailed(text) {
        patchSlice(store, "persistence", { status: "failed", error: text });
        setSlice(store, "frameReady", true);
      },
    },
  );
  return () => {
    clearTimeout(drawAnyway);
    stop();
    releaseConnection();
  };
}

/** The after-load steps over the controller's context; answers their disposer. */
export function beginAfterLoad(context: ControllerContext): () => void {
  const { store } = context;
  return startAfterLoad(context.backEnd.commands, {
    recovery: (interruptedRunCount, recoverableRuns) => setSlice(store, "recovery", { interruptedRunCount, recoverableRuns }),
    supportComponentChecking: () => patchSlice(store, "supportComponent", { status: "checking" }),
    supportComponent: (component) =>
      setSlice(store, "supportComponent", { component, status: component.state === "ready" ? "ready" : "idle", error: "" }),
    supportComponentFailed: (error) => patchSlice(store, "supportComponent", { status: "failed", error }),
    // A first start, or a root folder that has gone, opens the setup at once.
    workspaceLocation(location) {
      patchSlice(store, "workspace", { location, setupOpen: !workspaceUsable(location) });
      setSlice(store, "frameReady", true);
    },
    workspaceLocationFailed(setupError) {
      patchSlice(store, "workspace", { setupStatus: "failed", setupError, setupOpen: true });
      setSlice(store, "frameReady", true);
    },
  });
}
