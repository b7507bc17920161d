// The reads the first frame waits for, the saved product state and the
// workspace location, go out as soon as the page's script starts to run,
// before its other modules have loaded: the back end answers meanwhile. The
// start-up still asks for both in its own order and takes these answers
// then. The entry imports this module first.
import { callEarly } from "./bridge";

callEarly(["load_product_state", "workspace_location_status"]);
