// The application: the controller, drawn by the frame.
import { useAppController } from "./controller/useAppController";
import { Frame } from "./views/frame/Frame";

export function App() {
  return <Frame controller={useAppController()} />;
}
