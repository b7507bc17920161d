// Knowledge packs in the workspace through the dispatcher: install, verify,
// upgrade, status, search and uninstall, damage on disk, staging folders,
// links, and an event that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/helpers.hpp"
#include "knowledge_packs/verification.hpp"
#include "support/signing.hpp"
#include "support/workspace_host.hpp"

namespace quorvellin::knowledge_packs {
namespace {

namespace fs = std::filesystem;
using quorvellin::testing::Answer;
using quorvellin::testing::must;
using quorvellin::testing::Pack;
using quorvellin::testing::PackEntry;
using quorvellin::testing::read_file;
using quorvellin::testing::signed_pack;
using quorvellin::testing::Signer;
using ojson = nlohmann::ordered_json;

// Drives the knowledge-pack commands through the host's dispatcher, using packs signed by the
// fixture's signer. Each helper sends one command with a "request" object and returns the Answer.
// Tests then compare that Answer with three things: the files under
// root/.quorvellin/knowledge-packs/core-words/<version>, and the knowledge_pack_versions,
// knowledge_pack_state and knowledge_pack_events tables. Between calls, tests damage files, links
// or rows to see how status, search, install and uninstall react. names_in sorts a folder's entry
// names so that comparisons do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PackLifecycle : public quorvellin::testing::WorkspaceHost {
 protected:

  // Defaults to version 1.0.0 with two entries. Every pack in these tests has the id "core-words",
  // so each install targets the same folder and the same rows.
  Pack pack(const std::string& version = "1.0.0",
            std::vector<PackEntry> entries = {PackEntry{"apple", "苹果"}, PackEntry{"banana", "香蕉"}}) {
    return signed_pack(signer_, "core-words", version, entries);
  }
  Answer install(const Pack& p) {
    // The manifest is dumped and re-parsed to turn the nlohmann object into the dispatcher's
    // json::Value.
    return call("install_official_knowledge_pack",
                {{"request", {{"manifest", json::Value::parse(p.manifest.dump())}, {"payloadText", p.payload}}}});
  }
  Answer status(const std::string& id = "core-words") {
    return call("official_knowledge_pack_status", {{"request", {{"packId", id}}}});
  }
  Answer uninstall(const std::string& id = "core-words") {
    return call("uninstall_official_knowledge_pack", {{"request", {{"packId", id}}}});
  }
  // A null limit sends JSON null, so the command falls back to its default limit.
  Answer search(const std::string& query, json::Value limit = nullptr, const std::string& id = "core-words") {
    return call("search_official_knowledge_pack", {{"request", {{"packId", id}, {"query", query}, {"limit", limit}}}});
  }
  std::vector<std::string> terms(const Answer& hits) {
    std::vector<std::string> out;
    // Keeps the order of the hits, so tests can check ranking as well as membership.
    for (const auto& hit : hits.value()) out.push_back(hit["entry"]["term"]);
    return out;
  }
  // The managed layout is <root>/.quorvellin/knowledge-packs/<packId>/<version>/<packId>.json,
  // with manifest.json beside the payload.
  fs::path pack_folder() { return root() / ".quorvellin" / "knowledge-packs" / "core-words"; }
  fs::path payload(const std::string& version = "1.0.0") { return pack_folder() / version / "core-words.json"; }
  std::string version_status(const std::string& version) {
    // The version is spliced into the SQL. Every caller passes a fixed version string.
    return text("SELECT status FROM knowledge_pack_versions WHERE version = '" + version + "'");
  }
  // One line per event in insertion (rowid) order, as "action/outcome details_json".
  std::string events() {
    std::string out;
    for (const auto& row : must(db().fetch_all("SELECT action, outcome, details_json FROM knowledge_pack_events "
                                               "ORDER BY rowid"))) {
      out += must(row.get<std::string>(0)) + "/" + must(row.get<std::string>(1)) + " " +
             must(row.get<std::string>(2)) + "\n";
    }
    return out;
  }

  Signer signer_;
  // trusted_ is built from signer_, so signer_ must be declared first, because members are
  // initialised in declaration order.
  quorvellin::testing::ValidationPackKey trusted_{signer_};
};

TEST_F(PackLifecycle, InstallVerifyUpgradeSearchAndUninstall) {
  const Pack v1 = pack();
  // installedBytes is expected to equal the payload's byte length.
  const std::string bytes = std::to_string(v1.payload.size());
  Answer answer = install(v1);
  EXPECT_EQ(answer.text, R"({"packId":"core-words","displayName":"核心词汇","activeVersion":"1.0.0","previousVersion":null,)"
                         R"("action":"install","state":"ready","installedBytes":)" + bytes + R"(,"entryCount":2})");
  EXPECT_EQ(names_in(pack_folder()), (std::vector<std::string>{"1.0.0"}));
  EXPECT_EQ(names_in(pack_folder() / "1.0.0"), (std::vector<std::string>{"core-words.json", "manifest.json"}));
  EXPECT_EQ(read_file(payload()), v1.payload);
  EXPECT_EQ(read_file(pack_folder() / "1.0.0" / "manifest.json"), v1.manifest.dump(2));
  EXPECT_EQ(text("SELECT relative_path FROM knowledge_pack_versions"), "core-words/1.0.0/core-words.json");
  EXPECT_EQ(text("SELECT root_fingerprint FROM knowledge_pack_versions"), sha256_hex(root().string()));
  EXPECT_EQ(text("SELECT manifest_json FROM knowledge_pack_versions"), v1.manifest.dump());
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_state WHERE active_version = '1.0.0' AND previous_version IS NULL"), 1);
  EXPECT_EQ(events(), "install/succeeded {\"permissions\":\"none\",\"trust\":\"signed_remote_content\"}\n");
  const auto event = must(db().fetch_one("SELECT id, occurred_at FROM knowledge_pack_events"));
  const std::string at = must(event.get<std::string>(1));
  // The event id is "knowledge-pack-event-" followed by the first 24 hex digits of a SHA-256. The
  // hashed text joins packId, Some("version"), action, outcome, occurred_at and details with ':'.
  EXPECT_EQ(must(event.get<std::string>(0)),
            "knowledge-pack-event-" +
                sha256_hex("core-words:Some(\"1.0.0\"):install:succeeded:" + at +
                           ":{\"permissions\":\"none\",\"trust\":\"signed_remote_content\"}")
                    .substr(0, 24));

  const std::string installed_at = text("SELECT installed_at FROM knowledge_pack_versions");
  // The payload's modification time is set back an hour, so any rewrite during the next install
  // would show up as a changed time.
  fs::last_write_time(payload(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto written = fs::last_write_time(payload());
  // Installing the same version again only verifies it. The file is not rewritten and installed_at
  // is kept, but verified_at moves on.
  EXPECT_EQ(install(v1).value()["action"], "verify");
  EXPECT_EQ(fs::last_write_time(payload()), written);
  EXPECT_EQ(text("SELECT installed_at FROM knowledge_pack_versions"), installed_at);
  EXPECT_NE(text("SELECT verified_at FROM knowledge_pack_versions"), installed_at);

  // An upgrade leaves the old version's folder and row in place, with the row marked inactive.
  answer = install(pack("1.1.0", {PackEntry{"apple"}, PackEntry{"banana"}, PackEntry{"cherry"}}));
  EXPECT_EQ(answer.value()["action"], "upgrade");
  EXPECT_EQ(answer.value()["previousVersion"], "1.0.0");
  EXPECT_EQ(version_status("1.0.0"), "inactive");
  EXPECT_EQ(version_status("1.1.0"), "ready");
  EXPECT_TRUE(fs::exists(payload("1.0.0")));
  answer = install(v1);  // an older version is an upgrade too
  EXPECT_EQ(answer.value()["action"], "upgrade");
  EXPECT_EQ(answer.value()["previousVersion"], "1.1.0");

  EXPECT_EQ(status().text, R"({"packId":"core-words","displayName":"核心词汇","activeVersion":"1.0.0",)"
                           R"("previousVersion":"1.1.0","state":"ready","installedBytes":)" + bytes + R"(,"entryCount":2})");
  // The query "Apple" matches the stored term "apple". Entries built from only a term and a
  // meaning come back with an empty phonetic, partOfSpeech "noun", and empty examples and
  // wordFamily.
  EXPECT_EQ(search("Apple").text, R"([{"packId":"core-words","sourceTitle":"核心词汇","entry":{"term":"apple",)"
                                  R"("phonetic":"","partOfSpeech":"noun","meaning":"苹果","examples":[],"wordFamily":[]}}])");

  // Uninstall removes the whole pack folder and the state row. Both version rows stay, now
  // inactive, and the answer still reports the last byte and entry counts.
  answer = uninstall();
  EXPECT_EQ(answer.text, R"({"packId":"core-words","displayName":"核心词汇","activeVersion":null,"previousVersion":"1.1.0",)"
                         R"("action":"uninstall","state":"missing","installedBytes":)" + bytes + R"(,"entryCount":2})");
  EXPECT_FALSE(fs::exists(pack_folder()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_state"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_versions WHERE status = 'inactive'"), 2);
  EXPECT_EQ(text("SELECT details_json FROM knowledge_pack_events WHERE action = 'uninstall' AND version = '1.0.0'"),
            R"({"studentVocabularyPreserved":true})");
  // With no state row left, uninstall and search fail with the same message, and status reports
  // "missing" with zero counts.
  EXPECT_EQ(uninstall().text, "knowledge pack is not installed");
  EXPECT_EQ(search("apple").text, "knowledge pack is not installed");
  EXPECT_EQ(status().text, R"({"packId":"core-words","displayName":null,"activeVersion":null,"previousVersion":null,)"
                           R"("state":"missing","installedBytes":0,"entryCount":0})");

  // The next install starts afresh and keeps the row's first installed_at.
  EXPECT_EQ(install(v1).value()["action"], "install");
  // The 1.0.0 version row survived the uninstall, so its installed_at is still the one from the
  // first install.
  EXPECT_EQ(text("SELECT installed_at FROM knowledge_pack_versions WHERE version = '1.0.0'"), installed_at);
}

TEST_F(PackLifecycle, SearchScoresThenSortsByStoredTermBytes) {
  std::vector<PackEntry> entries = {
      PackEntry{"pineapple", "a tropical fruit"},
      PackEntry{"Apple", "苹果"},
      PackEntry{"apples", "plural"},
      PackEntry{"fruit", "水果", {}, {"APPLE"}},
      PackEntry{"zebras", "stripes", {"An apple a day"}},
      PackEntry{"Zebra", "an apple eater"},
      PackEntry{"tomato", "vegetable", {}, {}, "apple", "apple"},
      PackEntry{"σοφία", "ΣΟΦΟΣ wisdom"},
  };
  // Thirty filler entries share the meaning "common". They test the default limit, the limit cap
  // and the tie order.
  for (int i = 0; i < 30; ++i) entries.push_back(PackEntry{"word" + std::to_string(100 + i), "common"});
  ASSERT_TRUE(install(pack("1.0.0", entries)).ok);

  // Spaces and the ideographic space are trimmed, and the match ignores case. tomato has "apple"
  // only in its phonetic and partOfSpeech, so it is not returned.
  EXPECT_EQ(terms(search(" Apple \u3000")),
            (std::vector<std::string>{"Apple", "apples", "fruit", "Zebra", "pineapple", "zebras"}));
  EXPECT_EQ(terms(search("σοφος")), (std::vector<std::string>{"σοφία"}));  // final sigma in the haystack
  // "fruit apple" finds nothing, although the entry "fruit" holds both words in different fields,
  // so the words are not matched independently across fields. "tropical fruit" matches pineapple's
  // meaning as one phrase.
  EXPECT_EQ(terms(search("fruit apple")).size(), 0u);
  EXPECT_EQ(terms(search("tropical fruit")), (std::vector<std::string>{"pineapple"}));
  // A limit of 0 still yields one hit. A null limit gives 8, and 25 is capped at 20.
  EXPECT_EQ(terms(search("apple", 0)).size(), 1u);
  EXPECT_EQ(terms(search("common")).size(), 8u);
  EXPECT_EQ(terms(search("common", 25)).size(), 20u);
  // Entries with equal scores are ordered by term bytes, so word100, word101 and word102 come
  // first.
  EXPECT_EQ(terms(search("common", 3)), (std::vector<std::string>{"word100", "word101", "word102"}));

  const std::string invalid = "knowledge pack search query is invalid";
  std::string cjk;
  for (int i = 0; i < 120; ++i) cjk += "词";
  // The length rule counts characters after lowercasing. 120 '词' (360 bytes) pass, while 121 'a'
  // fail. 61 'İ' lowercase to 122 characters and fail. The first 120 bytes are 60 'İ', which
  // lowercase to 120 characters and pass.
  std::string dotted;  // İ lower-cases to two characters
  for (int i = 0; i < 61; ++i) dotted += "İ";
  EXPECT_EQ(search(" \t\u3000").text, invalid);
  EXPECT_EQ(search(std::string(121, 'a')).text, invalid);
  EXPECT_EQ(search(dotted).text, invalid);
  EXPECT_TRUE(search(cjk).ok);
  EXPECT_TRUE(search(dotted.substr(0, 60 * 2)).ok);
  // An id of ".." is refused before it can reach a path.
  EXPECT_EQ(search("apple", nullptr, "..").text, "invalid knowledge pack id");
  // The limit must be a non-negative integer. -1, 2.5 and the string "8" fail while the arguments
  // are being parsed.
  for (const json::Value& limit : {json::Value(-1), json::Value(2.5), json::Value("8")}) {
    EXPECT_TRUE(search("apple", limit).text.starts_with("invalid args `request` for command `search_official_knowledge_pack`"));
  }
  // An unknown field is rejected. The request may also be a positional array of exactly three
  // elements, and an object may omit limit.
  EXPECT_FALSE(call("search_official_knowledge_pack", {{"request", {{"packId", "core-words"}, {"query", "a"}, {"x", 1}}}}).ok);
  EXPECT_TRUE(call("search_official_knowledge_pack", {{"request", json::Value::array({"core-words", "apple", nullptr})}}).ok);
  EXPECT_EQ(call("search_official_knowledge_pack", {{"request", json::Value::array({"core-words", "apple"})}}).text,
            "invalid args `request` for command `search_official_knowledge_pack`: "
            "invalid length 2, expected struct KnowledgePackSearchRequest with 3 elements");
  EXPECT_TRUE(call("search_official_knowledge_pack", {{"request", {{"packId", "core-words"}, {"query", "apple"}}}}).ok);
}

TEST_F(PackLifecycle, DamageOnDiskMarksTheVersionBrokenAndFailsSearch) {
  const Pack v1 = pack();
  const std::string missing = "knowledge pack files are missing";
  const std::string checksum = "knowledge pack payload checksum mismatch";
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string search_text;  // "" = still searchable
  };
  // A byte-identical copy of the payload, kept outside the pack folder, serves as a symlink target
  // and as a place to park the payload.
  const fs::path good_copy = dir_.path() / "copy.json";
  std::ofstream(good_copy) << v1.payload;
  const std::vector<Case> cases = {
      {"deleted", [&] { fs::remove(payload()); }, missing},
      {"edited", [&] { std::ofstream(payload()) << std::string(v1.payload.size(), ' '); }, checksum},
      {"grown", [&] { std::ofstream(payload(), std::ios::app) << ' '; }, checksum},
      {"a FIFO", [&] { fs::remove(payload()); ASSERT_EQ(::mkfifo(payload().c_str(), 0600), 0); }, missing},
      {"a folder", [&] { fs::remove(payload()); fs::create_directory(payload()); }, missing},
      {"a dangling link", [&] { fs::remove(payload()); fs::create_symlink(dir_.path() / "gone", payload()); }, missing},
      {"a link to an intact copy", [&] { fs::remove(payload()); fs::create_symlink(good_copy, payload()); }, ""},
  };
  // Each case installs afresh, damages the payload, checks the result, then uninstalls, so the
  // cases do not affect one another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(install(v1).ok);
    c.damage();
    const Answer answer = status();
    if (c.search_text.empty()) {
      EXPECT_EQ(answer.value()["state"], "ready");
      EXPECT_TRUE(search("apple").ok);
    } else {
      // A broken version still reports installedBytes from its record, and the row's status is set
      // to broken as well.
      EXPECT_EQ(answer.value()["state"], "broken");
      EXPECT_EQ(answer.value()["installedBytes"], v1.payload.size());
      EXPECT_EQ(version_status("1.0.0"), "broken");
      EXPECT_EQ(search("apple").text, c.search_text);
    }
    ASSERT_TRUE(uninstall().ok);
  }

  // Restored files answer "ready" while the row keeps its mark.
  ASSERT_TRUE(install(v1).ok);
  // Moving the payload away makes status report broken. Moving it back makes status report ready
  // again, but the row's broken mark is not cleared.
  fs::rename(payload(), good_copy);
  EXPECT_EQ(status().value()["state"], "broken");
  fs::rename(good_copy, payload());
  EXPECT_EQ(status().value()["state"], "ready");
  EXPECT_EQ(version_status("1.0.0"), "broken");

  // Reinstalling an edited copy reports the checksum; a version folder
  // without its payload is incomplete; a deleted version folder is rewritten.
  must(db().execute("DELETE FROM knowledge_pack_events"));
  std::ofstream(payload(), std::ios::app) << ' ';
  EXPECT_EQ(install(v1).text, checksum);
  fs::remove(payload());
  EXPECT_EQ(install(v1).text, "existing knowledge pack version is incomplete; uninstall it before retrying");
  EXPECT_EQ(events(), "failure/failed {\"errorCode\":\"verification_or_write_failed\"}\n"
                      "failure/failed {\"errorCode\":\"verification_or_write_failed\"}\n");
  // When the whole version folder is gone, installing rewrites it. The action is "verify" because
  // the row already exists, and the row returns to ready.
  fs::remove_all(pack_folder() / "1.0.0");
  EXPECT_EQ(install(v1).value()["action"], "verify");
  EXPECT_EQ(version_status("1.0.0"), "ready");
  EXPECT_EQ(read_file(payload()), v1.payload);
}

TEST_F(PackLifecycle, LeftoverStagingFolderIsClearedAndDotIdsAreRefused) {
  const Pack v1 = pack();
  // The staging folder is named ".tmp-" plus the first 16 hex digits of the manifest's sha256. A
  // leftover folder with half a payload must not block the install or survive it.
  const fs::path staging = pack_folder() / (".tmp-" + v1.manifest["sha256"].get<std::string>().substr(0, 16));
  fs::create_directories(staging);
  std::ofstream(staging / "core-words.json") << "half";
  EXPECT_EQ(install(v1).value()["action"], "install");
  EXPECT_EQ(names_in(pack_folder()), (std::vector<std::string>{"1.0.0"}));

  // "." and ".." are refused by status and uninstall, and the installed payload is left in place.
  for (const std::string id : {".", ".."}) {
    EXPECT_EQ(status(id).text, "invalid knowledge pack id");
    EXPECT_EQ(uninstall(id).text, "invalid knowledge pack id");
  }
  EXPECT_TRUE(fs::exists(payload()));
}

TEST_F(PackLifecycle, WorkspaceConditions) {
  const Pack v1 = pack();
  EXPECT_EQ(status().value()["state"], "missing");
  forget_root();
  EXPECT_EQ(install(v1).text, "请先设置本地学习空间，再安装英语知识包");
  // With nothing recorded, status needs no workspace. Once a pack is installed, status at 435
  // needs the root again.
  EXPECT_EQ(status().value()["state"], "missing");  // no workspace needed
  configure_root((dir_.path() / "gone").string());
  // A configured root that does not exist gets a different message from a root that was never set.
  EXPECT_EQ(install(v1).text, "本地学习空间当前不可用");
  configure_root(root().string());
  ASSERT_TRUE(install(v1).ok);
  forget_root();
  EXPECT_EQ(status().text, "请先设置本地学习空间，再安装英语知识包");
  EXPECT_EQ(version_status("1.0.0"), "ready");

  // Moving the root: the same version is written below the new root.
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  configure_root(other.string());
  // Under a new root, the same version is re-verified and written there, and root_fingerprint
  // becomes the hash of the new root path.
  EXPECT_EQ(install(v1).value()["action"], "verify");
  EXPECT_TRUE(fs::exists(other / ".quorvellin" / "knowledge-packs" / "core-words" / "1.0.0" / "core-words.json"));
  EXPECT_EQ(text("SELECT root_fingerprint FROM knowledge_pack_versions"), sha256_hex(other.string()));

  // An unparsable stored manifest makes both status and uninstall fail.
  must(db().execute("UPDATE knowledge_pack_versions SET manifest_json = '{}'"));
  EXPECT_EQ(status().text, "stored knowledge pack manifest is invalid");
  EXPECT_EQ(uninstall().text, "stored knowledge pack manifest is invalid");
}

TEST_F(PackLifecycle, StoredPathsFollowThePlainRelativeRule) {
  ASSERT_TRUE(install(pack()).ok);
  // Empty, parent-relative, drive-prefixed, absolute and backslash-rooted paths are refused.
  // "./a/b.json" passes the rule but points at no file. A backslash inside the path acts as a
  // separator, so the last path still finds the payload.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "stored knowledge pack path is invalid"},
      {"../a/b.json", "stored knowledge pack path is invalid"},
      {"C:/a/b.json", "stored knowledge pack path is invalid"},
      {"/a/b.json", "stored knowledge pack path is invalid"},
      {"\\a\\b.json", "stored knowledge pack path is invalid"},
      {"./a/b.json", "knowledge pack files are missing"},
      {"./core-words\\1.0.0/core-words.json", ""},
  };
  for (const auto& [path, expected] : cases) {
    must(db().execute("UPDATE knowledge_pack_versions SET relative_path = ?", path));
    const Answer answer = search("apple");
    EXPECT_EQ(answer.ok ? "" : answer.text, expected) << path;
  }
}

TEST_F(PackLifecycle, LinksCannotLeadWritesOrRemovalOutOfTheWorkspace) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "knowledge-packs");
  // .quorvellin is linked outside the root, so the install is refused. Nothing is written through
  // the link, one failure event is logged, and no version row is made.
  fs::create_directory_symlink(outside, root() / ".quorvellin");
  EXPECT_EQ(install(pack()).text, "knowledge pack escaped its managed directory");
  EXPECT_TRUE(fs::is_empty(outside / "knowledge-packs"));
  EXPECT_EQ(events(), "failure/failed {\"errorCode\":\"verification_or_write_failed\"}\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_versions"), 0);

  fs::remove(root() / ".quorvellin");
  ASSERT_TRUE(install(pack()).ok);
  // The pack folder is moved outside and linked back. Uninstall refuses and leaves both the
  // outside files and the state row.
  fs::rename(pack_folder(), outside / "core-words");
  fs::create_directory_symlink(outside / "core-words", pack_folder());
  EXPECT_EQ(uninstall().text, "knowledge pack uninstall target is outside its managed directory");
  EXPECT_TRUE(fs::exists(outside / "core-words" / "1.0.0" / "core-words.json"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_state"), 1);

  // Once the link leads nowhere, uninstall removes the link itself, so that
  // the pack can be installed again.
  fs::remove_all(outside / "core-words");
  EXPECT_EQ(uninstall().value()["action"], "uninstall");
  // Uninstall removes the dangling link itself. The reinstall at 492 then makes a real directory
  // in its place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pack_folder())));
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_state"), 0);
  EXPECT_EQ(install(pack()).value()["action"], "install");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(pack_folder())));
}

TEST_F(PackLifecycle, AnEventThatCannotBeWrittenFailsTheCommandAfterTheCommit) {
  must(db().execute_script("CREATE TRIGGER no_events BEFORE INSERT ON knowledge_pack_events "
                           "BEGIN SELECT RAISE(ABORT, 'events are switched off'); END;"));
  // The trigger makes every event insert abort. The install still commits its state row and writes
  // its files, and the command fails afterwards.
  const Answer answer = install(pack());
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("events are switched off"), std::string::npos) << answer;
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_state WHERE active_version = '1.0.0'"), 1);
  EXPECT_TRUE(fs::exists(payload()));
  // Uninstall also fails on the event, but only after it has removed the folder and the state row.
  EXPECT_NE(uninstall().text.find("events are switched off"), std::string::npos);
  EXPECT_FALSE(fs::exists(pack_folder()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_state"), 0);

  must(db().execute_script("DROP TRIGGER no_events;"));
  EXPECT_EQ(install(pack()).value()["action"], "install");
}

// 5000 entries, each with examples, a word family, a phonetic and a part of speech.
TEST_F(PackLifecycle, AFullSizedPackInstallsAndSearches) {
  std::vector<PackEntry> entries;
  for (int i = 0; i < 5000; ++i) {
    entries.push_back(PackEntry{"term" + std::to_string(i), "meaning of a common word number " + std::to_string(i),
                                {"An example sentence that uses the word.", "Another example sentence."},
                                {"family" + std::to_string(i)}, "/t/", "noun"});
  }
  const Pack big = pack("2.0.0", entries);
  EXPECT_EQ(install(big).value()["entryCount"], 5000);
  EXPECT_EQ(terms(search("term4999")), (std::vector<std::string>{"term4999"}));
  // Every entry's meaning contains "common", so the limit of 20 is reached.
  EXPECT_EQ(search("common", 20).value().size(), 20u);
}

}  // namespace
}  // namespace quorvellin::knowledge_packs
