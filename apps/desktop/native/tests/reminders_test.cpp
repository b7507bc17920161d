// Scheduled reminders: the sync command's checks and merge rules through the
// real dispatcher, and delivery against a swapped system clock.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/helpers.hpp"
#include "core/record.hpp"
#include "reminders/scheduler.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"
#include "support/child_process.hpp"

namespace quorvellin::reminders {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1'800'000'000'000;  // 2027-01-15

// Builds one reminder with every field the sync request carries; the defaults pass every check,
// and tests change a single field to reach a single check.
json::Value item(std::string task, std::int64_t at, std::string title = "复习导数",
                 std::string due = "2027-01-16T09:00:00+08:00") {
  return {{"taskId", task}, {"studentId", "student-1"}, {"dueAt", due}, {"deliveryAtUnixMs", at},
          {"title", title}, {"body", "周六上午复习导数"}, {"sound", false}};
}

class Reminders : public ::testing::Test {
 protected:
  // Sends notifications to a JSONL log through the environment variable, records each emitted
  // event as "name payload" under mutex_, and shrinks the scheduler's wait slice to 2 ms so
  // waiting timers see fake-clock changes quickly.
  void SetUp() override {
    setenv("QUORVELLIN_TEST_NOTIFICATION_LOG", log_path().c_str(), 1);
    app_->validation_mode = true;
    app_->emit_event = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + payload);
    };
    app_->state<ReminderScheduler>().set_wait_slice(2ms);
    dispatcher_ = std::make_unique<shell::Dispatcher>(app_, app::build_command_table(), 2);
  }
  void TearDown() override {
    // Resetting here ends the dispatcher while mutex_ and events_, declared after it and so
    // destroyed before it, still exist.
    dispatcher_.reset();
    unsetenv("QUORVELLIN_TEST_NOTIFICATION_LOG");
  }

  std::string log_path() const { return (dir_.path() / "notifications.jsonl").string(); }
  // Moves only the fake clock read through clock_; no real time passes.
  void advance(std::chrono::milliseconds by) { now_ms_ += by.count(); }

  // The answer's JSON text, or "error: " + the failure text.
  std::string sync(const json::Value& request) {
    // Blocks on a promise until the dispatcher's callback answers; the callback captures the
    // promise by reference, which holds because get() waits for it.
    std::promise<Result<std::string>> promise;
    dispatcher_->dispatch("sync_scheduled_reminders", json::Value{{"request", request}},
                          [&](Result<std::string> answer) { promise.set_value(answer); });
    const auto answer = promise.get_future().get();
    return answer ? *answer : "error: " + answer.error();
  }
  std::string sync_items(const std::vector<json::Value>& items, bool enabled = true) {
    // Wraps the items in the request shape {enabled, reminders}.
    return sync({{"enabled", enabled}, {"reminders", items}});
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (briefly, in real time) until `count` events have arrived.
  std::vector<std::string> await_events(std::size_t count) {
    // Polls every 1 ms, at most 5000 times, then returns what arrived, so a shortfall shows up as
    // a wrong count rather than a hang.
    for (int i = 0; i < 5000 && events().size() < count; ++i) std::this_thread::sleep_for(1ms);
    return events();
  }
  // Gives waiting timers time to see the clock; nothing new should arrive.
  std::vector<std::string> settle() {
    // Sleeps 40 ms, twenty wait slices, so timers get a chance to react to the clock before the
    // events are counted.
    std::this_thread::sleep_for(40ms);
    return events();
  }

  testing::TempDir dir_;
  // Atomic because timer threads read it through clock_ while the test thread advances it.
  std::atomic<std::int64_t> now_ms_{kStart};
  // Declared after now_ms_, so it is built after and destroyed before the value its lambda reads.
  ScopedClock clock_{[this] { return SystemTime(std::chrono::milliseconds(now_ms_.load())); }};
  std::shared_ptr<shell::AppContext> app_ = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Only the first failing check is reported: in the last case the first item's empty title is
// reported, not the duplicate that the second item would cause.
TEST_F(Reminders, ChecksAnswerTheFirstFailureInOrder) {
  // Eighty copies of 复 pass as a title and eighty-one fail; the body limit is traced with 'b': 240
  // pass, 241 fail.
  const std::string cjk80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "复";
    return s;
  }();
  // The limit itself is accepted, one past it is refused, and so is -1.
  const std::int64_t limit = kStart + 315'360'000'000;
  // Builds a due time whose fraction has `zeros` digits: 59 digits pass, 60 are refused.
  const auto stamp = [](std::size_t zeros) { return "2027-01-16T09:00:00." + std::string(zeros, '0') + "Z"; };
  struct Case {
    std::vector<json::Value> items;
    std::string answer;
  };
  // A title padded with spaces passes, while one made only of spaces and U+3000 is refused like an
  // empty one.
  const std::vector<Case> cases = {
      {{item("t-1", kStart)}, R"({"scheduled":1,"preserved":0})"},
      {{item("bad id", kStart)}, "error: invalid task id"},
      {{[] { auto i = item("t-1", kStart); i["studentId"] = ""; return i; }()}, "error: invalid student id"},
      {{item("t-1", kStart, "x", "2027-01-16")}, "error: 提醒时间无效"},
      {{item("t-1", kStart, "x", stamp(59))}, R"({"scheduled":1,"preserved":0})"},
      {{item("t-1", kStart, "x", stamp(60))}, "error: 提醒时间无效"},
      {{item("t-1", kStart, "  x  ")}, R"({"scheduled":1,"preserved":0})"},
      {{item("t-1", kStart, cjk80)}, R"({"scheduled":1,"preserved":0})"},
      {{item("t-1", kStart, cjk80 + "复")}, "error: 提醒标题无效"},
      {{item("t-1", kStart, " \u3000 ")}, "error: 提醒标题无效"},
      {{[] { auto i = item("t-1", kStart); i["body"] = std::string(241, 'b'); return i; }()}, "error: 提醒内容无效"},
      {{[] { auto i = item("t-1", kStart); i["body"] = std::string(240, 'b'); return i; }()},
       R"({"scheduled":1,"preserved":0})"},
      {{item("t-1", -1)}, "error: 提醒触发时间超出支持范围"},
      {{item("t-1", limit + 1)}, "error: 提醒触发时间超出支持范围"},
      {{item("t-1", limit)}, R"({"scheduled":1,"preserved":0})"},
      {{item("t-1", kStart), item("t-1", kStart)}, "error: 同一事项不能重复注册提醒"},
      {{item("t-1", kStart, ""), item("t-1", kStart)}, "error: 提醒标题无效"},
  };
  for (const auto& c : cases) {
    // A disabled sync with no items before each case leaves nothing from earlier cases, so
    // duplicates and counts start from zero.
    sync_items({}, false);
    EXPECT_EQ(sync_items(c.items), c.answer) << json::Value(c.items).dump();
  }
}

// 1001 items are refused even while disabled, so the count limit is checked before the enabled
// flag; 1000 are accepted.
TEST_F(Reminders, CountLimitComesFirstAndDisabledSkipsItems) {
  std::vector<json::Value> many;
  for (int i = 0; i < 1001; ++i) many.push_back(item("t-" + std::to_string(i), kStart + 3'600'000));
  EXPECT_EQ(sync_items(many, false), "error: 提醒数量超过支持上限");
  many.pop_back();
  EXPECT_EQ(sync_items(many), R"({"scheduled":1000,"preserved":0})");
  // Disabled, an invalid id and a negative time are not checked at all, and the sync schedules
  // nothing and empties the schedule.
  EXPECT_EQ(sync_items({item("bad id", -5)}, false), R"({"scheduled":0,"preserved":0})");
  advance(2h);
  EXPECT_TRUE(settle().empty());  // emptied: the waiting timers deliver nothing
}

// A request also decodes from a positional array, [enabled, reminders], with each reminder as its
// seven fields in order. A fractional time, a value one past INT64_MAX, a one-element request and
// a string in place of a reminder are all refused by the decoder, while an unknown key is ignored.
TEST_F(Reminders, DecodingRefusesWhatIsNotAnExactRecord) {
  const std::string array_form = sync(json::Value::array(
      {true, json::Value::array({json::Value::array({"t-1", "student-1", "2027-01-16T09:00:00Z", kStart + 60'000,
                                                      "标题", "内容", true})})}));
  EXPECT_EQ(array_form, R"({"scheduled":1,"preserved":0})");
  auto fraction = item("t-1", 0);
  fraction["deliveryAtUnixMs"] = 1.5;
  EXPECT_TRUE(sync_items({fraction}).starts_with("error: invalid args `request` for command `sync_scheduled_reminders`: "));
  auto huge = item("t-1", 0);
  huge["deliveryAtUnixMs"] = std::uint64_t{9'223'372'036'854'775'808ull};
  EXPECT_TRUE(sync_items({huge}).starts_with("error: invalid args `request`"));
  EXPECT_TRUE(sync(json::Value::array({true})).starts_with("error: invalid args `request`"));
  EXPECT_TRUE(sync_items({json::Value("t-1")}).starts_with("error: invalid args `request`"));
  auto extra = item("t-2", kStart + 60'000);
  extra["colour"] = "red";
  EXPECT_EQ(sync_items({extra}), R"({"scheduled":1,"preserved":0})");
}

TEST_F(Reminders, DueReminderNotifiesAndEmitsOnceWithItsPayload) {
  auto soon = item("t-1", kStart + 600'000, "复习<b>导数</b>");
  soon["sound"] = true;
  // t-2's time 0 is already past, so it fires at once; t-1 waits ten fake minutes.
  EXPECT_EQ(sync_items({soon, item("t-2", 0, "立即")}), R"({"scheduled":2,"preserved":0})");
  // Due at once (time 0) and the other not yet.
  ASSERT_EQ(await_events(1).size(), 1u);
  // settle confirms t-1 has not fired early.
  EXPECT_EQ(settle().size(), 1u);
  advance(10min);
  const auto got = await_events(2);
  ASSERT_EQ(got.size(), 2u);
  // Events carry neither the delivery time nor the sound flag, and title markup passes through
  // unescaped.
  EXPECT_EQ(got[0],
            R"(scheduled-reminder-due {"taskId":"t-2","studentId":"student-1","dueAt":"2027-01-16T09:00:00+08:00","title":"立即","body":"周六上午复习导数"})");
  EXPECT_EQ(got[1],
            R"(scheduled-reminder-due {"taskId":"t-1","studentId":"student-1","dueAt":"2027-01-16T09:00:00+08:00","title":"复习<b>导数</b>","body":"周六上午复习导数"})");
  // Only the item with sound set gets "sound":"default" in the notification log.
  EXPECT_EQ(testing::read_file(log_path()),
            "{\"body\":\"周六上午复习导数\",\"title\":\"立即\"}\n"
            "{\"body\":\"周六上午复习导数\",\"sound\":\"default\",\"title\":\"复习<b>导数</b>\"}\n");
  // An hour later nothing repeats: each reminder fires once.
  advance(1h);
  EXPECT_EQ(settle().size(), 2u);
}

TEST_F(Reminders, MergePreservesReplacesAndDrops) {
  const auto a = item("t-a", kStart + 60'000);
  const auto b = item("t-b", kStart + 60'000);
  EXPECT_EQ(sync_items({a, b}), R"({"scheduled":2,"preserved":0})");
  EXPECT_EQ(sync_items({a, b}), R"({"scheduled":0,"preserved":2})");
  auto a_student = a;
  a_student["studentId"] = "student-2";
  auto b_title = item("t-b", kStart + 60'000, "新标题");
  // The counts show t-b's title change as scheduled and a_student as preserved, yet both delivered
  // events carry the new values.
  EXPECT_EQ(sync_items({a_student, b_title}), R"({"scheduled":1,"preserved":1})");
  // The replaced timer of t-b is cancelled, not left sleeping.
  for (int i = 0; i < 5000 && app_->state<ReminderScheduler>().waiting_timers() != 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(app_->state<ReminderScheduler>().waiting_timers(), 2u);
  advance(1min);
  auto got = await_events(2);
  ASSERT_EQ(got.size(), 2u);
  std::sort(got.begin(), got.end());  // both are due at once: either may come first
  EXPECT_NE(got[0].find(R"("taskId":"t-a","studentId":"student-2")"), std::string::npos);
  EXPECT_NE(got[1].find(R"("taskId":"t-b","studentId":"student-1","dueAt":"2027-01-16T09:00:00+08:00","title":"新标题")"),
            std::string::npos);
  EXPECT_EQ(settle().size(), 2u);

  // Delivered: a new delivery time with the same due time is preserved and
  // stays silent; a new due time arms it again.
  EXPECT_EQ(sync_items({item("t-a", kStart + 120'000), b_title}), R"({"scheduled":0,"preserved":2})");
  EXPECT_EQ(sync_items({item("t-a", kStart + 120'000, "复习导数", "2027-01-23T09:00:00+08:00"), b_title}),
            R"({"scheduled":1,"preserved":1})");
  advance(1min);
  got = await_events(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[2].find("2027-01-23"), std::string::npos);

  // Left out once and added back: armed again. Left out: never delivered.
  EXPECT_EQ(sync_items({b_title, item("t-c", kStart + 600'000)}), R"({"scheduled":1,"preserved":1})");
  EXPECT_EQ(sync_items({b_title}), R"({"scheduled":0,"preserved":1})");
  EXPECT_EQ(sync_items({}), R"({"scheduled":0,"preserved":0})");
  // After the empty sync dropped it, b_title counts as scheduled again and fires once more; t-c,
  // dropped before its ten minutes passed, never fires.
  EXPECT_EQ(sync_items({b_title}), R"({"scheduled":1,"preserved":0})");
  advance(20min);
  got = await_events(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[3].find("t-b"), std::string::npos);
  EXPECT_EQ(settle().size(), 4u);
}

// After a throw inside locked(), every later sync, even a disabled one with an invalid item,
// answers unavailable, and the t-1 armed before never fires.
TEST_F(Reminders, BrokenRegistryRefusesSyncsAndDeliversNothing) {
  EXPECT_EQ(sync_items({item("t-1", kStart + 60'000)}), R"({"scheduled":1,"preserved":0})");
  auto& scheduler = app_->state<ReminderScheduler>();
  EXPECT_THROW((void)scheduler.locked([] { throw std::runtime_error("holder failed"); }), std::runtime_error);
  EXPECT_EQ(sync_items({}), "error: 提醒调度器暂时不可用");
  EXPECT_EQ(sync_items({item("bad id", 0)}, false), "error: 提醒调度器暂时不可用");
  advance(1min);
  EXPECT_TRUE(settle().empty());
}

// One reminder through the headless host: the notification log and the
// page's event stream, with a real delay of a few hundred milliseconds.
TEST(RemindersHeadless, ReachTheEventStreamOnce) {
  testing::TempDir home;
  std::string profile = (std::filesystem::temp_directory_path() / "QuorvellinProfile-XXXXXX").string();
  ASSERT_NE(::mkdtemp(profile.data()), nullptr);
  const std::string log = (home.path() / "notifications.jsonl").string();
  testing::Child host({testing::binary("quorvellin"), "--headless"},
                      testing::ChildEnv{home.path(),
                                        {{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile},
                                         {"QUORVELLIN_TEST_NOTIFICATION_LOG", log}}});
  std::smatch match;
  const std::string line = host.first_line();
  // The host's first output line must be a loopback URL with a port and a 64-hex-digit token, both
  // used below.
  ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")));
  const int port = std::stoi(match[1]);
  const std::string token = match[2];

  std::promise<void> opened;
  std::string stream;
  // The header callback sets `opened` so the command is not posted before the stream is
  // subscribed; the content callback stops reading once a blank line follows the reminder event,
  // meaning its frame is complete, and the 20 s read timeout bounds the wait otherwise.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20, 0);
    c.Get(
        "/__events?token=" + token, httplib::Headers{},
        [&](const httplib::Response&) {
          opened.set_value();
          return true;
        },
        [&](const char* data, size_t size) {
          stream.append(data, size);
          return stream.find("\n\n", stream.find("scheduled-reminder-due")) == std::string::npos;
        });
  });
  opened.get_future().wait();
  // The host runs on the real clock, so the reminder is set 300 ms ahead in wall time.
  const auto soon = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count() + 300;
  auto reminder = item("t-1", soon, "复习导数");
  reminder["sound"] = true;
  httplib::Client c("127.0.0.1", port);
  const auto answer = c.Post("/__command/sync_scheduled_reminders", {{"Authorization", "Bearer " + token}},
                             json::dump({{"request", {{"enabled", true}, {"reminders", {reminder}}}}}),
                             "application/json");
  ASSERT_TRUE(answer);
  // Over HTTP the command's answer is wrapped as {"ok": ...}.
  EXPECT_EQ(answer->body, R"({"ok":{"scheduled":1,"preserved":0}})");
  // Returns once the reminder's event frame has been read.
  reader.join();
  EXPECT_NE(stream.find("event: scheduled-reminder-due\ndata: "
                        R"({"taskId":"t-1","studentId":"student-1","dueAt":"2027-01-16T09:00:00+08:00",)"
                        R"("title":"复习导数","body":"周六上午复习导数"})"),
            std::string::npos)
      << stream;
  EXPECT_EQ(testing::read_file(log), "{\"body\":\"周六上午复习导数\",\"sound\":\"default\",\"title\":\"复习导数\"}\n");
  // SIGTERM must end the host with exit code 0.
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  std::filesystem::remove_all(profile);
}

}  // namespace
}  // namespace quorvellin::reminders
