#pragma once
// Hands work to the GTK main loop from any thread.
#include <functional>

namespace quorvellin::desktop {

// Runs `work` on the main loop's thread: at once when called there, else as
// soon as the loop gets to it.
void run_on_main_thread(std::function<void()> work);

}  // namespace quorvellin::desktop
