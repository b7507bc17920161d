// Mounts the front end into the entry page's root element.
import { createElement } from "react";
import { createRoot } from "react-dom/client";

const container = document.getElementById("root");
if (container !== null) {
  createRoot(container).render(createElement("main", null, "澄栎"));
}
