// The official support component: the compiled-in release and its checks,
// and ensure, status and rollback through the dispatcher in a workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "support/signing.hpp"
#include "support/workspace_host.hpp"
#include "support_components/installation.hpp"
#include "support_components/release.hpp"
#include "support_components/verification.hpp"

namespace quorvellin::support_components {
namespace {

namespace fs = std::filesystem;
using quorvellin::testing::Answer;
using quorvellin::testing::must;
using quorvellin::testing::read_file;
using quorvellin::testing::Signer;

// Read once at static initialization; the compiled-in release is expected to carry exactly these
// bytes.
const std::string kSource = read_file(fs::path(QUORVELLIN_SOURCE_DIR) / "official-components" /
                                      "learning-methods-core-1.0.0.md");

std::string healthy_payload(std::size_t trimmed_bytes) {
  // trimmed_bytes must be at least this heading text's byte count. The headings are UTF-8, so the
  // padding is counted in bytes: for 200 the result is exactly 200 bytes. Because it ends in 'x',
  // trimming leaves its length as it is.
  std::string text = "# 澄栎学习方法核心包\n## 费曼讲解\n### 共同边界\n## 共同边界\n";
  text += std::string(trimmed_bytes - text.size(), 'x');
  return text;
}

TEST(OfficialRelease, IsSignedHealthyAndBuiltFromTheSource) {
  const auto& release = official_release();
  EXPECT_EQ(release.componentId, "learning-methods-core");
  EXPECT_EQ(release.displayName, "学习方法核心包");
  EXPECT_EQ(release.version, "1.0.0");
  EXPECT_EQ(release.fileName, "learning-methods-core.md");
  // The signature domain is checked only for its 12-byte length.
  EXPECT_EQ(component_signature_domain().size(), 12u);
  EXPECT_EQ(release.payload, kSource);
  EXPECT_EQ(release.sha256, sha256_hex(kSource));
  EXPECT_TRUE(verify_component_signature(release, component_public_key()));
  const auto text = check_component_payload(release.kind, release.payload);
  ASSERT_TRUE(text);
  // The checked text drops surrounding whitespace: the source ends in one '\n', and the answer is
  // the source without that byte.
  EXPECT_EQ(*text, kSource.substr(0, kSource.size() - 1));
  EXPECT_EQ(kSource.back(), '\n');
}

// Each case changes one part of a copy of the good release, or passes a different key, and expects
// the first error the verifier reaches. The checks therefore show their order: checksum before
// signature, signature text before its length, and the key's text, then length, then parsing.
TEST(OfficialRelease, SignatureChecksComeInTheirOrder) {
  const auto& good = official_release();
  const std::string key(component_public_key());
  const std::string raw_signature = base64url_decode(good.signatureBase64url).value();
  const std::string raw_key = base64url_decode(key).value();
  // A key of the correct 32-byte length that the test expects to fail only at parsing, after the
  // text and length checks pass.
  std::string not_a_point(32, '\0');
  not_a_point[0] = 2;
  struct Case {
    const char* name;
    std::function<void(OfficialComponentRelease&)> change;
    std::string key;
    std::string text;
  };
  // A changed payload fails on its digest first; once the digest is updated it fails on the
  // signature, because sha256 is signed. The empty text for the display name means the change
  // passes, since that member isn't covered by the signature. The kind with a trailing space and
  // "None" show that members are compared exactly. Base64url is unpadded, so "==" or "=" makes the
  // text itself invalid.
  const std::vector<Case> cases = {
      {"payload byte", [](auto& r) { r.payload[10] = 'X'; }, key, "official component payload checksum mismatch"},
      {"payload and sha", [](auto& r) { r.payload[10] = 'X'; r.sha256 = sha256_hex(r.payload); }, key,
       "official component signature verification failed"},
      {"display name", [](auto& r) { r.displayName = "另一个名字"; }, key, ""},
      {"component id", [](auto& r) { r.componentId += "x"; }, key, "official component signature verification failed"},
      {"version", [](auto& r) { r.version = "1.0.1"; }, key, "official component signature verification failed"},
      {"kind", [](auto& r) { r.kind = "instruction_pack "; }, key, "official component signature verification failed"},
      {"file name", [](auto& r) { r.fileName = "a.md"; }, key, "official component signature verification failed"},
      {"permissions", [](auto& r) { r.permissions = "None"; }, key, "official component signature verification failed"},
      {"padded signature", [](auto& r) { r.signatureBase64url += "=="; }, key, "official component signature is invalid"},
      {"63 bytes", [&](auto& r) { r.signatureBase64url = base64url_encode(raw_signature.substr(0, 63)); }, key,
       "official component signature has invalid length"},
      {"65 bytes", [&](auto& r) { r.signatureBase64url = base64url_encode(raw_signature + "x"); }, key,
       "official component signature has invalid length"},
      {"key text", [](auto&) {}, key + "=", "official component public key is invalid"},
      {"key length", [](auto&) {}, base64url_encode(raw_key.substr(0, 31)), "official component public key has invalid length"},
      {"key not a point", [](auto&) {}, base64url_encode(not_a_point), "official component public key cannot be parsed"},
  };
  for (const auto& c : cases) {
    OfficialComponentRelease release = good;
    c.change(release);
    const Status result = verify_component_signature(release, c.key);
    // A passing Status maps to "", so success and each error compare as strings against the
    // expected text.
    EXPECT_EQ(result ? "" : result.error(), c.text) << c.name;
  }
}

TEST(OfficialRelease, ContractAndHealthOfSignedReleases) {
  const Signer signer;
  // Each changed release is re-signed with a fresh key and checked against that key, so the
  // signature always verifies and only the contract checks can fail.
  const auto check = [&](std::function<void(OfficialComponentRelease&)> change) {
    OfficialComponentRelease release = official_release();
    change(release);
    // The digest is refreshed after each change, so payload edits never fail on the checksum.
    release.sha256 = sha256_hex(release.payload);
    release.signatureBase64url = signer.sign(component_signed_text(release));
    const Status result = verify_component_signature(release, signer.public_key());
    return result ? std::string() : result.error();
  };
  const std::string outside = "official component manifest is outside the Beta contract";
  // A bad id has its own error, ahead of the contract check: a 129-character id and an id with a
  // space are both refused.
  EXPECT_EQ(check([](auto& r) { r.componentId = std::string(129, 'a'); }), "invalid component id");
  EXPECT_EQ(check([](auto& r) { r.componentId = "learning methods"; }), "invalid component id");
  // A display name of only an ASCII space and an ideographic space counts as blank.
  EXPECT_EQ(check([](auto& r) { r.displayName = " \u3000"; }), outside);
  EXPECT_EQ(check([](auto& r) { r.version = "\t"; }), outside);
  EXPECT_EQ(check([](auto& r) { r.permissions = "None"; }), outside);
  EXPECT_EQ(check([](auto& r) { r.kind = "skill"; }), outside);
  // File names with either separator, a drive prefix, a dot name or nothing at all are outside the
  // contract, while an extensionless plain name below passes.
  for (const char* name : {"a/b.md", "a\\b.md", "C:b.md", "..", ".", ""}) {
    EXPECT_EQ(check([&](auto& r) { r.fileName = name; }), outside) << name;
  }
  EXPECT_EQ(check([](auto& r) { r.fileName = "learning-methods"; }), "");

  const std::string failed = "learning-method component health check failed";
  const auto health = [](std::string_view kind, const std::string& bytes) {
    const auto text = check_component_payload(kind, bytes);
    return text ? std::string("ok") : text.error();
  };
  // 199 bytes fails and 200 passes, so 200 bytes is the smallest healthy size for this text.
  EXPECT_EQ(health("instruction_pack", healthy_payload(199)), failed);
  EXPECT_EQ(health("instruction_pack", healthy_payload(200)), "ok");
  // Whitespace around the text, including a trailing ideographic space, is trimmed before the size
  // is measured, so padding a 199-byte text does not reach 200.
  EXPECT_EQ(health("instruction_pack", " \n" + healthy_payload(199) + "\u3000\n"), failed);
  EXPECT_EQ(health("instruction_pack", "### 费曼讲解" + healthy_payload(200).substr(0)), "ok");
  std::string no_title = healthy_payload(300);
  // Replacing the first '#' removes the title heading, which fails even at 300 bytes.
  no_title.replace(0, 1, "=");
  EXPECT_EQ(health("instruction_pack", no_title), failed);
  // The kind is matched exactly, and an unsupported kind is reported before any health check.
  EXPECT_EQ(health("instruction_pack ", healthy_payload(300)), "unsupported support component kind");
  // A lone 0xff byte is not UTF-8, and it gets its own error.
  EXPECT_EQ(health("instruction_pack", healthy_payload(300) + "\xff"), "support component is not valid UTF-8");
}

TEST(OfficialRelease, ManifestIsWrittenInTwelveLines) {
  // The pretty form has the opening brace, ten members one per line, and the closing brace.
  const std::string pretty = json::to_pretty_text(manifest_of(official_release()));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splitting at each '\n' and at the end keeps a final empty piece when the text ends in a
  // newline, so twelve lines ending in "}" also prove there is no trailing newline.
  for (std::size_t i = 0; i <= pretty.size(); ++i) {
    if (i == pretty.size() || pretty[i] == '\n') {
      lines.push_back(pretty.substr(start, i - start));
      start = i + 1;
    }
  }
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "  \"schemaVersion\": 1,");
  EXPECT_EQ(lines[2], "  \"componentId\": \"learning-methods-core\",");
  EXPECT_EQ(lines[3], "  \"displayName\": \"学习方法核心包\",");
  EXPECT_EQ(lines[10], "  \"trust\": \"quorvellin_signed_bundled_release\"");
  EXPECT_EQ(lines[11], "}");
  // The compact form contains no space at all, not even inside a value.
  EXPECT_EQ(json::to_text(manifest_of(official_release())).find(' '), std::string::npos);
}

TEST(ComponentPaths, PlainRelativePathsOnly) {
  // Relative paths pass even with "./" or a backslash inside; empty, absolute, drive-prefixed and
  // parent-climbing paths are refused.
  for (const char* path : {"learning-methods-core/1.0.0/learning-methods-core.md", "./a/b.md", "a\\b.md"}) {
    EXPECT_TRUE(check_component_path(path)) << path;
  }
  for (const char* path : {"", "/a/b.md", "\\a\\b.md", "C:a.md", "C:/a.md", "a/../b.md", ".."}) {
    EXPECT_EQ(check_component_path(path).error(), "stored support component path is invalid") << path;
  }
}

// Adds helpers for the three component commands, each sending {"request":{"componentId":id}}, and
// views of the component folder and the event table.
class ComponentHost : public quorvellin::testing::WorkspaceHost {
 protected:
  Answer ensure(const std::string& id = "learning-methods-core") {
    return call("ensure_official_support_component", {{"request", {{"componentId", id}}}});
  }
  Answer status(const std::string& id = "learning-methods-core") {
    return call("official_support_component_status", {{"request", {{"componentId", id}}}});
  }
  Answer rollback(const std::string& id = "learning-methods-core") {
    return call("rollback_official_support_component", {{"request", {{"componentId", id}}}});
  }
  // Installed copies live under .quorvellin/components/<id>/<version>/ in the workspace root.
  fs::path component_folder() { return root() / ".quorvellin" / "components" / "learning-methods-core"; }
  fs::path payload(const std::string& version = "1.0.0") {
    return component_folder() / version / "learning-methods-core.md";
  }
  std::string events() {
    std::string out;
    for (const auto& row : must(db().fetch_all(
             "SELECT action, outcome, version, details_json FROM support_component_events ORDER BY rowid"))) {
      // Each event becomes "action/outcome version details", with '-' for a null version, one per
      // line in insertion order.
      out += must(row.get<std::string>(0)) + "/" + must(row.get<std::string>(1)) + " " +
             must(row.get<std::optional<std::string>>(2)).value_or("-") + " " + must(row.get<std::string>(3)) + "\n";
    }
    return out;
  }
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(component_folder())) names.push_back(entry.path().filename());
    // Sorted because directory_iterator yields entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // An older installed version 0.9.0, active, with its files.
  void seed_older_version(const std::string& payload_text) {
    fs::create_directories(payload("0.9.0").parent_path());
    std::ofstream(payload("0.9.0")) << payload_text;
    // The rows are inserted directly rather than through the commands, with the digest of
    // payload_text, so the seeded copy counts as intact.
    must(db().execute(
        "INSERT INTO support_component_versions (component_id, version, display_name, kind, status, root_fingerprint, "
        "relative_path, sha256, manifest_json, installed_at, verified_at) VALUES ('learning-methods-core', '0.9.0', "
        "'旧版', 'instruction_pack', 'ready', 'f', 'learning-methods-core/0.9.0/learning-methods-core.md', ?, '{}', "
        "'t', 't')",
        sha256_hex(payload_text)));
    must(db().execute("INSERT INTO support_component_state VALUES ('learning-methods-core', '0.9.0', NULL, 't')"));
  }
};

TEST_F(ComponentHost, EnsureInstallsThenVerifies) {
  EXPECT_EQ(status().text, R"({"componentId":"learning-methods-core","displayName":"学习方法核心包",)"
                           R"("availableVersion":"1.0.0","activeVersion":null,"previousVersion":null,"state":"missing"})");
  // The first ensure installs and the second only verifies, keeping installed_at and renewing
  // verified_at.
  const Answer first = ensure();
  ASSERT_TRUE(first.ok) << first;
  const json::Value answer = first.value();
  EXPECT_EQ(answer["action"], "install");
  EXPECT_TRUE(answer["previousVersion"].is_null());
  EXPECT_EQ(answer["state"], "ready");
  EXPECT_EQ(answer["payloadText"], kSource.substr(0, kSource.size() - 1));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"1.0.0"}));
  EXPECT_EQ(read_file(payload()), kSource);
  EXPECT_EQ(read_file(component_folder() / "1.0.0" / "manifest.json"),
            json::to_pretty_text(manifest_of(official_release())));
  EXPECT_EQ(text("SELECT relative_path FROM support_component_versions"),
            "learning-methods-core/1.0.0/learning-methods-core.md");
  // The root fingerprint is the SHA-256 of the root path's text.
  EXPECT_EQ(text("SELECT root_fingerprint FROM support_component_versions"), sha256_hex(root().string()));
  EXPECT_EQ(events(), "install/succeeded 1.0.0 {\"permissions\":\"none\",\"trust\":\"signed_bundled_release\"}\n");
  const auto event = must(db().fetch_one("SELECT id, occurred_at FROM support_component_events"));
  // The event id is "component-event-" followed by the first 24 hex digits of the SHA-256 of the
  // id, the version in Some("…") form, the action and the occurrence time, joined by colons.
  EXPECT_EQ(must(event.get<std::string>(0)),
            "component-event-" +
                sha256_hex("learning-methods-core:Some(\"1.0.0\"):install:" + must(event.get<std::string>(1))).substr(0, 24));

  const std::string installed_at = text("SELECT installed_at FROM support_component_versions");
  const Answer second = ensure();
  EXPECT_EQ(second.value()["action"], "verify");
  EXPECT_EQ(text("SELECT installed_at FROM support_component_versions"), installed_at);
  EXPECT_NE(text("SELECT verified_at FROM support_component_versions"), installed_at);
  EXPECT_EQ(status().value()["state"], "ready");

  // Ids are matched exactly: a change of case, a trailing space or an unknown id all get the
  // catalog error from both commands.
  for (const std::string id : {"Learning-methods-core", "learning-methods-core ", "other"}) {
    EXPECT_EQ(ensure(id).text, "requested support component is not in the official catalog");
    EXPECT_EQ(status(id).text, "requested support component is not in the official catalog");
  }
  // Unknown members are ignored; the one-element array form is read.
  EXPECT_TRUE(call("official_support_component_status",
                   {{"request", {{"componentId", "learning-methods-core"}, {"x", 1}}}}).ok);
  EXPECT_TRUE(call("official_support_component_status", {{"request", json::Value::array({"learning-methods-core"})}}).ok);
  // A componentId that isn't a string is refused.
  EXPECT_FALSE(call("official_support_component_status", {{"request", {{"componentId", 5}}}}).ok);
}

TEST_F(ComponentHost, WorkspaceConditions) {
  // With no configured root, ensure refuses and status reports missing. With a root that doesn't
  // exist, ensure refuses without writing an event.
  forget_root();
  EXPECT_EQ(ensure().text, "请先设置本地学习空间，再安装官方能力");
  EXPECT_EQ(status().value()["state"], "missing");
  configure_root((dir_.path() / "gone").string());
  EXPECT_EQ(ensure().text, "本地学习空间当前不可用");
  EXPECT_EQ(count("SELECT COUNT(*) FROM support_component_events"), 0);

  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  configure_root(root().string());
  // With .quorvellin a symlink to a folder outside the root, ensure writes nothing through the
  // link and records a failed install.
  fs::create_directory_symlink(outside, root() / ".quorvellin");
  EXPECT_EQ(ensure().text, "support component escaped its managed directory");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(events(), "install/failed 1.0.0 {\"errorCode\":\"verification_failed\"}\n");
}

TEST_F(ComponentHost, DamagedCopiesAreReportedMovedAsideAndRepaired) {
  ASSERT_TRUE(ensure().ok);
  // Events are cleared so that the checks below see only those written by the repairs.
  must(db().execute("DELETE FROM support_component_events"));

  // One byte changed: reported, moved aside, then rewritten by the next ensure.
  std::string damaged = kSource;
  damaged[5] = 'X';
  std::ofstream(payload()) << damaged;
  // The damaged copy fails this ensure, which records a failed upgrade, yet status still reports
  // ready.
  EXPECT_EQ(ensure().text, "installed support component failed checksum validation");
  EXPECT_EQ(events(), "upgrade/failed 1.0.0 {\"errorCode\":\"verification_failed\"}\n");
  EXPECT_EQ(status().value()["state"], "ready");
  auto names = folder_names();
  ASSERT_EQ(names.size(), 1u);
  // The damaged folder is renamed with a .damaged- prefix and keeps the damaged bytes.
  EXPECT_TRUE(names[0].starts_with(".damaged-"));
  EXPECT_EQ(read_file(component_folder() / names[0] / "learning-methods-core.md"), damaged);
  // The next ensure writes a fresh copy and reports verify, not install.
  EXPECT_EQ(ensure().value()["action"], "verify");
  EXPECT_EQ(read_file(payload()), kSource);

  // The payload deleted, its manifest kept: the folder moves aside and a fresh copy is written.
  fs::remove(payload());
  EXPECT_EQ(ensure().value()["action"], "verify");
  EXPECT_EQ(read_file(payload()), kSource);
  names = folder_names();
  // Three names are left: the current version folder and two moved-aside folders, with no .tmp-
  // folder behind.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tmp-"); }), 0);

  // A grown file or a FIFO in its place count as damaged or missing.
  std::ofstream(payload(), std::ios::app) << std::string(6 * 1024 * 1024, ' ');
  EXPECT_EQ(ensure().text, "installed support component failed checksum validation");
  EXPECT_TRUE(ensure().ok);
  fs::remove(payload());
  // A FIFO in place of the payload is treated as missing and replaced.
  ASSERT_EQ(::mkfifo(payload().c_str(), 0600), 0);
  EXPECT_EQ(ensure().value()["action"], "verify");

  // The whole version folder deleted: rewritten.
  fs::remove_all(component_folder() / "1.0.0");
  EXPECT_EQ(ensure().value()["action"], "verify");
  EXPECT_EQ(read_file(payload()), kSource);
}

TEST_F(ComponentHost, UpgradeAndRollbackSwapBetweenIntactVersions) {
  const std::string older = healthy_payload(400);
  // With 0.9.0 seeded as active and 1.0.0 available, status reports update_available, and rollback
  // refuses because there is no previous version.
  seed_older_version(older);
  EXPECT_EQ(status().value()["state"], "update_available");
  EXPECT_EQ(rollback().text, "support component has no rollback version");

  // The upgrade makes 1.0.0 active with 0.9.0 as previous, and marks 0.9.0 inactive.
  Answer answer = ensure();
  EXPECT_EQ(answer.value()["action"], "upgrade");
  EXPECT_EQ(answer.value()["previousVersion"], "0.9.0");
  EXPECT_EQ(text("SELECT status FROM support_component_versions WHERE version = '0.9.0'"), "inactive");

  must(db().execute("DELETE FROM support_component_events"));
  // Rolling back swaps the active and previous versions, and the answer carries the older payload
  // whole, since it has no whitespace to trim.
  answer = rollback();
  EXPECT_EQ(answer.text, json::to_text(SupportComponentActionResult{"learning-methods-core", "旧版", "0.9.0", "1.0.0",
                                                                    "rollback", "ready", older}));
  EXPECT_EQ(status().value()["state"], "update_available");
  EXPECT_EQ(text("SELECT status FROM support_component_versions WHERE version = '0.9.0'"), "ready");
  EXPECT_EQ(text("SELECT status FROM support_component_versions WHERE version = '1.0.0'"), "inactive");
  // A second rollback swaps back, so rollback toggles between the two versions.
  answer = rollback();
  EXPECT_EQ(answer.value()["activeVersion"], "1.0.0");
  EXPECT_EQ(answer.value()["previousVersion"], "0.9.0");
  EXPECT_EQ(answer.value()["payloadText"], kSource.substr(0, kSource.size() - 1));
  // Each rollback event records the version it moved to and, in its details, the version it left.
  EXPECT_EQ(events(), "rollback/succeeded 0.9.0 {\"fromVersion\":\"1.0.0\"}\n"
                      "rollback/succeeded 1.0.0 {\"fromVersion\":\"0.9.0\"}\n");

  // A previous version marked broken but intact becomes ready.
  must(db().execute("UPDATE support_component_versions SET status = 'broken' WHERE version = '0.9.0'"));
  EXPECT_EQ(rollback().value()["activeVersion"], "0.9.0");
  EXPECT_EQ(text("SELECT status FROM support_component_versions WHERE version = '0.9.0'"), "ready");
  ASSERT_TRUE(rollback().ok);
}

TEST_F(ComponentHost, RollbackRefusalsChangeNothing) {
  // A malformed id fails its own check, while a well-formed id that isn't installed is reported as
  // such.
  EXPECT_EQ(rollback("learning methods").text, "invalid component id");
  EXPECT_EQ(rollback("other").text, "support component is not installed");
  seed_older_version(healthy_payload(400));
  ASSERT_TRUE(ensure().ok);
  // Each refusal must leave 1.0.0 active with 0.9.0 as previous and add no event.
  const auto state = [&] { return text("SELECT active_version || '/' || previous_version FROM support_component_state"); };
  const auto refused = [&](const std::string& expected) {
    const std::size_t events_before = static_cast<std::size_t>(count("SELECT COUNT(*) FROM support_component_events"));
    EXPECT_EQ(rollback().text, expected);
    EXPECT_EQ(state(), "1.0.0/0.9.0");
    EXPECT_EQ(static_cast<std::size_t>(count("SELECT COUNT(*) FROM support_component_events")), events_before);
  };

  // Appended bytes break the stored digest.
  std::ofstream(payload("0.9.0"), std::ios::app) << "edited";
  refused("rollback component checksum mismatch");
  fs::remove(payload("0.9.0"));
  // A missing file is answered with the system's error text.
  refused("No such file or directory");
  // A FIFO in place of the file gets the same answer as a missing file.
  ASSERT_EQ(::mkfifo(payload("0.9.0").c_str(), 0600), 0);
  refused("No such file or directory");
  // A stored path that climbs out of the folder is refused by the path check.
  must(db().execute("UPDATE support_component_versions SET relative_path = '../x.md' WHERE version = '0.9.0'"));
  refused("stored support component path is invalid");
  // The row gets the current version's path and digest, so only its kind is wrong, and that is
  // reported as unsupported.
  must(db().execute("UPDATE support_component_versions SET kind = 'skill', relative_path = "
                    "'learning-methods-core/1.0.0/learning-methods-core.md', sha256 = ? WHERE version = '0.9.0'",
                    official_release().sha256));
  refused("unsupported support component kind");
  // Without a root, rollback refuses with its own message, not the one ensure gives.
  forget_root();
  refused("本地学习空间尚未设置");
}

}  // namespace
}  // namespace quorvellin::support_components
