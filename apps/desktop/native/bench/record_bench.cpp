// Typed decoding of a large record list from text against a plain JSON parse
// of the same text; also the encoding back.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "support/ratio_reporter.hpp"

namespace {

// The fields are named as the JSON keys they carry.
struct Message {
  std::string id, conversationId, role, kind, content;
  std::vector<std::string> sourceIds;
  std::optional<std::string> agentRunId;
  std::int64_t order = 0;
  nlohmann::json meta;
  std::string createdAt;
};

}  // namespace

template <>
struct quorvellin::json::Record<Message> {
  static constexpr std::string_view name = "ConversationMessageRecord";
  static constexpr auto members = std::tuple{
      required("id", &Message::id), required("conversationId", &Message::conversationId),
      required("role", &Message::role), required("kind", &Message::kind),
      required("content", &Message::content), defaulted("sourceIds", &Message::sourceIds),
      optional("agentRunId", &Message::agentRunId), required("order", &Message::order),
      required("meta", &Message::meta), required("createdAt", &Message::createdAt)};
};

namespace {

// Built once and kept for the whole process. The fixed seed of 7 gives the same text on every run.
const std::string& corpus() {
  static const std::string text = [] {
    const std::vector<std::string> words = {"二次函数", "的图像", "与性质", "，", "请", "解释", "顶点坐标",
                                            "对称轴", "。", "English words", "\"引号\"", "换行\n"};
    std::mt19937 rng(7);
    std::vector<Message> messages;
    std::size_t size = 0;
    // The loop stops once an estimate passes 20,000,000 bytes. The estimate is each content length
    // plus 300, not the exact encoded size, which main prints.
    for (int i = 0; size < 20'000'000; ++i) {
      Message m;
      m.id = "message-" + std::to_string(i);
      m.conversationId = "conversation-" + std::to_string(i % 40);
      // Odd messages are assistant, even ones user. agentRunId is set for two in every three,
      // since it is skipped when i % 3 is 0.
      m.role = i % 2 ? "assistant" : "user";
      m.kind = "text";
      for (int w = 0; w < 120; ++w) m.content += words[rng() % words.size()];
      m.sourceIds = {"evidence-" + std::to_string(i), "artifact-" + std::to_string(i)};
      if (i % 3) m.agentRunId = "run-" + std::to_string(i);
      m.order = i;
      m.meta = {{"tokens", i * 3}, {"model", "model-a"}, {"score", 0.5}};
      m.createdAt = "2026-12-14T08:05:09.25Z";
      size += m.content.size() + 300;
      messages.push_back(std::move(m));
    }
    return quorvellin::json::to_text(messages);
  }();
  return text;
}

void BM_TypedDecode(benchmark::State& state) {
  const auto& text = corpus();
  for (auto _ : state) {
    auto messages = quorvellin::json::from_text<std::vector<Message>>(text);
    // A failed decode marks the benchmark as failed, but the loop keeps running.
    if (!messages) state.SkipWithError(messages.error().c_str());
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainParse(benchmark::State& state) {
  const auto& text = corpus();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Encode(benchmark::State& state) {
  // Decodes once outside the loop; value() throws if decoding fails, so only encoding is timed.
  const auto messages = quorvellin::json::from_text<std::vector<Message>>(corpus()).value();
  for (auto _ : state) {
    auto text = quorvellin::json::to_text(messages);
    benchmark::DoNotOptimize(text);
  }
}

// Without UseRealTime these report CPU time. All the work here runs on the benchmark's own thread.
BENCHMARK(BM_TypedDecode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Calling corpus() before run_all builds the text before any benchmark, so no benchmark pays for
  // it.
  std::printf("record list: %.1f MB of JSON text\n", static_cast<double>(corpus().size()) / 1e6);
  auto& reporter = quorvellin::bench::run_all(argc, argv);
  quorvellin::bench::print_ratio("typed decode / plain parse (goal <= 1)", reporter.millis("BM_TypedDecode"),
                                 reporter.millis("BM_PlainParse"));
  return 0;
}
