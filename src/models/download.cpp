#include "models/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "models/catalogue.h"
#include "models/sha1.h"
#include "store/paths.h"
#include "whisper/model_check.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

// The standard reason phrases; HTTP/2 responses carry none of their own.
std::string_view reason_phrase(long code) {
  switch (code) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(long code) {
  std::string text = std::to_string(code);
  if (const std::string_view phrase = reason_phrase(code); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A file size limit must fail the download (EFBIG from write), not kill the program.
    ::signal(SIGXFSZ, SIG_IGN);
  });
}

// One transfer: receives curl's callbacks, owns the temporary file and the chunk buffer.
class Transfer {
 public:
  Transfer(const DownloadProgress& progress, const CancelToken& cancel, std::string model,
           fs::path temp_path, std::size_t chunk_bytes, ExpectedFile expected)
      : progress_(progress), cancel_(cancel), model_(std::move(model)), temp_path_(std::move(temp_path)),
        chunk_bytes_(chunk_bytes == 0 ? 1 : chunk_bytes), expected_(std::move(expected)) {
    buffer_.reserve(chunk_bytes_);
  }
  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Status run(CURL* curl, const std::string& url, const TransferOptions& options);
  // Whether this transfer created (or truncated) the temporary file.
  bool created_file() const { return created_; }
  // The checks of a complete file: its size, its digest and (for a model) its header.
  Status verify();

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool header_line(std::string_view line);
  bool body_bytes(const char* data, size_t length);
  // Writes the gathered bytes and reports them as one chunk.
  bool write_chunk();
  bool open_temp_file();

  const DownloadProgress& progress_;
  const CancelToken& cancel_;
  const std::string model_;
  const fs::path temp_path_;
  const std::size_t chunk_bytes_;
  CURL* curl_ = nullptr;
  std::vector<char> buffer_;
  int fd_ = -1;
  bool created_ = false;
  bool has_location_ = false;
  bool accepted_ = false;             // the final response was a 2xx and the file is open
  std::optional<std::string> error_;  // our own failure, which takes precedence over curl's
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  const ExpectedFile expected_;
  Sha1 sha1_;
};

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + kMiB / 2) / kMiB) + " MB";
}

Error rejected(const std::string& why) { return Error{"Downloaded file rejected: " + why}; }

// Within 10 % of the expected size (any size when none is expected).
bool plausible_size(std::uint64_t bytes, const ExpectedFile& expected) {
  if (expected.approx_bytes == 0) return true;
  return bytes >= expected.approx_bytes - expected.approx_bytes / 10 &&
         bytes <= expected.approx_bytes + expected.approx_bytes / 10;
}

void report(const DownloadProgress& progress, std::uint32_t percent, std::uint64_t received,
            std::uint64_t total) {
  if (!progress) return;
  try {
    progress(percent, received, total);
  } catch (...) {
    // Nobody to tell is no reason to stop the download.
  }
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  const size_t length = size * count;
  return static_cast<Transfer*>(self)->header_line({data, length}) ? length : 0;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  const size_t length = size * count;
  return static_cast<Transfer*>(self)->body_bytes(data, length) ? length : 0;
}

// curl calls this at least once a second, also while nothing arrives.
int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer& transfer = *static_cast<Transfer*>(self);
  if (!transfer.cancel_.cancelled()) return 0;
  transfer.error_ = "Download cancelled.";
  return 1;
}

// Responses are judged at the blank line that ends their headers. Redirects that curl follows
// and interim 1xx answers pass by; the first other response decides.
bool Transfer::header_line(std::string_view line) {
  if (accepted_ || error_) return true;
  if (line.rfind("HTTP/", 0) == 0) {
    has_location_ = false;
    return true;
  }
  if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    has_location_ = true;
    return true;
  }
  if (line != "\r\n" && line != "\n") return true;
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return true;
  // curl goes on to the new address; if it does not, the end of the transfer reports the status.
  if (code >= 300 && code < 400 && code != 304 && has_location_) return true;
  if (code >= 300) {
    error_ = "Download failed with status: " + status_text(code);
    return false;
  }
  curl_off_t declared = -1;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  total_ = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
  // A length that cannot be the model (an HTML page, a huge file) is refused before any byte.
  if (declared >= 0 && !plausible_size(static_cast<std::uint64_t>(declared), expected_)) {
    error_ = rejected("the server announced " + std::to_string(declared) + " bytes, but model '" +
                      model_ + "' has about " + megabytes(expected_.approx_bytes))
                 .message;
    return false;
  }
  if (!open_temp_file()) return false;
  accepted_ = true;
  return true;
}

bool Transfer::open_temp_file() {
  fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = "Failed to create file: " + system_error_text(errno);
    return false;
  }
  make_owner_only(fd_);  // a partial file left by an older version
  created_ = true;
  return true;
}

bool Transfer::body_bytes(const char* data, size_t length) {
  // Bodies of redirects being followed are not ours.
  if (!accepted_) return true;
  while (length > 0) {
    const size_t room = chunk_bytes_ - buffer_.size();
    const size_t take = length < room ? length : room;
    buffer_.insert(buffer_.end(), data, data + take);
    data += take;
    length -= take;
    if (buffer_.size() == chunk_bytes_ && !write_chunk()) return false;
  }
  return true;
}

bool Transfer::write_chunk() {
  // Not a model from its first bytes on: no need to wait for the rest of a 300 MB mistake.
  if (expected_.whisper_model && written_ == 0 && buffer_.size() >= 4) {
    std::uint32_t magic = 0;
    std::memcpy(&magic, buffer_.data(), sizeof magic);
    if (magic != 0x67676d6cu) {
      error_ = rejected("it is not a whisper model file").message;
      return false;
    }
  }
  if (expected_.approx_bytes > 0 &&
      written_ + buffer_.size() > expected_.approx_bytes + expected_.approx_bytes / 10) {
    error_ = rejected("it is larger than model '" + model_ + "' (about " +
                      megabytes(expected_.approx_bytes) + ")")
                 .message;
    return false;
  }
  sha1_.update(buffer_.data(), buffer_.size());
  const char* data = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "Write error: " +
               (n < 0 ? system_error_text(errno) : std::string("failed to write whole buffer"));
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
  if (total_ > 0) {
    const double percent =
        static_cast<double>(written_) / static_cast<double>(total_) * 100.0;
    report(progress_, static_cast<std::uint32_t>(percent), written_, total_);
  }
  return true;
}

Status Transfer::run(CURL* curl, const std::string& url, const TransferOptions& options) {
  curl_ = curl;
  char curl_error[CURL_ERROR_SIZE] = {};
  const bool secure = url.rfind("https://", 0) == 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The public repository answers with a redirect to its storage host; a redirect must not take
  // an HTTPS download to plain HTTP.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.min_bytes_per_sec);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

  const CURLcode code = curl_easy_perform(curl);
  if (error_) return Error{*error_};

  const std::string curl_text = curl_error[0] ? curl_error : curl_easy_strerror(code);
  if (!accepted_) {
    if (code != CURLE_OK) return Error{"Download request failed: " + curl_text};
    // A redirect that curl chose not to follow.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return Error{"Download failed with status: " + status_text(status)};
  }
  if (code != CURLE_OK) {
    return Error{"Download error: " + curl_text};
  }
  if (!buffer_.empty() && !write_chunk()) return Error{*error_};
  // The rename below only makes the file durable under its final name if the data is on disk.
  if (::fsync(fd_) != 0) return Error{"Flush error: " + system_error_text(errno)};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Error{"Flush error: " + system_error_text(errno)};
  return {};
}

Status Transfer::verify() {
  if (total_ > 0 && written_ != total_)
    return rejected("the server announced " + std::to_string(total_) + " bytes but sent " +
                    std::to_string(written_));
  if (!plausible_size(written_, expected_))
    return rejected(std::to_string(written_) + " bytes, but model '" + model_ + "' has about " +
                    megabytes(expected_.approx_bytes));
  if (!expected_.sha1.empty()) {
    const std::string digest = sha1_.hex_digest();
    if (digest != expected_.sha1) {
      // The digests help whoever looks after a mirror; the user is told what happened.
      log_line("app", "Download of model '" + model_ + "': SHA-1 " + digest +
                          " is not the published " + expected_.sha1);
      return rejected("it is not the published file of model '" + model_ +
                      "' (its checksum differs), so it was not kept. Try again; if it keeps "
                      "happening, the server sends another file.");
    }
  }
  if (expected_.whisper_model) {
    if (auto checked = check_model_file(temp_path_.string()); !checked)
      return rejected("it is not a valid whisper model: " + checked.error());
  }
  return {};
}

}  // namespace

Status fetch_model(const fs::path& dir, const std::string& model_name,
                   const DownloadProgress& progress, const CancelToken& cancel,
                   const TransferOptions& options) {
  const std::optional<std::string> url = model_url(model_name);
  if (!url) return Error{"Unknown model: " + model_name};

  const fs::path final_path = dir / model_file_name(model_name);
  std::error_code ec;
  if (fs::exists(fs::status(final_path, ec))) return {};
  fs::path temp_path = final_path;
  temp_path += ".tmp";

  ensure_curl_initialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error{"Download request failed: could not start the HTTP client"};

  // A failed download leaves nothing behind: a partial file only takes up room (a full disk is
  // one way to fail), and the next attempt starts from the beginning anyway.
  Status sent;
  bool created = false;
  ExpectedFile expected;
  if (options.expected) {
    expected = *options.expected;
  } else if (const CatalogueEntry* entry = find_catalogue_entry(model_name)) {
    expected = {entry->approx_bytes, std::string(entry->sha1), true};
  }
  {
    Transfer transfer(progress, cancel, model_name, temp_path, options.chunk_bytes, expected);
    sent = transfer.run(curl.get(), *url, options);
    if (sent) sent = transfer.verify();
    created = transfer.created_file();
  }
  if (!sent) {
    if (created) ::unlink(temp_path.c_str());
    return sent;
  }

  fs::rename(temp_path, final_path, ec);
  if (ec) {
    ::unlink(temp_path.c_str());
    return Error{"Failed to finalize download: " + ec.message()};
  }
  std::uint64_t size = fs::file_size(final_path, ec);
  if (ec) size = 0;
  report(progress, 100, size, size);
  return {};
}

void remove_partial_downloads(const fs::path& dir) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool partial = name.starts_with("ggml-") && name.ends_with(".bin.tmp");
    if (partial && entry.is_regular_file(ec)) ::unlink(entry.path().c_str());
  }
}

}  // namespace hq
