// Mounts the application into the entry page's root element. The start-up's
// early reads are issued before anything else loads. The shared style sheets
// come first, so each view's own sheet follows them.
import "./infrastructure/earlyReads";
import "./ui/theme.css";
import "./ui/controls.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { addLessonPreviewToTestHook } from "./lessonPreviewHook";

addLessonPreviewToTestHook(globalThis);

const container = document.getElementById("root");
if (container !== null) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
