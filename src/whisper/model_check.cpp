#include "whisper/model_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include "ggml.h"

namespace hq {
namespace {

// Bounds of the real models, tiny to large-v3, with room below for smaller generated ones.
constexpr int32_t kMaxVocab = 51866;
constexpr int32_t kMaxAudioCtx = 1500;
constexpr int32_t kMaxTextCtx = 448;
constexpr int32_t kMaxState = 1280;
constexpr int32_t kMaxHeads = 20;
constexpr int32_t kMaxLayers = 32;
constexpr int32_t kFftBins = 201;
constexpr uint32_t kMaxTokenBytes = 1024;
constexpr int32_t kMaxTensorName = 256;
constexpr uint32_t kMaxTensors = 4096;

// Sequential reads through one buffer: the vocabulary alone is 50 000 tiny reads.
class FileReader {
 public:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t offset() const { return offset_; }
  uint64_t left() const { return size_ - offset_; }

  bool read(void* out, size_t n) {
    if (n > left()) return false;
    auto* dst = static_cast<char*>(out);
    while (n > 0) {
      if (pos_ == buffer_.size() && !refill()) return false;
      const size_t take = std::min(n, buffer_.size() - pos_);
      std::memcpy(dst, buffer_.data() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
      offset_ += take;
    }
    return true;
  }
  template <class T>
  bool value(T& out) {
    return read(&out, sizeof out);
  }
  bool skip(uint64_t n) {
    if (n > left()) return false;
    const uint64_t in_buffer = buffer_.size() - pos_;
    if (n <= in_buffer) {
      pos_ += n;
    } else {
      buffer_.clear();
      pos_ = 0;
      file_pos_ = offset_ + n;
    }
    offset_ += n;
    return true;
  }

 private:
  bool refill() {
    buffer_.resize(256 * 1024);
    file_pos_ = offset_;
    ssize_t n;
    do {
      n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(file_pos_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      buffer_.clear();
      pos_ = 0;
      return false;
    }
    buffer_.resize(static_cast<size_t>(n));
    pos_ = 0;
    file_pos_ += static_cast<uint64_t>(n);
    return true;
  }

  int fd_;
  uint64_t size_;
  uint64_t offset_ = 0;    // logical position
  uint64_t file_pos_ = 0;  // file offset just after the buffer
  std::vector<char> buffer_;
  size_t pos_ = 0;
};

Error invalid(const std::string& why) {
  return Error{why};
}

bool within(int32_t v, int32_t low, int32_t high) {
  return v >= low && v <= high;
}

// The weight types whisper.cpp's own tools write: 16-bit floats and the quantized forms.
// 32-bit float weights load but abort in the encoder's convolution.
bool supported_ftype(int32_t ftype) {
  switch (ftype % GGML_QNT_VERSION_FACTOR) {
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
      return true;
    default:
      return false;
  }
}

Result<ModelHeader> check_open_file(FileReader& in) {
  uint32_t magic = 0;
  if (!in.value(magic)) return invalid("the file is too short");
  if (magic != GGML_FILE_MAGIC) return invalid("it does not start with the ggml magic number");

  ModelHeader h;
  for (int32_t* field :
       {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
        &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype})
    if (!in.value(*field)) return invalid("the header is cut short");

  if (!within(h.n_vocab, 1, kMaxVocab)) return invalid("vocabulary size out of range");
  if (!within(h.n_audio_ctx, 1, kMaxAudioCtx)) return invalid("audio context out of range");
  if (!within(h.n_text_ctx, 1, kMaxTextCtx)) return invalid("text context out of range");
  if (!within(h.n_audio_state, 1, kMaxState) || h.n_text_state != h.n_audio_state)
    return invalid("state size out of range");
  if (!within(h.n_audio_head, 1, kMaxHeads) || !within(h.n_text_head, 1, kMaxHeads) ||
      h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0)
    return invalid("head count out of range");
  if (!within(h.n_audio_layer, 1, kMaxLayers) || !within(h.n_text_layer, 1, kMaxLayers))
    return invalid("layer count out of range");
  if (h.n_mels != 80 && h.n_mels != 128) return invalid("mel band count out of range");
  if (h.ftype < 0 || !supported_ftype(h.ftype)) return invalid("unsupported weight type");

  int32_t filter_mels = 0, filter_bins = 0;
  if (!in.value(filter_mels) || !in.value(filter_bins))
    return invalid("the mel filters are cut short");
  if (filter_mels != h.n_mels || filter_bins != kFftBins)
    return invalid("mel filters of the wrong shape");
  if (!in.skip(uint64_t(filter_mels) * uint64_t(filter_bins) * sizeof(float)))
    return invalid("the mel filters are cut short");

  int32_t words = 0;
  if (!in.value(words) || !within(words, 0, h.n_vocab))
    return invalid("vocabulary of the wrong size");
  for (int32_t i = 0; i < words; ++i) {
    uint32_t length = 0;
    if (!in.value(length) || length > kMaxTokenBytes || !in.skip(length))
      return invalid("the vocabulary is cut short or damaged");
  }

  // Tensors until the end of the file, which must come exactly after the last one's data.
  while (in.left() > 0) {
    int32_t n_dims = 0, name_length = 0, type = 0;
    if (!in.value(n_dims) || !in.value(name_length) || !in.value(type))
      return invalid("a tensor header is cut short");
    if (!within(n_dims, 1, 4)) return invalid("a tensor has an impossible number of dimensions");
    if (!within(name_length, 1, kMaxTensorName))
      return invalid("a tensor name of impossible length");
    if (type < 0 || type >= GGML_TYPE_COUNT || ggml_type_size(ggml_type(type)) == 0 ||
        ggml_blck_size(ggml_type(type)) <= 0)
      return invalid("a tensor of unknown type");
    uint64_t elements = 1;
    int32_t first = 0;
    for (int32_t d = 0; d < n_dims; ++d) {
      int32_t extent = 0;
      if (!in.value(extent)) return invalid("a tensor header is cut short");
      if (extent < 1) return invalid("a tensor of impossible shape");
      if (d == 0) first = extent;
      elements *= uint64_t(extent);
      if (elements > uint64_t(INT32_MAX)) return invalid("a tensor of impossible size");
    }
    const uint64_t block = uint64_t(ggml_blck_size(ggml_type(type)));
    if (uint64_t(first) % block != 0) return invalid("a tensor of impossible shape");
    if (!in.skip(uint64_t(name_length))) return invalid("a tensor header is cut short");
    const uint64_t bytes = elements / block * ggml_type_size(ggml_type(type));
    if (!in.skip(bytes)) return invalid("the file is shorter than its tensors");
    if (++h.tensor_count > kMaxTensors) return invalid("too many tensors");
  }
  return h;
}

}  // namespace

Result<ModelHeader> check_model_file(const std::string& path) {
  // O_NONBLOCK: a FIFO must not block the program in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error{std::generic_category().message(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error{"not a regular file"};
  }
  FileReader in(fd, static_cast<uint64_t>(info.st_size));
  Result<ModelHeader> checked = check_open_file(in);
  ::close(fd);
  return checked;
}

}  // namespace hq
