// The rewrite client against a stand-in chat-completions server of ours on loopback
// (tests/support/chat_server.py): answers whole and streamed, errors, malformed answers, a
// connection dropped mid-stream, the time limit and a cancel.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "rewrite/chat_client.h"
#include "support/model_server.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

// Runs chat requests through request_rewrite against a local server process and compares the
// rewritten text or the exact error message. The route passed to request() becomes part of the
// endpoint URL and picks how the server behaves, while the stream flag picks the way the answer is
// asked for. The server writes what it receives to a log file, which requests() reads back, so
// tests can check what was sent as well as what was returned. GoogleTest builds a new fixture for
// each test, so log counts cover one test's requests only.
class RewriteClient : public ::testing::Test {
 protected:
  // HQ_SOURCE_DIR has to be a string literal macro, since it is joined to the script path by
  // literal concatenation.
  RewriteClient()
      : log_(dir_.path() / "requests.log"),
        server_({"--log", log_.string()}, false, HQ_SOURCE_DIR "/tests/support/chat_server.py") {}

  // Key, model and time limit keep their ChatRequest defaults; tests that need them set them on
  // the returned copy.
  ChatRequest request(const std::string& route, bool stream) const {
    ChatRequest request;
    request.endpoint = parse_endpoint(server_.base(route) + "/v1/chat/completions").value();
    request.instruction = "Tidy this up.";
    request.text = "um hello there";
    request.stream = stream;
    return request;
  }

  // Reads the log from the start on each call, one JSON document per line. A log that does not
  // exist yet gives an empty vector, which the cancel test relies on while it polls.
  std::vector<Json> requests() const {
    std::vector<Json> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }

  // Declaration order matters: log_ is built from dir_, and server_ from log_. Destruction runs in
  // reverse, so the server object goes before the directory holding its log.
  testing::TempDir dir_;
  std::filesystem::path log_;
  testing::ModelServer server_;
};

TEST_F(RewriteClient, AnswersWholeAndStreamed) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    auto rewritten = request_rewrite(request("plain", stream));
    ASSERT_TRUE(rewritten.ok()) << rewritten.error();
    EXPECT_EQ(rewritten.value(), "Rewritten: um hello there");
  }
  // A server that does not stream answers a streamed request whole.
  auto whole = request_rewrite(request("whole", true));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole.value(), "Whole: um hello there");
}

TEST_F(RewriteClient, SendsTheInstructionTheTextAndTheKeyOnlyAsABearerHeader) {
  ChatRequest with_key = request("plain", true);
  with_key.key = "sk-local-42";
  with_key.model = "qwen2.5:3b";
  ASSERT_TRUE(request_rewrite(with_key).ok());
  ASSERT_TRUE(request_rewrite(request("plain", false)).ok());
  const std::vector<Json> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["authorization"], "Bearer sk-local-42");
  // The whole body is compared, so an additional field, such as one carrying the key, would fail
  // the test.
  EXPECT_EQ(sent[0]["body"],
            Json::parse(R"({"model": "qwen2.5:3b", "messages": [
              {"role": "system", "content": "Tidy this up."},
              {"role": "user", "content": "um hello there"}], "stream": true})"));
  EXPECT_TRUE(sent[1]["authorization"].is_null());
  // With no model set, the field is left out of the body rather than sent empty.
  EXPECT_FALSE(sent[1]["body"].contains("model"));
  EXPECT_EQ(sent[1]["body"]["stream"], false);

  // A server that repeats the key in its error does not get it shown.
  ChatRequest echoed = request("echo-key", false);
  echoed.key = "sk-local-42";
  auto refused = request_rewrite(echoed);
  ASSERT_FALSE(refused.ok());
  // The key is replaced by an ellipsis while the rest of the server's message is kept.
  EXPECT_EQ(refused.error(),
            "The rewrite server answered 401 Unauthorized: Incorrect API key provided: …");
}

TEST_F(RewriteClient, ErrorsSayWhatTheServerDid) {
  struct Case {
    const char* route;
    bool stream;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"status/503", true, "The rewrite server answered 503 Service Unavailable: model is not loaded"},
      {"status/404", false, "The rewrite server answered 404 Not Found: model is not loaded"},
      {"malformed-json", false, "The rewrite server's answer is not valid JSON."},
      {"no-content", false,
       "The rewrite server's answer holds no text (no choices[0].message.content)."},
      {"malformed-stream", true,
       "The rewrite server's stream is malformed: a piece of it is not JSON."},
      {"cut-stream", true,
       "The rewrite server closed the connection before its answer was complete."},
      {"empty", true, "The rewrite server answered with an empty text."},
      {"empty", false, "The rewrite server answered with an empty text."},
      {"endless", true, "The rewritten text is longer than 64 KB, more than a dictation ever needs."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + (c.stream ? " streamed" : " whole"));
    auto rewritten = request_rewrite(request(c.route, c.stream));
    // The streamed message is evaluated only when the assertion fails, so value() is read only if
    // a rewrite unexpectedly succeeded.
    ASSERT_FALSE(rewritten.ok()) << rewritten.value();
    EXPECT_EQ(rewritten.error(), c.error);
  }
}

TEST_F(RewriteClient, NobodyListening) {
  // A port that was free a moment ago: bound and closed again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves the port at 0, which makes bind pick a free one; getsockname then
  // reads back the number. The socket never listens.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  const std::string port = std::to_string(ntohs(address.sin_port));
  ChatRequest closed = request("plain", true);
  closed.endpoint = parse_endpoint("http://127.0.0.1:" + port + "/v1/chat/completions").value();
  auto refused = request_rewrite(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Could not connect to the rewrite server at http://127.0.0.1:" + port +
                ": is it running?");
}

TEST_F(RewriteClient, TimeLimitCoversTheWholeRequest) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ChatRequest slow = request("delay/60000", stream);
    slow.time_limit = std::chrono::milliseconds(300);
    auto late = request_rewrite(slow);
    ASSERT_FALSE(late.ok());
    // The message quotes the configured limit, not the time that passed.
    EXPECT_EQ(late.error(), "The rewrite server did not answer within 300 ms.");
  }
  // An answer that keeps coming is cut by the same limit.
  ChatRequest endless = request("endless", true);
  endless.time_limit = std::chrono::seconds(1);
  EXPECT_FALSE(request_rewrite(endless).ok());
}

TEST_F(RewriteClient, CancelDropsTheRequest) {
  std::atomic<bool> cancel{false};
  std::atomic<bool> started{false};
  std::thread canceller([&] {
    // Once the server has the request, so that the cancel ends a running one.
    while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started = true;
    cancel = true;
  });
  ChatRequest slow = request("delay/60000", true);
  // Far longer than the cancel needs, so a timeout does not end the request first; the message
  // checked below tells the two apart.
  slow.time_limit = std::chrono::seconds(120);
  auto cancelled = request_rewrite(slow, &cancel);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process. The thread also uses this function's locals by
  // reference.
  canceller.join();
  EXPECT_TRUE(started);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), kRewriteCancelledMessage);
}

}  // namespace
}  // namespace hq
