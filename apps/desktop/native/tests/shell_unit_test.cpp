// Dispatcher, data directory, readiness texts, event frames and the lock.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_registry.hpp"
#include "core/base64.hpp"
#include "shell/data_directory.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_hub.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/kept_bodies.hpp"
#include "shell/readiness.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::shell;
using quorvellin::testing::TempDir;

namespace {

// Sets or removes an environment variable for the scope.
class ScopedEnv {
 public:
  // The previous value is saved before any change, so the destructor can restore it. A null value
  // removes the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The text is copied into a string now, because the pointer getenv returns may not stay valid
    // after the setenv or unsetenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the state saved at construction. A variable that was set, even to an empty text, is
  // set back; one that was absent is removed again. Nested scopes for the same name undo in
  // reverse order.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive the object; every use here passes
  // a string literal.
  const char* name_;
  // Empty when the variable was absent before, which keeps "absent" apart from "set to the empty
  // text".
  std::optional<std::string> old_;
};

// Calls with the arguments parsed (the page bridge's form) and as their text
// (the headless host's); both forms must answer alike.
Result<std::string> call(Dispatcher& dispatcher, const std::string& name, const std::string& args) {
  // Dispatches once and blocks on the future until the callback fires. This works whether the
  // dispatcher answers inline or from another thread. The promise captured by reference lives on
  // this frame until get returns, which is only after set_value.
  const auto once = [&](Arguments form) {
    std::promise<Result<std::string>> promise;
    auto answer = promise.get_future();
    dispatcher.dispatch(name, std::move(form), [&](Result<std::string> r) { promise.set_value(r); });
    return answer.get();
  };
  // Every args text given to call must be a valid JSON object, since both readings unwrap with
  // value().
  const auto parsed = once(json::parse(args).value());
  const auto text = once(json::ObjectText::read(args, "not an object").value());
  // Folds both outcomes into one comparable string, for example "ok 1" or "error boom", so a
  // success in one form and a failure in the other also count as a mismatch.
  const auto shown = [](const Result<std::string>& r) { return r ? "ok " + *r : "error " + r.error(); };
  // A mismatch is a non-fatal failure; the parsed form's answer is still returned to the caller.
  EXPECT_EQ(shown(parsed), shown(text)) << name << " " << args;
  return parsed;
}

// A two-member record whose members are both required, used to drive CommandArgs::get<T> through
// objects, arrays and wrong types.
struct Pair {
  std::string name;
  std::int64_t count = 0;
};

}  // namespace

// The name feeds the failure texts, as in "expected struct Pair". The member order also fixes the
// array form, so ["a",2] reads as name "a" and count 2.
template <>
struct quorvellin::json::Record<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto members = std::tuple{required("name", &Pair::name), required("count", &Pair::count)};
};

namespace {

// The text form reads members from the text and answers the parsed form's
// texts: without positions, with the last of equal keys, and with the parsed
// form's leniency (equal keys inside a member).
TEST(CommandArgs, TextAndParsedFormsAnswerAlike) {
  // Turns success into "name/count" and failure into its error text, so both kinds of case compare
  // as one string.
  const auto read = [](const CommandArgs& args) {
    const auto pair = args.get<Pair>("pair");
    return pair ? pair->name + "/" + std::to_string(pair->count) : pair.error();
  };
  // Every decoding failure is prefixed with the argument key and the command name given to
  // CommandArgs.
  const std::string prefix = "invalid args `pair` for command `c`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"pair":{"count":2,"name":"a"}})", "a/2"},
      {R"({"pair":["a",2]})", "a/2"},
      {R"({"pair":{"name":"a","count":1},"p\u0061ir":{"name":"b","count":3}})", "b/3"},
      {R"({"pair":{"name":"a","name":"b","count":1}})", "b/1"},
      {R"({"other":{"pair":1}})", prefix + "command c missing required key pair"},
      {R"({"pair":{"name":"a"}})", prefix + "missing field `count`"},
      {R"({"pair":{"name":"a","count":"1"}})", prefix + "invalid type: string \"1\", expected i64"},
      {R"({"pair":[{}, {}]})", prefix + "invalid type: map, expected a string"},
      {R"({"pair":null})", prefix + "invalid type: null, expected struct Pair"},
  };
  // Each case is read through both forms and must give the same answer. The third case spells its
  // second key with a JSON escape, so keys are compared after unescaping and the later value, b/3,
  // wins. The fourth shows equal keys inside a member: the last name is kept.
  for (const auto& [text, answer] : cases) {
    // The outer object must be accepted in every case; all refusals come from reading the member.
    const auto object = json::ObjectText::read(text, "not an object");
    ASSERT_TRUE(object) << text;
    const json::Value parsed = json::parse(text).value();
    EXPECT_EQ(read(CommandArgs("c", *object)), answer) << text;
    EXPECT_EQ(read(CommandArgs("c", parsed)), answer) << text;
  }
}

// A member that would cost far more than the body parsed is never parsed:
// its refusal is the text reader's, without the position.
TEST(CommandArgs, CostlyMembersAreNotParsedForTheirRefusal) {
  // Builds an array of one million empty objects, about three million characters, as the value of
  // pair.
  std::string body = R"({"pair":[)";
  for (int i = 0; i < 1000000; ++i) body += "{},";
  body += "{}]}";
  const auto object = json::ObjectText::read(body, "not an object").value();
  // The whole object is not parsed into a value for a body this large.
  EXPECT_FALSE(object.value());
  // The pair member alone is also not turned into a parsed value.
  EXPECT_FALSE(object.member_value(*object.member("pair")));
  // Even unparsed, the member is refused with the same text the parsed form gives for its first
  // element, an object where the name string should be.
  const auto pair = CommandArgs("c", object).get<Pair>("pair");
  EXPECT_EQ(pair.error(), "invalid args `pair` for command `c`: invalid type: map, expected a string");
  // A small object is parsed whole, so the refusals above depend on the member's size.
  EXPECT_TRUE(json::ObjectText::read(R"({"a":[1,2],"b":"long text"})", "no").value().value());
}

}  // namespace

TEST(Dispatcher, SelectionAndArgumentTexts) {
  // The validation variable is removed for this test, so the dispatcher's context runs without it.
  ScopedEnv no_validation("QUORVELLIN_VALIDATION_APP_DATA_DIR", nullptr);
  Dispatcher dispatcher(std::make_shared<AppContext>(), app::build_command_table(), 2);
  // Command names are matched exactly: a case change, a trailing space or the empty name is "not
  // found". When a key is missing, the text names the absent one. For write_secret an empty value
  // is reported even when the key would also be refused. Keys are refused when empty, containing a
  // space, non-ASCII, or 129 characters long.
  const std::vector<std::tuple<std::string, std::string, std::string>> failures = {
      {"Read_Secret", "{}", "Command Read_Secret not found"},
      {"read_secret ", "{\"key\":\"k\"}", "Command read_secret  not found"},
      {"", "{}", "Command  not found"},
      {"read_secret", "{}",
       "invalid args `key` for command `read_secret`: command read_secret missing required key key"},
      {"write_secret", "{\"key\":\"k\"}",
       "invalid args `value` for command `write_secret`: command write_secret missing required key value"},
      {"write_secret", "{\"value\":\"v\"}",
       "invalid args `key` for command `write_secret`: command write_secret missing required key key"},
      // The empty value is tested before the key.
      {"write_secret", "{\"key\":\"\",\"value\":\"\"}", "secret value cannot be empty"},
      {"write_secret", "{\"key\":\"a b\",\"value\":\"\",\"extra\":[1]}", "secret value cannot be empty"},
      {"read_secret", "{\"key\":\"\"}", "invalid secret key"},
      {"read_secret", "{\"key\":\"a b\"}", "invalid secret key"},
      {"read_secret", "{\"key\":\"密钥\"}", "invalid secret key"},
      {"remove_secret", "{\"key\":\"" + std::string(129, 'k') + "\"}", "invalid secret key"},
  };
  // Goes through call, so each failure is also checked to match between the parsed and text forms.
  for (const auto& [name, args, text] : failures) {
    const auto answer = call(dispatcher, name, args);
    ASSERT_FALSE(answer) << name << " " << args;
    EXPECT_EQ(answer.error(), text) << name << " " << args;
  }
  // Only the prefix is fixed for a wrong member type; the rest of the text is not compared.
  const auto wrong_type = call(dispatcher, "read_secret", "{\"key\":5}");
  ASSERT_FALSE(wrong_type);
  EXPECT_THAT(wrong_type.error(), ::testing::StartsWith("invalid args `key` for command `read_secret`: invalid type"));

  // Extra members are ignored.
  EXPECT_EQ(call(dispatcher, "platform_status", "{\"extra\":{\"a\":1}}").value(),
            "{\"arch\":\"x86_64\",\"platform\":\"linux\",\"validationBuild\":true}");
  // The command takes no members, and its answer is the JSON text false.
  EXPECT_EQ(call(dispatcher, "mark_frontend_ready", "{}").value(), "false");
}

TEST(Dispatcher, SyncRunsInlineAsyncAnswersInAnyOrderAndExceptionsBecomeTexts) {
  // The gate holds slow_cmd inside its handler until fast_cmd's callback has run.
  std::promise<void> gate;
  // A shared future can be copied into the handler below, so the handler can wait on it while this
  // frame still owns the promise.
  auto opened = gate.get_future().share();
  CommandTable table;
  table.add("sync_cmd", CommandMode::Sync, [](const CommandArgs&, AppContext&) -> Result<std::string> {
    return std::string("1");
  });
  // Waits on the gate, so its answer can only come after fast_cmd's.
  table.add("slow_cmd", CommandMode::Async, [opened](const CommandArgs&, AppContext&) -> Result<std::string> {
    opened.wait();
    return std::string("\"slow\"");
  });
  table.add("fast_cmd", CommandMode::Async, [](const CommandArgs& args, AppContext&) -> Result<std::string> {
    // A missing or mistyped request member returns its decoding error text instead of a value.
    return QV_TRY(args.get<std::string>("request"));
  });
  table.add("throws_cmd", CommandMode::Async, [](const CommandArgs&, AppContext&) -> Result<std::string> {
    // The exception escapes the handler, and the dispatcher has to turn it into an error text.
    throw std::runtime_error("boom");
  });
  Dispatcher dispatcher(std::make_shared<AppContext>(), std::move(table), 4);

  // No wait follows the dispatch, so this check passes only if a Sync command answers before
  // dispatch returns.
  bool sync_answered = false;
  dispatcher.dispatch("sync_cmd", json::Value::object(), [&](Result<std::string> r) {
    sync_answered = r.has_value() && *r == "1";
  });
  EXPECT_TRUE(sync_answered);

  // Async answers arrive from other threads, so the shared order vector is guarded.
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  auto record = [&](Result<std::string> r) {
    std::lock_guard lock(mutex);
    order.push_back(r ? *r : r.error());
    // The second recorded answer releases the waiting test thread.
    if (order.size() == 2) both.set_value();
  };
  // slow_cmd is dispatched first yet blocks until fast_cmd has answered. If async commands ran one
  // at a time in dispatch order, slow_cmd would wait forever and the test would hang.
  dispatcher.dispatch("slow_cmd", json::Value::object(), record);
  dispatcher.dispatch("fast_cmd", json::parse("{\"request\":\"fast\"}").value(), [&](Result<std::string> r) {
    record(std::move(r));
    gate.set_value();  // the slow one may finish only after the fast one answered
  });
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "\"slow\""}));

  // Decoding failures of asynchronous commands are answered from the task.
  EXPECT_EQ(call(dispatcher, "fast_cmd", "{}").error(),
            "invalid args `request` for command `fast_cmd`: command fast_cmd missing required key request");
  // The exception's message becomes the error text of the answer.
  EXPECT_EQ(call(dispatcher, "throws_cmd", "{}").error(), "boom");
}

// Fixture: temp serves as TMPDIR. The "outside" profile is placed under the root but not under
// temp, so it has the right name in the wrong place.
class ValidationDirectory : public ::testing::Test {
 protected:
  TempDir root;
  fs::path temp = root.path() / "tmp";
  void SetUp() override {
    fs::create_directories(temp);
    fs::create_directories(root.path() / "outside" / "QuorvellinProfile-out");
  }
  // Both variables are set only for the length of one call. nullopt removes the validation
  // variable, which selects the default directory.
  Result<fs::path> check(const std::optional<std::string>& value) {
    ScopedEnv tmpdir("TMPDIR", temp.c_str());
    ScopedEnv variable("QUORVELLIN_VALIDATION_APP_DATA_DIR", value ? value->c_str() : nullptr);
    return validation_data_directory("/default/dir");
  }
};

TEST_F(ValidationDirectory, AcceptedProfiles) {
  // With the variable absent, the default path is answered as given, without checks or
  // canonicalization.
  EXPECT_EQ(check(std::nullopt).value(), fs::path("/default/dir"));
  fs::create_directories(temp / "QuorvellinProfile-1");
  fs::create_directories(temp / "sub" / "deeper" / "QuorvellinProfile-2");
  // The answer is compared with the canonical form of the profile path rather than the text handed
  // in.
  EXPECT_EQ(check((temp / "QuorvellinProfile-1").string()).value(), fs::canonical(temp / "QuorvellinProfile-1"));
  EXPECT_EQ(check((temp / "sub/deeper/QuorvellinProfile-2").string()).value(),
            fs::canonical(temp / "sub/deeper/QuorvellinProfile-2"));
  // The canonical path is answered, not the variable's text.
  EXPECT_EQ(check((temp / "sub/../QuorvellinProfile-1/").string()).value(), fs::canonical(temp / "QuorvellinProfile-1"));
  // A file passes these checks; creating the directory fails later.
  std::ofstream(temp / "QuorvellinProfile-file") << "x";
  // Only success is checked here; the answered path names a regular file.
  EXPECT_TRUE(check((temp / "QuorvellinProfile-file").string()));
}

TEST_F(ValidationDirectory, RefusedProfiles) {
  const std::string outside = "validation data directory is outside the allowed temporary profile";
  const std::string missing = "validation data directory must already exist";
  // The profile name prefix is case-sensitive, so a lowercase spelling is refused.
  fs::create_directories(temp / "quorvellinprofile-1");
  fs::create_directories(temp / "Other");
  fs::create_directories(temp / "QuorvellinProfile-shared");
  // Adds group write permission; a directory writable by others than its owner is refused.
  fs::permissions(temp / "QuorvellinProfile-shared", fs::perms::group_write, fs::perm_options::add);
  fs::create_directories(temp / "QuorvellinProfile-open");
  fs::permissions(temp / "QuorvellinProfile-open", fs::perms::others_write, fs::perm_options::add);
  // A link inside temp that points outside: it is refused because the link is resolved before the
  // location check.
  fs::create_directory_symlink(root.path() / "outside" / "QuorvellinProfile-out", temp / "QuorvellinProfile-link");
  // temp itself and temp/. are refused, so the directory has to be a profile-named directory
  // inside TMPDIR. A missing path and the empty text get the "must already exist" text instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(temp / "quorvellinprofile-1").string(), outside},
      {(temp / "Other").string(), outside},
      {temp.string(), outside},
      {(temp / ".").string(), outside},
      {(root.path() / "outside" / "QuorvellinProfile-out").string(), outside},
      {(temp / "QuorvellinProfile-link").string(), outside},  // links are resolved first
      {(temp / "QuorvellinProfile-shared").string(), outside},
      {(temp / "QuorvellinProfile-open").string(), outside},
      {(temp / "QuorvellinProfile-missing").string(), missing},
      {"", missing},
  };
  for (const auto& [value, text] : cases) {
    const auto result = check(value);
    ASSERT_FALSE(result) << value;
    EXPECT_EQ(result.error(), text) << value;
  }
  // Changing a directory's owner needs root, so this case runs only as root.
  if (geteuid() == 0) {  // only root can give a directory away
    fs::create_directories(temp / "QuorvellinProfile-foreign");
    // Gives the directory to another user and group; a profile not owned by the caller is refused
    // as outside.
    ASSERT_EQ(chown((temp / "QuorvellinProfile-foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(check((temp / "QuorvellinProfile-foreign").string()).error(), outside);
  }
}

TEST(DataFolder, XdgConfigHomeElseHomeConfig) {
  ScopedEnv home("HOME", "/home/someone");
  {
    // An absolute XDG_CONFIG_HOME is used as the parent of the app's folder.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(default_app_data_folder().value(), fs::path("/xdg/config/app.quorvellin.desktop"));
  }
  // An absent, empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
  for (const char* unset : {static_cast<const char*>(nullptr), "", "relative/path"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unset);
    EXPECT_EQ(default_app_data_folder().value(), fs::path("/home/someone/.config/app.quorvellin.desktop"));
  }
}

TEST(Readiness, FilesByteForByte) {
  // latestMigration comes from the first argument; the file count and hash come from fileCount and
  // treeHash in the second. Keys are written sorted, with two-space indentation and no trailing
  // newline.
  EXPECT_EQ(validation_ready_text(15, "{\"treeHash\":\"ab\",\"fileCount\":3,\"files\":[]}").value(),
            "{\n"
            "  \"databaseFile\": \"quorvellin.db\",\n"
            "  \"latestMigration\": 15,\n"
            "  \"schemaVersion\": 1,\n"
            "  \"sourceTreeFileCount\": 3,\n"
            "  \"sourceTreeHash\": \"ab\"\n"
            "}");
  // Missing members are null; other values are copied unchanged.
  EXPECT_EQ(validation_ready_text(-1, "{\"fileCount\":\"many\"}").value(),
            "{\n"
            "  \"databaseFile\": \"quorvellin.db\",\n"
            "  \"latestMigration\": -1,\n"
            "  \"schemaVersion\": 1,\n"
            "  \"sourceTreeFileCount\": \"many\",\n"
            "  \"sourceTreeHash\": null\n"
            "}");
  // A second argument that is not complete JSON makes the call fail.
  EXPECT_FALSE(validation_ready_text(15, "{\"treeHash\":"));
  EXPECT_EQ(frontend_ready_text(), "{\n  \"frontendLoaded\": true,\n  \"schemaVersion\": 1\n}");

  TempDir dir;
  const fs::path file = dir.path() / "ready.json";
  // The earlier content is longer than the new text, so a leftover tail would show if the file
  // were not truncated.
  std::ofstream(file) << "a much longer earlier content that must not survive";
  ASSERT_TRUE(write_file_in_place(file, "{}"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
  // A missing parent directory makes the write fail; the directory is not created.
  EXPECT_FALSE(write_file_in_place(dir.path() / "missing" / "x.json", "{}"));
}

TEST(DataDirectoryLock, SecondHolderRefusedUntilReleased) {
  TempDir dir;
  {
    // The first lock lives only inside this block and is released when it ends.
    auto first = DataDirectoryLock::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    // A second acquire in the same process is also refused while the first is held.
    const auto second = DataDirectoryLock::acquire(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another instance is using this data directory");
  }
  // After release the directory can be locked again.
  EXPECT_TRUE(DataDirectoryLock::acquire(dir.path()));
  EXPECT_TRUE(fs::exists(dir.path() / "quorvellin.lock"));  // kept; only the lock goes
}

TEST(EventHub, FramesReachEveryStreamUntilClosed) {
  // A frame is an event line, a data line and a blank line.
  EXPECT_EQ(EventHub::frame("scheduled-reminder-due", "{\"a\":1}"),
            "event: scheduled-reminder-due\ndata: {\"a\":1}\n\n");
  // A newline in the event name becomes a space, and each line of the data gets its own data line.
  EXPECT_EQ(EventHub::frame("x\ny", "1\n2"), "event: x y\ndata: 1\ndata: 2\n\n");
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.publish("one", "1");
  hub.publish("two", "2");
  // With a zero wait, next returns every queued frame for the stream, joined in publish order.
  EXPECT_EQ(hub.next(*a, std::chrono::milliseconds(0)).value(), "event: one\ndata: 1\n\nevent: two\ndata: 2\n\n");
  // An empty text, not a failure, means nothing arrived within the wait.
  EXPECT_EQ(hub.next(*a, std::chrono::milliseconds(0)).value(), "");
  hub.unsubscribe(a);
  hub.publish("three", "3");
  // Once unsubscribed, a stream receives no further frames.
  EXPECT_EQ(hub.next(*a, std::chrono::milliseconds(0)).value(), "");
  // b still holds the earlier frames too, so only the end of its text is checked.
  EXPECT_THAT(hub.next(*b, std::chrono::milliseconds(0)).value(), ::testing::EndsWith("event: three\ndata: 3\n\n"));
  // close runs on another thread while b waits. next then fails, which tells closing apart from a
  // timeout, since a timeout answers the empty text.
  std::thread closer([&] { hub.close(); });
  EXPECT_FALSE(hub.next(*b, std::chrono::seconds(10)));
  closer.join();
}

TEST(FrontendAssets, IndexAndTypes) {
  // The root path maps to the index page.
  const auto index = find_frontend_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_FALSE(find_frontend_asset("/no/such/file.js"));
  EXPECT_EQ(content_type_for("assets/index-abc.js"), "text/javascript; charset=utf-8");
  // A dot in a directory name does not count as a file extension.
  EXPECT_EQ(content_type_for("a.dir/file"), "application/octet-stream");
  EXPECT_EQ(content_type_for("font.woff2"), "font/woff2");
}

// The build step digests the scripts; the policy must admit exactly the
// scripts the table serves, or the page stays blank.
TEST(FrontendAssets, PolicyAdmitsExactlyTheEmbeddedScripts) {
  // For each .js and .mjs asset, in table order, appends a space and 'sha256-' followed by the
  // base64 of the SHA-256 of its bytes.
  std::string expected;
  for (const auto& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js") && !asset.path.ends_with(".mjs")) continue;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(asset.bytes.data()), asset.bytes.size(), digest);
    expected += " 'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
  }
  EXPECT_EQ(embedded_script_sources(), expected);
  // The page policy has to end with script-src 'self' followed by exactly these digests.
  EXPECT_TRUE(page_security_policy().ends_with("; script-src 'self'" + expected));
}

// One character beyond ASCII makes the web view hold and parse a whole script
// as two-byte text; the page's Chinese travels as escapes instead.
TEST(FrontendAssets, ScriptsAreAscii) {
  for (const auto& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js") && !asset.path.ends_with(".mjs")) continue;
    // Finds the first byte above 0x7f; its offset is printed when the check fails.
    const auto wide = std::ranges::find_if(asset.bytes, [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
    EXPECT_EQ(wide, asset.bytes.end()) << asset.path << " at " << (wide - asset.bytes.begin());
  }
}

TEST(FrontendAssets, OnlyTheDecoderWorkerScriptIsServedUnderTheWorkerPolicy) {
  // The worker script gets its own policy whether or not the path has a leading slash.
  for (const std::string_view path : {"/assets/silk-worker-C-NqEFkc.js", "assets/silk-worker-x.js"}) {
    EXPECT_EQ(security_policy_for(path), kSilkWorkerSecurityPolicy) << path;
  }
  // Everything else gets the page policy: the index, other scripts, the wasm file, a worker name
  // outside assets, its source map, a nested path and a deeper prefix.
  for (const std::string_view path : {"/", "/index.html", "/assets/index-abc.js", "/assets/silk-DBdpFv1c.wasm",
                                      "/silk-worker-x.js", "/assets/silk-worker-x.js.map", "/assets/silk-worker-x/y.js",
                                      "/other/assets/silk-worker-x.js"}) {
    EXPECT_EQ(security_policy_for(path), page_security_policy()) << path;
  }
  // Only the worker evaluates strings or compiles WebAssembly.
  for (const std::string_view source : {"'unsafe-eval'", "'wasm-unsafe-eval'"}) {
    EXPECT_EQ(page_security_policy().find(source), std::string_view::npos) << source;
  }
}

TEST(KeptBodies, TakenOnceWhenReadWhole) {
  shell::KeptBodies kept;
  // Keeping id 7 gives a handle of 64 lowercase hex characters.
  const std::string handle = kept.keep(7).value();
  EXPECT_THAT(handle, ::testing::MatchesRegex("[0-9a-f]{64}"));
  // A different id gets a different handle.
  EXPECT_NE(kept.keep(8).value(), handle);
  kept.append(7, "{\"a\":");
  // Id 9 was never kept; the text appended to it shows up in no body taken here.
  kept.append(9, "not kept");
  // Still being read: not yet available, and the handle is not spent.
  EXPECT_EQ(kept.take(handle).error(), shell::KeptBodies::kUnavailableText);
  kept.append(7, "1}");
  kept.finish(7, true);
  // Text appended after finish is not part of the body taken below.
  kept.append(7, "late");
  // A finished body is taken whole once; the second take fails, and so does a handle never issued.
  EXPECT_EQ(kept.take(handle).value(), "{\"a\":1}");
  EXPECT_EQ(kept.take(handle).error(), shell::KeptBodies::kUnavailableText);
  EXPECT_EQ(kept.take(std::string(64, '0')).error(), shell::KeptBodies::kUnavailableText);
}

TEST(KeptBodies, FailedOversizedEvictedAndExpiredBodiesAreGone) {
  const auto unavailable = [](shell::KeptBodies& kept, const std::string& handle) {
    return kept.take(handle).error() == shell::KeptBodies::kUnavailableText;
  };
  shell::KeptBodies kept;
  const std::string failed = kept.keep(1).value();
  kept.append(1, "part");
  // A body finished as failed can no longer be taken.
  kept.finish(1, false);
  EXPECT_TRUE(unavailable(kept, failed));

  const std::string oversized = kept.keep(2).value();
  // Fills the body to exactly kMaxBytes; one more byte pushes it over, and it is gone even though
  // it finishes successfully.
  kept.append(2, std::string(shell::KeptBodies::kMaxBytes, 'x'));
  kept.append(2, "y");
  kept.finish(2, true);
  EXPECT_TRUE(unavailable(kept, oversized));

  std::vector<std::string> handles;
  // Keeps one body more than kMaxBodies. The first is evicted, while the last, finished with
  // nothing appended, is taken as the empty text.
  for (std::uint64_t id = 3; id < 3 + shell::KeptBodies::kMaxBodies + 1; ++id) {
    handles.push_back(kept.keep(id).value());
    kept.finish(id, true);
  }
  EXPECT_TRUE(unavailable(kept, handles.front()));
  EXPECT_EQ(kept.take(handles.back()).value(), "");

  // A zero lifetime makes a body expire before it can be taken.
  shell::KeptBodies brief(std::chrono::steady_clock::duration::zero());
  const std::string expired = brief.keep(1).value();
  brief.finish(1, true);
  EXPECT_TRUE(unavailable(brief, expired));
}

// Only a body dropped while its transfer still runs is reported: the
// transfer of a complete body has ended, and a failed one is gone.
TEST(KeptBodies, BodiesDroppedWhileBeingReadAreReported) {
  std::vector<std::uint64_t> released;
  const auto record = [&](std::uint64_t id) { released.push_back(id); };
  shell::KeptBodies kept;
  kept.on_released(record);
  ASSERT_TRUE(kept.keep(1));
  ASSERT_TRUE(kept.keep(2));
  // Body 2 is complete, while bodies 1, 3 and 4 are still being read.
  kept.finish(2, true);
  ASSERT_TRUE(kept.keep(3));  // 1 gives way while being read
  ASSERT_TRUE(kept.keep(4));  // 2 gives way, read whole
  // Body 4 goes over kMaxBytes while still being read, so it is dropped and reported. Body 3 then
  // fails and is not reported.
  kept.append(4, std::string(shell::KeptBodies::kMaxBytes + 1, 'x'));
  kept.finish(3, false);
  EXPECT_EQ(released, (std::vector<std::uint64_t>{1, 4}));

  released.clear();
  shell::KeptBodies brief(std::chrono::steady_clock::duration::zero());
  brief.on_released(record);
  const std::string handle = brief.keep(5).value();
  // Body 5 is dropped as expired while unfinished, so it is reported. Body 6 has expired by the
  // time of the take and is reported too.
  ASSERT_TRUE(brief.keep(6));  // 5 has expired
  EXPECT_FALSE(brief.take(handle));  // and so has 6
  EXPECT_EQ(released, (std::vector<std::uint64_t>{5, 6}));
}
