#include "rewrite/chat_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "rewrite/chat_answer.h"

namespace hq {
namespace {

// A whole JSON answer holding kMaxRewrittenBytes of text, escaped at worst six bytes for one.
constexpr std::size_t kMaxAnswerBodyBytes = 8 * kMaxRewrittenBytes;
// What is read of an error's body: its message is all that is shown.
constexpr std::size_t kMaxErrorBodyBytes = 16 * 1024;
// How often a running request looks at the cancel flag.
constexpr int kCancelPollMs = 50;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// A key the server echoes in its error message is not shown.
std::string without_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), "…");
  return text;
}

// `part` is in lower case.
bool contains_ascii_nocase(std::string_view text, std::string_view part) {
  return ascii_lowercase(text).find(part) != std::string::npos;
}

std::string request_body(const ChatRequest& request) {
  Json body;
  if (!request.model.empty()) body["model"] = request.model;
  body["messages"] = Json::array({{{"role", "system"}, {"content", request.instruction}},
                                  {{"role", "user"}, {"content", request.text}}});
  body["stream"] = request.stream;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One exchange: receives curl's callbacks and reads the answer as it arrives.
class Exchange {
 public:
  explicit Exchange(const ChatRequest& request) : request_(request) {}

  Result<std::string> run(const std::atomic<bool>* cancel);

 private:
  enum class Reading { Undecided, ErrorBody, Whole, Stream };

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  bool body_bytes(std::string_view bytes);
  void decide_reading();
  Error http_error() const;
  Error transfer_error(CURLcode code, const char* curl_text) const;

  const ChatRequest& request_;
  CURL* curl_ = nullptr;
  Reading reading_ = Reading::Undecided;
  long status_ = 0;
  std::string reason_;  // of the last status line
  std::string body_;
  ChatStream stream_;
  std::optional<std::string> error_;  // ours, which takes precedence over curl's
};

size_t Exchange::on_header(char* data, size_t size, size_t count, void* self) {
  const std::string_view line(data, size * count);
  auto& exchange = *static_cast<Exchange*>(self);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": what follows the code; HTTP/2 has none.
    exchange.reason_.clear();
    const std::size_t code = line.find(' ');
    const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) {
      std::string_view text = line.substr(reason + 1);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
      exchange.reason_ = std::string(text.substr(0, 64));
    }
  }
  return size * count;
}

size_t Exchange::on_body(char* data, size_t size, size_t count, void* self) {
  const size_t length = size * count;
  return static_cast<Exchange*>(self)->body_bytes({data, length}) ? length : 0;
}

void Exchange::decide_reading() {
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
  if (status_ < 200 || status_ >= 300) {
    reading_ = Reading::ErrorBody;
    return;
  }
  const char* type = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
  const std::string_view content_type = type ? type : "";
  // A server that does not stream answers a streamed request whole, and says so.
  if (contains_ascii_nocase(content_type, "event-stream"))
    reading_ = Reading::Stream;
  else if (contains_ascii_nocase(content_type, "json"))
    reading_ = Reading::Whole;
  else
    reading_ = request_.stream ? Reading::Stream : Reading::Whole;
}

bool Exchange::body_bytes(std::string_view bytes) {
  if (reading_ == Reading::Undecided) decide_reading();
  switch (reading_) {
    case Reading::ErrorBody:
      // Enough for the message; the rest is not waited for.
      body_.append(bytes.substr(0, kMaxErrorBodyBytes - body_.size()));
      return body_.size() < kMaxErrorBodyBytes;
    case Reading::Whole:
      if (body_.size() + bytes.size() > kMaxAnswerBodyBytes) {
        error_ = "The rewrite server's answer is longer than " +
                 std::to_string(kMaxAnswerBodyBytes / 1024) +
                 " KB, more than a dictation ever "
                 "needs.";
        return false;
      }
      body_.append(bytes);
      return true;
    case Reading::Stream:
      if (Status fed = stream_.feed(bytes); !fed) {
        error_ = fed.error();
        return false;
      }
      return true;
    case Reading::Undecided:
      break;
  }
  return false;
}

Error Exchange::http_error() const {
  std::string status = std::to_string(status_);
  if (!reason_.empty()) status += " " + reason_;
  const std::string message = server_error_message(body_);
  return Error{"The rewrite server answered " + status +
               (message.empty() ? std::string(".") : ": " + message)};
}

Error Exchange::transfer_error(CURLcode code, const char* curl_text) const {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error{"The rewrite server did not answer within " +
                   duration_text(request_.time_limit) + "."};
    case CURLE_COULDNT_CONNECT:
      return Error{"Could not connect to the rewrite server at " + request_.endpoint.origin() +
                   ": is it running?"};
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error{"Could not find the rewrite server's host " + request_.endpoint.host + "."};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return Error{"The rewrite server closed the connection before its answer was complete."};
    default:
      return Error{std::string("The rewrite request failed: ") +
                   (curl_text[0] ? curl_text : curl_easy_strerror(code))};
  }
}

Result<std::string> Exchange::run(const std::atomic<bool>* cancel) {
  ensure_curl_initialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  if (!easy || !multi) return Error{"The rewrite request failed: could not start the HTTP client."};
  curl_ = easy.get();

  const std::string body = request_body(request_);
  struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
  } headers;
  headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
  headers.list = curl_slist_append(
      headers.list, request_.stream ? "Accept: text/event-stream" : "Accept: application/json");
  headers.list = curl_slist_append(headers.list, "Expect:");
  if (!request_.key.empty()) {
    const std::string authorization = "Authorization: Bearer " + request_.key;
    headers.list = curl_slist_append(headers.list, authorization.c_str());
  }

  char curl_error[CURL_ERROR_SIZE] = {};
  CURL* curl = easy.get();
  curl_easy_setopt(curl, CURLOPT_URL, request_.endpoint.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect could take the words (and the key) to an address the user never confirmed.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Nor does a proxy of the environment see what is meant for this computer.
  if (request_.endpoint.local) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

  if (cancel && cancel->load()) return Error{std::string(kRewriteCancelledMessage)};
  curl_multi_add_handle(multi.get(), curl);
  CURLcode code = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (cancel && cancel->load()) {
      curl_multi_remove_handle(multi.get(), curl);
      return Error{std::string(kRewriteCancelledMessage)};
    }
    curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), curl);

  if (error_) return Error{without_key(*error_, request_.key)};
  if (reading_ == Reading::Undecided && code == CURLE_OK) {
    // Headers and no body: a status is all there is to go by.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status_);
    reading_ = status_ >= 200 && status_ < 300 ? Reading::Whole : Reading::ErrorBody;
  }
  if (reading_ == Reading::ErrorBody) return Error{without_key(http_error().message, request_.key)};
  if (code != CURLE_OK)
    return Error{without_key(transfer_error(code, curl_error).message, request_.key)};
  auto text = reading_ == Reading::Stream ? stream_.finish() : chat_answer_text(body_);
  if (!text) return Error{without_key(text.error(), request_.key)};
  return text;
}

}  // namespace

Result<std::string> request_rewrite(const ChatRequest& request, const std::atomic<bool>* cancel) {
  Exchange exchange(request);
  return exchange.run(cancel);
}

}  // namespace hq
