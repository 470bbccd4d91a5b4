#pragma once
// What a chat-completions server answers, read: a whole JSON answer, an error body, or a stream
// of server-sent events ("data: {...}" lines ending with "data: [DONE]"), fed as it arrives.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hq {

// The longest rewritten text taken, like the replacements' limit: a model that runs away cannot
// fill the memory or type for hours.
inline constexpr std::size_t kMaxRewrittenBytes = 64 * 1024;

// The answer's text with the white space around it taken away (models like to start with a line
// break); an answer that holds only white space is an error.
Result<std::string> finished_answer(std::string text);

// choices[0].message.content of a whole JSON answer.
Result<std::string> chat_answer_text(std::string_view body,
                                     std::size_t max_bytes = kMaxRewrittenBytes);

// The message of an error body ({"error": {"message": ...}}, {"error": "..."}, {"message": ...},
// {"detail": ...}, or short plain text), on one line and at most 200 bytes; empty when it has
// none.
std::string server_error_message(std::string_view body);

// A stream of server-sent events, read as its bytes arrive: each event's data is a JSON chunk
// whose choices[0].delta.content adds to the text, until "[DONE]".
class ChatStream {
 public:
  explicit ChatStream(std::size_t max_bytes = kMaxRewrittenBytes) : max_bytes_(max_bytes) {}

  // An error once the stream is malformed, carries an error of the server, or grows too long;
  // nothing more is read after it.
  Status feed(std::string_view bytes);
  // At the end of the transfer: the whole text, or why the stream did not end properly.
  Result<std::string> finish();

 private:
  Status line(std::string_view line);
  Status dispatch();

  std::size_t max_bytes_;
  std::string pending_;  // the bytes of a line not yet ended
  std::string data_;     // the data lines of the event being read
  bool has_data_ = false;
  std::string text_;
  bool done_ = false;      // "[DONE]" read
  bool finished_ = false;  // a chunk with a finish_reason read
};

}  // namespace hq
