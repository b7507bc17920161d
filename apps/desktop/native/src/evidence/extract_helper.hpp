#pragma once
// PDF parsing and image recognition run in a helper process
// (build/native/quorvellin-extract): a hostile file that crashes a library or
// makes it loop costs that process, never the program. Each calling thread
// keeps one helper, so the recognition engine it has loaded is reused; a
// crash or a time-out ends the helper and the next call starts a fresh one.
//
// A separate executable rather than a fork: the program is multi-threaded,
// and a forked child may only run async-signal-safe code until it execs.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

enum class HelperJob : char { PdfText = 'P', ImageText = 'I' };

inline constexpr std::chrono::milliseconds kHelperTimeLimit{60'000};
// A PDF gets a few seconds: a stream that inflates to gigabytes would
// otherwise hold the search that indexes it for the whole limit above. The
// pages read by then stand for the document.
inline constexpr std::chrono::milliseconds kPdfTimeLimit{5'000};

// The helper beside the running executable, or one folder up (where the
// tests and benchmarks live below the programs).
std::filesystem::path default_helper_path();

// Sends `input` to the calling thread's helper and answers its result: the
// job's text or its failure text. A helper that cannot start, crashes or
// exceeds `limit` is ended and the call fails, except that a PDF whose first
// pages arrived before that answers the marked text of those pages.
Result<std::string> run_helper_job(HelperJob job, std::string_view input,
                                   std::chrono::milliseconds limit = kHelperTimeLimit,
                                   const std::filesystem::path& helper = default_helper_path());

// The helper's own loop: reads jobs from standard input, answers on standard
// output, returns the exit code when its input ends.
int serve_helper_jobs();

}  // namespace quorvellin::evidence
