// The evidence import through the headless host: imports of one new content
// racing each other all succeed with one id and leave one complete file.
#include <future>
#include <set>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "support/runs_host.hpp"

namespace quorvellin::testing {
namespace {

using EvidenceHost = RunsHost;

TEST_F(EvidenceHost, ConcurrentImportsOfOneContentAllSucceed) {
  add_workspace("w1");
  add_student("w1", "s1", "张三");
  configure_root("w1", "s1", "张三");
  for (int round = 0; round < 3; ++round) {
    const std::string content = "PK" + std::string(8 << 20, static_cast<char>('a' + round));
    const json request = {{"workspaceId", "w1"}, {"studentId", "s1"}, {"importedAt", "t"},
                          {"displayName", "同一份.docx"}, {"dataBase64", base64_encode(content)}};
    std::vector<std::future<json>> calls;
    for (int i = 0; i < 3; ++i) {
      calls.push_back(std::async(std::launch::async, [&] { return call("import_remote_evidence", {{"request", request}}); }));
    }
    std::set<std::string> ids;
    for (auto& answer : calls) {
      const json value = answer.get();
      ASSERT_TRUE(value.contains("ok")) << value.dump();
      ids.insert(value["ok"]["evidence"]["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(read_file(root / "张三" / "00_收件箱" / "微信资料" / (sha256_hex(content) + ".docx")), content);
  }
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM evidence_imports"), 3);
}

}  // namespace
}  // namespace quorvellin::testing
