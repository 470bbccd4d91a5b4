// The rewrite's pieces that need no server: which endpoints words may go to, the answer and the
// stream read however their bytes arrive, the key's checks, and the key commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "main/commands.h"
#include "main/rewrite.h"
#include "rewrite/chat_answer.h"
#include "rewrite/endpoint.h"
#include "rewrite/prompts.h"
#include "store/rewrite_key.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

TEST(RewriteEndpoint, LocalOnesAlwaysOthersOnlyWhenTheirOriginIsConfirmed) {
  struct Case {
    const char* url;
    std::optional<std::string> confirmed;
    std::string origin;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/v1/chat/completions", std::nullopt, "http://127.0.0.1:8080"},
      {"http://LOCALHOST:11434/v1/chat/completions", std::nullopt, "http://localhost:11434"},
      {"http://127.9.9.9/v1", std::nullopt, "http://127.9.9.9:80"},
      {"http://[::1]:8080/v1", std::nullopt, "http://[::1]:8080"},
      {"http://[::ffff:127.0.0.1]:8080/v1", std::nullopt, "http://[::ffff:127.0.0.1]:8080"},
      {"http://192.0.2.1/v1/chat/completions", std::nullopt, ""},
      {"http://192.0.2.1/v1/chat/completions", "http://192.0.2.1:80", "http://192.0.2.1:80"},
      {"http://192.0.2.1/v1/chat/completions", "http://192.0.2.1", "http://192.0.2.1:80"},
      {"https://llm.example/v1", "https://LLM.example:443", "https://llm.example:443"},
      // Another port, scheme or host is another computer's service, or another service.
      {"http://192.0.2.1:8080/v1", "http://192.0.2.1:80", ""},
      {"https://llm.example/v1", "http://llm.example:443", ""},
      {"http://localhost.llm.example/v1", std::nullopt, ""},
      {"http://127.0.0.1.llm.example/v1", std::nullopt, ""},
      {"http://[::2]/v1", std::nullopt, ""},
      {"http://llm.example/v1", "not an origin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto allowed = allowed_endpoint(c.url, c.confirmed);
    if (c.origin.empty()) {
      ASSERT_FALSE(allowed.ok());
      EXPECT_TRUE(allowed.error().ends_with(
          " is not on this computer, and sending your words there has not been confirmed in "
          "the Modes tab."))
          << allowed.error();
    } else {
      ASSERT_TRUE(allowed.ok()) << allowed.error();
      EXPECT_EQ(allowed.value().origin(), c.origin);
    }
  }
}

TEST(RewriteEndpoint, RefusesAddressesItCannotUse) {
  for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "127.0.0.1:8080/v1",
                          "http://user:secret@127.0.0.1/v1", "http://127.0.0.1/a b", ""}) {
    SCOPED_TRACE(url);
    auto parsed = parse_endpoint(url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.error().starts_with("The rewrite endpoint")) << parsed.error();
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
  }
}

// A settings record pointing at a computer of the test network: the refusal comes from the address
// alone, so nothing is ever sent there (a connection attempt would end in another error, after
// the time limit).
TEST(RewriteEndpoint, UnconfirmedRemoteEndpointIsRefusedBeforeAnyConnection) {
  testing::TempConfigRoot root;
  AppSettings settings;
  settings.rewrite_endpoint = "http://192.0.2.1/v1/chat/completions";
  settings.rewrite_timeout_secs = 120;
  auto refused = rewrite_with_settings(settings, "cleanUp", "", "hello");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "The rewrite endpoint http://192.0.2.1:80 is not on this computer, and sending your "
            "words there has not been confirmed in the Modes tab.");
}

// Feeds `bytes` to a stream in pieces of `piece` bytes: a line, an event or a character split
// anywhere must read the same.
Result<std::string> read_stream(const std::string& bytes, std::size_t piece,
                                std::size_t max_bytes = kMaxRewrittenBytes) {
  ChatStream stream(max_bytes);
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    if (Status fed = stream.feed(std::string_view(bytes).substr(at, piece)); !fed)
      return Error{fed.error()};
  return stream.finish();
}

std::string delta(const std::string& text) {
  return R"(data: {"choices":[{"delta":{"content":)" + Json(text).dump() + "}}]}\n\n";
}

TEST(RewriteStream, ReadsEventsHoweverTheyAreSplit) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string result;  // the text, or the error
    bool ok;
  };
  const std::string role = "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n";
  const std::vector<Case> cases = {
      {"deltas then done", role + delta("\nHello,") + delta(" wörld.") + "data: [DONE]\n\n",
       "Hello, wörld.", true},
      {"CRLF lines, comments, event names and no space after the colon",
       ": ping\r\n\r\nevent: message\r\ndata:" + delta("Hi").substr(5) + "data: [DONE]\r\n\r\n",
       "Hi", true},
      {"a finish reason without [DONE]",
       delta("Done") + R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" "\n\n",
       "Done", true},
      {"what follows [DONE] is not read", delta("Ok") + "data: [DONE]\n\ndata: {broken\n\n", "Ok",
       true},
      {"cut before the end", delta("Half"),
       "The rewrite server closed the connection before its answer was complete.", false},
      {"a piece that is not JSON", delta("Half") + "data: {\"choices\": [\n\n",
       "The rewrite server's stream is malformed: a piece of it is not JSON.", false},
      {"content that is not a text", R"(data: {"choices":[{"delta":{"content":5}}]})" "\n\n",
       "The rewrite server's stream is malformed: its content is not a text.", false},
      {"an error in the stream",
       delta("Half") + R"(data: {"error":{"message":"context\nlength exceeded"}})" "\n\n",
       "The rewrite server reported an error: context length exceeded", false},
      {"only white space", delta(" \n") + "data: [DONE]\n\n",
       "The rewrite server answered with an empty text.", false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      auto read = read_stream(c.bytes, piece);
      ASSERT_EQ(read.ok(), c.ok) << (read.ok() ? read.value() : read.error());
      EXPECT_EQ(read.ok() ? read.value() : read.error(), c.result);
    }
  }
}

TEST(RewriteStream, StopsAtTheTextLimitAndAtAnEndlessLine) {
  std::string many;
  for (int i = 0; i < 20; ++i) many += delta("0123456789");
  auto limited = read_stream(many, 64, 100);
  ASSERT_FALSE(limited.ok());
  EXPECT_TRUE(limited.error().starts_with("The rewritten text is longer than ")) << limited.error();

  ChatStream stream;
  const std::string block(64 * 1024, 'x');
  Status fed;
  for (int i = 0; i < 20 && fed.ok(); ++i) fed = stream.feed(block);
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error(),
            "The rewrite server's stream is malformed: a line of it is longer than 1024 KB.");
}

TEST(RewriteAnswer, WholeAnswersAndErrorBodies) {
  struct Case {
    std::string body;
    std::string result;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"role":"assistant","content":"  Hello.\n"}}]})", "Hello.", true},
      {R"({"choices":[{"message":{"content":null}}]})",
       "The rewrite server's answer holds no text (no choices[0].message.content).", false},
      {R"({"choices":[]})",
       "The rewrite server's answer holds no text (no choices[0].message.content).", false},
      {R"({"choices":[{"message":{"content":"\t"}}]})",
       "The rewrite server answered with an empty text.", false},
      {R"({"error":"model not found"})", "The rewrite server reported an error: model not found",
       false},
      {R"({"choices":[{"message":)", "The rewrite server's answer is not valid JSON.", false},
      {"<html>busy</html>", "The rewrite server's answer is not valid JSON.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = chat_answer_text(c.body);
    ASSERT_EQ(read.ok(), c.ok);
    EXPECT_EQ(read.ok() ? read.value() : read.error(), c.result);
  }
  EXPECT_EQ(server_error_message(R"({"error":{"message":"model 'x' not found","type":"e"}})"),
            "model 'x' not found");
  EXPECT_EQ(server_error_message(R"({"detail":"Not Found"})"), "Not Found");
  EXPECT_EQ(server_error_message("upstream\r\n  timed out\n"), "upstream timed out");
  EXPECT_EQ(server_error_message("<!DOCTYPE html><html>...</html>"), "");
  EXPECT_EQ(server_error_message(std::string(500, 'e')).size(), 200 + std::string("…").size());
}

TEST(RewritePrompts, PresetsAndTheUsersOwn) {
  for (std::string_view preset : {"cleanUp", "email", "bulletList"}) {
    auto instruction = rewrite_instruction(preset, "ignored");
    ASSERT_TRUE(instruction.ok());
    EXPECT_EQ(instruction.value().find("ignored"), std::string::npos);
  }
  EXPECT_EQ(rewrite_instruction("custom", "Translate into French.").value(),
            "Translate into French.");
  EXPECT_EQ(rewrite_instruction("custom", " \n").error(),
            "The mode's own rewrite instruction is empty.");
  EXPECT_FALSE(rewrite_instruction("Email", "").ok());
}

TEST(RewriteKey, StoredOwnerOnlyAndNeverEchoed) {
  testing::TempConfigRoot root;
  testing::FakeShell shell;
  auto app = std::make_shared<App>(shell, AppSettings{}, PlatformServices{});
  auto call = [&](const std::string& name, const Json& args) {
    std::promise<std::pair<bool, Json>> answered;
    EXPECT_TRUE(dispatch_command(app, name, args, [&](bool ok, const Json& value) {
      answered.set_value({ok, value});
    }));
    return answered.get_future().get();
  };
  EXPECT_EQ(call("get_rewrite_key_state", Json::object()).second, (Json{{"hasKey", false}}));

  EXPECT_TRUE(call("set_rewrite_key", {{"key", "  sk-test-123\n"}}).first);
  EXPECT_EQ(call("get_rewrite_key_state", Json::object()).second, (Json{{"hasKey", true}}));
  EXPECT_EQ(load_rewrite_key().value(), "sk-test-123");
  struct stat info {};
  ASSERT_EQ(::stat((root.path() / "rewrite-key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A line break would add a header of the key's choosing to every request.
  const auto refused = call("set_rewrite_key", {{"key", "sk-new\r\nX-Other: 1"}});
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second,
            "invalid args `key` for command `set_rewrite_key`: a key holds only printable ASCII "
            "characters, without spaces or line breaks");
  EXPECT_EQ(load_rewrite_key().value(), "sk-test-123");

  EXPECT_TRUE(call("set_rewrite_key", {{"key", nullptr}}).first);
  EXPECT_EQ(call("get_rewrite_key_state", Json::object()).second, (Json{{"hasKey", false}}));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "rewrite-key"));
  EXPECT_TRUE(call("set_rewrite_key", {{"key", ""}}).first);
}

}  // namespace
}  // namespace hq
