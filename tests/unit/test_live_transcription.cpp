// Transcribing while the user speaks, over a fake engine whose runs end only when the test lets
// them: phrase timelines -> the one text, the runs made, and never two runs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/live_transcription.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

// A recording of phrases: phrase k (1-based) is 600 samples of the value k starting at k * 1000;
// silence (0) elsewhere. The speaker's pause after phrase k ends at k * 1000 + 900.
constexpr size_t phrase_end(int k) {
  // Example: phrase 1 fills samples 1000 to 1599 and its pause ends at 1900, 100 samples before
  // phrase 2 begins, so a cut here never splits a phrase.
  return size_t(k) * 1000 + 900;
}
// A length that ends inside a phrase cuts that phrase short instead of writing past the vector.
std::vector<int16_t> recording(int phrases, size_t length) {
  std::vector<int16_t> samples(length, 0);
  for (int k = 1; k <= phrases; ++k)
    for (size_t i = size_t(k) * 1000; i < size_t(k) * 1000 + 600 && i < length; ++i)
      samples[i] = int16_t(k);
  return samples;
}

// Hears "w<k>" for every phrase k it is given, in order.
std::string words_in(std::span<const int16_t> samples) {
  std::string words;
  // Silence does not reset last, so 0 1 1 0 2 2 gives "w1 w2", and the same value heard again
  // after a pause would not count as a new word. The recordings give each phrase its own value.
  int last = 0;
  for (int16_t s : samples) {
    if (s == 0 || s == last) continue;
    last = s;
    words += (words.empty() ? "w" : " w") + std::to_string(s);
  }
  return words;
}

// Serves both as the engine's record and as the expectation in the timelines. The rows there leave
// out ended and coverage, and the test does not compare those two with the row.
struct EngineRun {
  std::string heard;
  std::string prompt;
  bool abandoned = false;
  bool ended = false;
  RunCoverage coverage = RunCoverage::piece;
};

class FakeEngine {
 public:
  Result<std::string> run(std::span<const int16_t> samples, const std::string& prompt,
                          RunCoverage coverage, const std::atomic<bool>& abandon) {
    std::unique_lock lock(mutex_);
    // The run keeps its index, not a reference, because a later push_back may move the vector's
    // elements while this run waits with the mutex released.
    const size_t n = runs_.size();
    runs_.push_back({words_in(samples), prompt, false, false, coverage});
    max_active_ = std::max(max_active_, ++active_);
    changed_.notify_all();
    // n counts from 0 and released_ from 1, so release(1) gives released_ = 1 > 0 and frees only
    // the first run. The wait below wakes every millisecond because setting the abandon flag does
    // not notify changed_.
    const auto may_end = [&] { return n >= free_from_ || released_ > n; };
    while (!may_end() && !abandon) changed_.wait_for(lock, 1ms);
    --active_;
    runs_[n].ended = true;
    changed_.notify_all();
    // Permission to end wins over the flag: a run that was released and abandoned at the same time
    // still counts as completed.
    if (!may_end()) {
      runs_[n].abandoned = true;
      return Error{"abandoned"};
    }
    // failing_ holds run numbers counted from 1, hence n + 1.
    if (failing_.count(n + 1)) return Error{"Transcription failed on cpu backend: boom"};
    return " " + runs_[n].heard + " ";  // the engine pads; the pieces are trimmed
  }

  // The returned function keeps a pointer to this engine, so the engine must outlive the
  // LiveTranscription using it. The tests declare the engine first for that reason.
  PieceTranscriber transcriber() {
    return [this](std::span<const int16_t> s, const std::string& p, RunCoverage c,
                  const std::atomic<bool>& a) { return run(s, p, c, a); };
  }
  // Lets run n (1-based) and every earlier one end, and waits until it has.
  void release(size_t n) {
    std::unique_lock lock(mutex_);
    // The maximum keeps a smaller n from taking back a permission already given.
    released_ = std::max(released_, n);
    changed_.notify_all();
    // The size is tested first because run n may not have started yet. In that case its permission
    // is already in place and this waits for it to start and end.
    wait_until(lock, [&] { return runs_.size() >= n && runs_[n - 1].ended; });
  }
  // Every run that starts from now on ends at once.
  void run_freely() {
    std::lock_guard lock(mutex_);
    // Runs already started have a lower index and stay held, so they can still end only by release
    // or by being abandoned.
    free_from_ = runs_.size();
  }
  // n counts from 1. No lock is taken, so this has to come before the first phrase is reported, as
  // it does in both uses.
  void fail_run(size_t n) { failing_.insert(n); }
  // Waits until n runs have started and all but `busy` of them have ended.
  void wait_for(size_t started, int busy) {
    std::unique_lock lock(mutex_);
    // The count of started runs is needed too: active_ is also 0 before a run has begun, and
    // wait(1, 0) would otherwise pass at once.
    wait_until(lock, [&] { return runs_.size() >= started && active_ == busy; });
  }
  template <class Predicate>
  void wait_until(std::unique_lock<std::mutex>& lock, Predicate done) {
    // A timeout records a failure and lets the test go on, so a stuck timeline is reported instead
    // of hanging here.
    if (!changed_.wait_for(lock, 20s, done)) ADD_FAILURE() << "the timeline got stuck";
  }
  std::vector<EngineRun> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  int max_active() {
    std::lock_guard lock(mutex_);
    return max_active_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EngineRun> runs_;
  std::set<size_t> failing_;
  size_t released_ = 0;
  // No index reaches this value, so until run_freely is called each run waits for its release.
  size_t free_from_ = SIZE_MAX;
  int active_ = 0;
  int max_active_ = 0;
};

// One step of a timeline.
struct Step {
  enum Kind { phrase, release, wait, fail } kind;
  size_t n;      // phrase number, run number, runs started
  int busy = 0;  // wait: runs still going
};
Step phrase(int k) {
  return {Step::phrase, size_t(k)};
}
Step release(size_t n) {
  return {Step::release, n};
}
Step wait(size_t started, int busy) {
  return {Step::wait, started, busy};
}
Step fail(size_t n) {
  return {Step::fail, n};
}

struct Timeline {
  const char* name;
  int phrases;  // spoken in the recording
  std::vector<Step> steps;
  // Passed to finish. With phrase 3 transcribed and false here, no final run is expected; with
  // true, a final run takes what follows the last finished piece.
  bool speech_after_last_phrase;
  std::vector<EngineRun> expected_runs;
  std::vector<std::string> shown;  // the text so far, told once for each background piece
};

TEST(LiveTranscription, TimelinesGiveOneTextFromRunsThatNeverOverlap) {
  // In the slow engine row, wait(1, 1) makes sure run 1 has begun with phrase 1 alone before
  // phrases 2 and 3 are reported. They queue behind it, so run 2 hears "w2 w3" with the prompt
  // "w1", and phrase 4 is left to the final run.
  const std::vector<Timeline> timelines = {
      {"no pause: one run over everything, no prompt, as without pieces",
       3,
       {},
       true,
       {{"w1 w2 w3", ""}},
       {}},
      {"pauses, stopped right after the last word",
       3,
       {phrase(1), release(1), wait(1, 0), phrase(2), release(2), wait(2, 0)},
       true,
       {{"w1", ""}, {"w2", "w1"}, {"w3", "w1 w2"}},
       {"w1", "w1 w2"}},
      {"pauses, silent before the stop: the last phrase is already done",
       3,
       {phrase(1), release(1), phrase(2), release(2), phrase(3), release(3), wait(3, 0)},
       false,
       {{"w1", ""}, {"w2", "w1"}, {"w3", "w1 w2"}},
       {"w1", "w1 w2", "w1 w2 w3"}},
      {"slow engine: phrases that end during a run go together into the next",
       4,
       {phrase(1), wait(1, 1), phrase(2), phrase(3), release(1), wait(2, 1), release(2),
        wait(2, 0)},
       true,
       {{"w1", ""}, {"w2 w3", "w1"}, {"w4", "w1 w2 w3"}},
       {"w1", "w1 w2 w3"}},
      {"stop while the engine is behind: what has not started merges into the final run",
       3,
       {phrase(1), wait(1, 1), phrase(2), phrase(3)},
       false,
       {{"w1", "", true}, {"w1 w2 w3", ""}},
       {}},
      {"stop during a background run with more said after it: abandoned, merged",
       3,
       {phrase(1), release(1), wait(1, 0), phrase(2), wait(2, 1)},
       true,
       {{"w1", ""}, {"w2", "w1", true}, {"w2 w3", "w1"}},
       {"w1"}},
      {"an engine error mid-way: the pieces are dropped and the whole is transcribed",
       3,
       {fail(2), phrase(1), release(1), wait(1, 0), phrase(2), release(2), wait(2, 0)},
       true,
       {{"w1", ""}, {"w2", "w1"}, {"w1 w2 w3", ""}},
       {"w1"}},
  };
  for (const Timeline& t : timelines) {
    SCOPED_TRACE(t.name);
    // One extra second-sized block of 1000 samples leaves room for the last pause: 3 phrases give
    // 4000 samples, and phrase_end(3) is 3900.
    const std::vector<int16_t> samples = recording(t.phrases, size_t(t.phrases + 1) * 1000);
    FakeEngine engine;
    std::string text;
    std::mutex shown_mutex;
    std::vector<std::string> shown;
    {
      // The callback may come from another thread, hence the mutex. The inner block destroys live
      // before shown is compared, which is done without the lock.
      LiveTranscription live(engine.transcriber(), [&](const std::string& so_far) {
        std::lock_guard lock(shown_mutex);
        shown.push_back(so_far);
      });
      for (const Step& step : t.steps) {
        switch (step.kind) {
          case Step::phrase:
            live.phrase_ended(samples, phrase_end(int(step.n)));
            break;
          case Step::release:
            engine.release(step.n);
            // The engine marks a run ended before its result gets back to live, so the next step
            // waits until live has counted it. The loop gives up after 20000 sleeps, at least 20
            // seconds.
            for (int i = 0; i < 20000 && live.runs_done() < step.n; ++i)
              std::this_thread::sleep_for(1ms);
            break;
          case Step::wait:
            engine.wait_for(step.n, step.busy);
            break;
          case Step::fail:
            engine.fail_run(step.n);
            break;
        }
      }
      // Must come before finish, which blocks this thread: nothing could release the final run
      // afterwards.
      engine.run_freely();
      Result<std::string> result = live.finish(samples, t.speech_after_last_phrase);
      ASSERT_TRUE(result.ok()) << result.error();
      text = result.value();
    }
    // However the timeline cut the recording, the text must equal what a single run over all
    // samples would hear.
    EXPECT_EQ(text, words_in(samples));
    // Only pieces finished while the recording runs are told; the final run's text is not.
    EXPECT_EQ(shown, t.shown);
    const std::vector<EngineRun> runs = engine.runs();
    // Stops the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(runs.size(), t.expected_runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      EXPECT_EQ(runs[i].heard, t.expected_runs[i].heard);
      EXPECT_EQ(runs[i].prompt, t.expected_runs[i].prompt);
      EXPECT_EQ(runs[i].abandoned, t.expected_runs[i].abandoned);
      // Only a run over everything said gets the engine's whole-recording treatment.
      EXPECT_EQ(runs[i].coverage == RunCoverage::whole_recording,
                runs[i].heard == words_in(samples));
    }
    EXPECT_EQ(engine.max_active(), 1);
  }
}

TEST(LiveTranscription, StopDuringTheLastPhrasesRunWaitsForIt) {
  const std::vector<int16_t> samples = recording(2, 3000);
  FakeEngine engine;
  LiveTranscription live(engine.transcriber());
  live.phrase_ended(samples, phrase_end(1));
  engine.release(1);
  engine.wait_for(1, 0);
  live.phrase_ended(samples, phrase_end(2));
  engine.wait_for(2, 1);
  // Nothing was said after phrase 2: its run is worth waiting for.
  auto finished = std::async(std::launch::async, [&] { return live.finish(samples, false); });
  // Gives finish time to act while run 2 is still held. If it set the abandon flag, the engine
  // would notice within about a millisecond and record the run as abandoned.
  std::this_thread::sleep_for(50ms);
  engine.release(2);
  const Result<std::string> text = finished.get();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "w1 w2");
  const std::vector<EngineRun> runs = engine.runs();
  // run_freely is never called here, so a needless third run would be held and finish would not
  // return.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[1].abandoned);
}

// Run 1 is never released, so only the abandon flag can end it. Phrase 2 is queued before the
// cancel and phrase 3 arrives after it, so both ways of starting another run are covered.
TEST(LiveTranscription, CancelAbandonsTheRunningPieceAndStartsNoOther) {
  const std::vector<int16_t> samples = recording(3, 4000);
  FakeEngine engine;
  {
    LiveTranscription live(engine.transcriber());
    live.phrase_ended(samples, phrase_end(1));
    engine.wait_for(1, 1);
    live.phrase_ended(samples, phrase_end(2));
    live.cancel();
    live.phrase_ended(samples, phrase_end(3));
  }
  const std::vector<EngineRun> runs = engine.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].abandoned);
}

TEST(LiveTranscription, FinalRunErrorIsTheOutcome) {
  const std::vector<int16_t> samples = recording(2, 3000);
  FakeEngine engine;
  // Run 1 is the background piece for phrase 1 and run 2 is the final one. A failed background
  // piece leads to a fresh run over everything, but a failed final run has no such second try, and
  // the text "w1" is not returned in its place.
  engine.fail_run(2);
  LiveTranscription live(engine.transcriber());
  live.phrase_ended(samples, phrase_end(1));
  engine.release(1);
  engine.wait_for(1, 0);
  engine.run_freely();
  const Result<std::string> text = live.finish(samples, true);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Transcription failed on cpu backend: boom");
}

// The blank piece trims to nothing and must not leave a double space, and a tab is trimmed like a
// space.
TEST(LiveTranscription, PiecesJoinWithSingleSpacesAndNothingEmpty) {
  EXPECT_EQ(join_pieces(std::vector<std::string>{" Hello,", "", "  ", "world. ", "\tAgain."}),
            "Hello, world. Again.");
  EXPECT_EQ(join_pieces(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace hq
