// Desktop notifications as a notification server receives them: the body
// escaped as markup and the sound hints, seen by python3-dbusmock's
// notification daemon on the test session's bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/notifications.hpp"
#include "support/child_process.hpp"

namespace quorvellin::platform {
namespace {

TEST(Notifications, BodyIsEscapedAndSoundIsHinted) {
  // Skips when no session bus address is set, since the mock daemon and gdbus both need that bus.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus (with-test-session)";
  testing::TempDir dir;
  const std::string log = (dir.path() / "calls.log").string();
  // Runs python3-dbusmock's notification daemon template, logging each received call to calls.log
  // in the temp directory.
  testing::Child daemon({"/bin/sh", "-c",
                         "echo started; exec /usr/bin/python3 -m dbusmock --session -t notification_daemon -l " + log},
                        testing::ChildEnv{dir.path(), {}});
  // Blocks until org.freedesktop.Notifications is owned on the bus, up to 20 s, so show() is not
  // sent before the daemon listens.
  const auto ready = testing::run_child(
      {"/usr/bin/gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.Notifications"},
      testing::ChildEnv{dir.path(), {}});
  ASSERT_EQ(ready.exit_code, 0) << ready.err;

  const auto notifier = Notifier::create(false, nullptr);
  // Every <, >, " and & in the body is expected to reach the daemon as an entity; across the two
  // calls the log must show a sound-name hint and suppress-sound True.
  ASSERT_TRUE(notifier->show("复习导数", "<a href=\"https://x.example\">看</a> & <img src=y>", true));
  ASSERT_TRUE(notifier->show("复习", "周六上午", false));
  std::string calls;
  // Polls every 10 ms, at most 200 times, until the second body appears, because the log file may
  // lag behind show().
  for (int i = 0; i < 200 && calls.find("周六上午") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    calls = testing::read_file(log);
  }
  EXPECT_NE(calls.find("\"复习导数\" \"&lt;a href=&quot;https://x.example&quot;&gt;看&lt;/a&gt; &amp; &lt;img src=y&gt;\""),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("\"sound-name\": \"message-new-instant\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"suppress-sound\": True"), std::string::npos) << calls;
}

}  // namespace
}  // namespace quorvellin::platform
