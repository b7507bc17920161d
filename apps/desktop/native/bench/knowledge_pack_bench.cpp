// A 5,000-entry knowledge pack of about 5 MiB.
// (1) search_official_knowledge_pack through the dispatcher against a floor
//     measured in the same run: read the payload file, SHA-256 it and parse it
//     with nlohmann-json. Every search re-verifies by design. Goal ≤ 1.5×.
// (2) installing a new version against sha256sum + cp + sync of the same
//     payload. Goal ≤ 3×.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/ratio_reporter.hpp"
#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "knowledge_packs/records.hpp"
#include "knowledge_packs/verification.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"

namespace {

using namespace quorvellin;
namespace fs = std::filesystem;

// Unwraps a result or throws its error text as std::runtime_error. When the value type is void, it
// returns nothing, so it also serves commands that answer only success or failure.
template <class R>
auto must(R&& result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return std::move(*result);
}

// The dispatcher answers through a callback, and get() blocks until it fires. The lambda may hold
// the promise by reference because this frame does not return before the value is set.
Result<std::string> call(shell::Dispatcher& dispatcher, std::string name, json::Value args) {
  std::promise<Result<std::string>> promise;
  auto answer = promise.get_future();
  dispatcher.dispatch(std::move(name), std::move(args), [&](Result<std::string> r) { promise.set_value(r); });
  return answer.get();
}

// Signs with a key made for this run, trusted through the validation key.
class Signer {
 public:
  // Makes a fresh Ed25519 key for this run and exports its 32-byte raw public key. The key is
  // base64url-encoded into the validation key variable, replacing any earlier value. This must
  // happen before any install checks a signature, which the Fixture ensures by constructing signer
  // before its constructor body installs.
  Signer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    ::setenv(knowledge_packs::kValidationPackKeyVariable, base64url_encode(raw).c_str(), 1);
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes. Ed25519 takes no separate digest, so DigestSignInit gets a
    // null type and signing is the one-shot EVP_DigestSign.
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return base64url_encode(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Builds 5,000 entries, each padded with 580 'm' characters on top of its text, for about 5 MiB in
// all. Embedding the version makes each version's payload, and so its hash, differ.
std::string payload_text(const std::string& version) {
  knowledge_packs::KnowledgePackContent content{1, "core-words", version, "核心词汇", "仅供学习使用。", {}};
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    content.entries.push_back({"term" + n, "/ˈtɜːm/", "noun",
                               "一个常见的英语单词，用于练习记忆与拼写，编号 " + n + "。" + std::string(580, 'm'),
                               {"The term" + n + " appeared in the reading passage about climate change.",
                                "Students often confuse term" + n + " with a neighbouring word in dictation."},
                               {"terms" + n, "termed" + n}});
  }
  return json::to_text(content);
}

// The manifest carries the SHA-256, byte size and entry count (5,000) of exactly this payload
// text. The signature is computed last, over pack_signed_text of the finished fields, so no field
// may change after signing.
knowledge_packs::KnowledgePackManifest manifest_for(const Signer& signer, const std::string& version,
                                                    const std::string& payload) {
  knowledge_packs::KnowledgePackManifest m{1,      "core-words", "核心词汇",        "高中英语核心词汇。",
                                           version, "knowledge_pack", "core-words.json", sha256_hex(payload),
                                           payload.size(), 5000, "en", "CC BY 4.0", "none", "internal_validation",
                                           ""};
  m.signatureBase64url = signer.sign(knowledge_packs::pack_signed_text(m));
  return m;
}

json::Value install_args(const knowledge_packs::KnowledgePackManifest& m, const std::string& payload) {
  // The manifest is turned into text and parsed back, so the command receives it as a plain JSON
  // value next to the raw payload text.
  return {{"request", {{"manifest", json::Value::parse(json::to_text(m))}, {"payloadText", payload}}}};
}

// Declaration order matters: app, then dispatcher, then signer, so the validation key variable is
// set before the constructor body installs version 1.0.0. The destructor resets the dispatcher
// before the database it uses, then deletes the directory.
struct Fixture {
  fs::path dir;
  fs::path root;
  std::shared_ptr<shell::AppContext> app = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher;
  Signer signer;
  std::string payload = payload_text("1.0.0");
  int installs = 0;

  Fixture() {
    std::random_device random;
    // A random suffix lets runs that overlap use separate directories.
    dir = fs::temp_directory_path() / ("quorvellin-pack-bench-" + std::to_string(random()));
    root = dir / "root";
    fs::create_directories(root);
    // Writes the workspace location file into the data directory, naming root as the root path;
    // installed() looks for the pack under that root.
    std::ofstream(dir / "workspace-location.json")
        << json::dump(json::Value{{"rootPath", root.string()}, {"configuredAt", "1"}});
    app->data_dir = dir;
    app->validation_mode = true;
    app->database = must(db::open_and_migrate_database(dir)).pool;
    dispatcher = std::make_unique<shell::Dispatcher>(app, app::build_command_table());
    must(call(*dispatcher, "install_official_knowledge_pack", install_args(manifest_for(signer, "1.0.0", payload), payload)));
  }
  ~Fixture() {
    dispatcher.reset();
    app->database.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Fixed to the 1.0.0 payload installed by the constructor. Both floors read this file, even
  // after later 2.N installs.
  fs::path installed() const { return root / ".quorvellin/knowledge-packs/core-words/1.0.0/core-words.json"; }
};

Fixture& fixture() {
  // Built the first time a benchmark touches it, before that benchmark's timed loop. Key
  // generation, payload building and the first install are therefore never timed.
  static Fixture f;
  return f;
}

void SearchThroughDispatcher(benchmark::State& state) {
  auto& f = fixture();
  const json::Value args = {{"request", {{"packId", "core-words"}, {"query", "reading passage"}, {"limit", 20}}}};
  for (auto _ : state) {
    const auto answer = call(*f.dispatcher, "search_official_knowledge_pack", args);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->data());
  }
}
// One search per repetition, 50 repetitions, so the report has 50 single-call samples.
BENCHMARK(SearchThroughDispatcher)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(50);

void ReadHashParseFloor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // The floor repeats the search's fixed cost by hand: read the whole file, hash it, and parse
    // it with nlohmann-json.
    std::ifstream in(f.installed(), std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = std::move(buffer).str();
    benchmark::DoNotOptimize(sha256_hex(bytes));
    benchmark::DoNotOptimize(nlohmann::json::parse(bytes).size());
  }
}
BENCHMARK(ReadHashParseFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(50);

void InstallNewVersion(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Building the payload, the manifest and the signature is paused, so only the install command
    // is timed.
    state.PauseTiming();
    // installs lives in the fixture, so versions count 2.1, 2.2 and so on across repetitions, and
    // each install is a version not yet present.
    const std::string version = "2." + std::to_string(++f.installs);
    const std::string payload = payload_text(version);
    const json::Value args = install_args(manifest_for(f.signer, version, payload), payload);
    state.ResumeTiming();
    const auto answer = call(*f.dispatcher, "install_official_knowledge_pack", args);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
  }
}
BENCHMARK(InstallNewVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(10);

void Sha256sumCpSyncFloor(benchmark::State& state) {
  auto& f = fixture();
  const fs::path copy = f.dir / "copy.json";
  // The payload path is quoted for the shell. sync is given the copy's path, so it flushes that
  // file.
  const std::string command = "sha256sum '" + f.installed().string() + "' > /dev/null && cp '" +
                              f.installed().string() + "' '" + copy.string() + "' && sync '" + copy.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sha256sum, cp or sync failed");
      return;
    }
    // Deleting the copy is untimed, so every repetition's cp creates a new file, as each install
    // does.
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
}
BENCHMARK(Sha256sumCpSyncFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(10);

}  // namespace

int main(int argc, char** argv) {
  // run_all runs every registered benchmark and returns the reporter whose per-benchmark millis
  // the ratios read.
  auto& reporter = quorvellin::bench::run_all(argc, argv);
  quorvellin::bench::print_ratio("search / (read + SHA-256 + parse), goal <= 1.5",
                                 reporter.millis("SearchThroughDispatcher"), reporter.millis("ReadHashParseFloor"));
  quorvellin::bench::print_ratio("install / (sha256sum + cp + sync), goal <= 3",
                                 reporter.millis("InstallNewVersion"), reporter.millis("Sha256sumCpSyncFloor"));
  return 0;
}
