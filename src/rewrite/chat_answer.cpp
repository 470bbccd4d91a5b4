/*
 * Turns a chat server's reply, whole or streamed, into the rewritten text or an error to show the
 * user. A whole body is parsed once and its text read from the first choice. A stream goes through
 * feed, which cuts bytes into lines; line gathers an event's data, and a blank line makes dispatch
 * add that event's piece to text_. finish comes after the last feed and gives out the text. Both
 * paths share the check for a reported error, the size limit and the final trimming.
 */
#include "rewrite/chat_answer.h"

#include "base/json.h"
#include "base/utf8.h"

namespace hq {
namespace {

constexpr std::string_view kSpace = " \t\r\n";
// An event's data line longer than this is no chunk of a text limited to kMaxRewrittenBytes.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Runs of spaces and control characters become one space and those at either end vanish, so
// "a\r\n\tb " gives "a b". The ellipsis comes on top of the 200 bytes.
std::string one_short_line(std::string_view text) {
  constexpr std::size_t kMaxMessageBytes = 200;
  std::string line;
  bool space = false;
  for (char c : utf8_lossy(text)) {
    // The cast matters where char is signed: bytes of a multi-byte character would be negative and
    // count as blank.
    const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
    if (blank) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  if (line.size() <= kMaxMessageBytes) return line;
  return std::string(utf8_prefix(line, kMaxMessageBytes)) + "…";
}

// Follows nested objects down to the first text that is not empty: {"error":{"message":"x"}} gives
// "x". Other types, arrays included, give an empty text.
std::string message_of(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object())
    for (const char* key : {"message", "detail", "error"})
      if (auto it = error.find(key); it != error.end()) {
        std::string inner = message_of(*it);
        if (!inner.empty()) return inner;
      }
  return {};
}

Error too_long(std::size_t max_bytes) {
  return Error{"The rewritten text is longer than " + std::to_string(max_bytes / 1024) +
               " KB, more than a dictation ever needs."};
}

// choices[0].<field>.content, where it is a string; none when it is absent or null.
Result<std::optional<std::string>> choice_content(const Json& answer, const char* field) {
  // Absence is a success without a value, since a stream's piece may carry no text; only a wrong
  // type is an error. Its text is a fragment that callers put after their own "is malformed: ".
  const auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty() ||
      !choices->front().is_object())
    return std::optional<std::string>{};
  const auto part = choices->front().find(field);
  if (part == choices->front().end() || part->is_null()) return std::optional<std::string>{};
  if (!part->is_object()) return Error{"its \"" + std::string(field) + "\" is not an object"};
  const auto content = part->find("content");
  if (content == part->end() || content->is_null()) return std::optional<std::string>{};
  if (!content->is_string()) return Error{"its content is not a text"};
  return std::optional<std::string>{content->get<std::string>()};
}

// The error an answer or a piece of a stream carries in place of text, if it does.
std::optional<Error> reported_error(const Json& object) {
  const auto error = object.find("error");
  if (error == object.end() || error->is_null()) return std::nullopt;
  const std::string message = one_short_line(message_of(*error));
  return Error{"The rewrite server reported an error" +
               (message.empty() ? std::string(".") : ": " + message)};
}

}  // namespace

Result<std::string> finished_answer(std::string text) {
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string::npos) return Error{"The rewrite server answered with an empty text."};
  // The end goes first, while start still indexes the text; start being found means a last
  // character exists too.
  text.erase(text.find_last_not_of(kSpace) + 1);
  text.erase(0, start);
  return utf8_lossy(text);
}

Result<std::string> chat_answer_text(std::string_view body, std::size_t max_bytes) {
  // With exceptions turned off, a body that does not parse comes back as a discarded value.
  const Json answer = Json::parse(body.begin(), body.end(), nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    return Error{"The rewrite server's answer is not valid JSON."};
  if (std::optional<Error> reported = reported_error(answer)) return *reported;
  auto content = choice_content(answer, "message");
  if (!content) return Error{"The rewrite server's answer is malformed: " + content.error() + "."};
  if (!content.value())
    return Error{"The rewrite server's answer holds no text (no choices[0].message.content)."};
  // Measured before trimming, so surrounding blanks count towards the limit.
  if (content.value()->size() > max_bytes) return too_long(max_bytes);
  return finished_answer(std::move(*content.value()));
}

std::string server_error_message(std::string_view body) {
  const Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  // JSON without a known message gives an empty text, not the raw JSON.
  if (!parsed.is_discarded()) return one_short_line(message_of(parsed));
  // An HTML error page says nothing useful in a status line.
  const std::size_t start = body.find_first_not_of(kSpace);
  if (start == std::string_view::npos || body[start] == '<') return {};
  return one_short_line(body);
}

// Blocks may end anywhere, even inside a character: the unfinished line waits in pending_ for the
// next call. Whatever follows the end marker is ignored.
Status ChatStream::feed(std::string_view bytes) {
  if (done_) return {};
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      if (pending_.size() + bytes.size() > kMaxLineBytes)
        return Error{"The rewrite server's stream is malformed: a line of it is longer than " +
                     std::to_string(kMaxLineBytes / 1024) + " KB."};
      pending_.append(bytes);
      return {};
    }
    pending_.append(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    std::string_view current = pending_;
    if (current.ends_with('\r')) current.remove_suffix(1);
    Status read = line(current);
    // Only now, because current is a view into pending_.
    pending_.clear();
    if (!read) return read;
    if (done_) return {};
  }
  return {};
}

Status ChatStream::line(std::string_view line) {
  if (line.empty()) return dispatch();
  if (line.front() == ':') return {};  // a comment, which servers send to keep the line open
  const std::size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field != "data") return {};  // event, id, retry
  // Several data lines of one event are joined by line breaks. The flag, not data_ being empty,
  // decides, since an empty data line counts as well.
  if (has_data_) data_ += '\n';
  data_.append(value);
  has_data_ = true;
  return {};
}

Status ChatStream::dispatch() {
  if (!has_data_) return {};
  // Gathered data is reset before parsing, so no early return leaves it to leak into the next
  // event.
  const std::string data = std::move(data_);
  data_.clear();
  has_data_ = false;
  if (data == "[DONE]") {
    done_ = true;
    return {};
  }
  const Json chunk = Json::parse(data, nullptr, false);
  if (chunk.is_discarded() || !chunk.is_object())
    return Error{"The rewrite server's stream is malformed: a piece of it is not JSON."};
  if (std::optional<Error> reported = reported_error(chunk)) return *reported;
  auto content = choice_content(chunk, "delta");
  if (!content) return Error{"The rewrite server's stream is malformed: " + content.error() + "."};
  if (content.value()) {
    // Checked before appending, so text_ never grows past max_bytes_.
    if (text_.size() + content.value()->size() > max_bytes_) return too_long(max_bytes_);
    text_ += *content.value();
  }
  if (auto choices = chunk.find("choices"); choices != chunk.end() && choices->is_array() &&
                                            !choices->empty() && choices->front().is_object()) {
    auto reason = choices->front().find("finish_reason");
    // Pieces before the last usually carry null here. Reading goes on regardless; finish uses the
    // flag when no "[DONE]" came.
    if (reason != choices->front().end() && reason->is_string()) finished_ = true;
  }
  return {};
}

// Meant to be called once, as it moves text_ out.
Result<std::string> ChatStream::finish() {
  if (!done_) {
    // An event not followed by its blank line still counts.
    if (!pending_.empty()) {
      if (Status read = line(pending_); !read) return Error{read.error()};
      pending_.clear();
    }
    if (Status read = dispatch(); !read) return Error{read.error()};
  }
  // Either sign of completion is enough; without one the partial text is withheld, so a cut-off
  // answer is not taken for a whole one.
  if (!done_ && !finished_)
    return Error{"The rewrite server closed the connection before its answer was complete."};
  return finished_answer(std::move(text_));
}

}  // namespace hq
