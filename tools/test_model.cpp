#include "test_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <vector>

namespace hq::test_model {
namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kFtypeMostlyF16 = 1;
constexpr int32_t kFtypeMostlyQ5_0 = 8;
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
constexpr int32_t kTypeQ5_0 = 6;
constexpr size_t kQ5_0Block = 32;
constexpr int32_t kFftBins = 201;  // 1 + 400 / 2, fixed by the engine's STFT
constexpr int32_t kVocabEnglish = 51864;
constexpr int32_t kVocabMultilingual = 51865;
constexpr int32_t kVocabV3 = 51866;
constexpr int32_t kFirstSpecialEnglish = 50256;  // end-of-text; ordinary tokens stay below it
constexpr int32_t kNoTimestampsEnglish = 50362;  // the last token of every run's prompt here
constexpr int32_t kByteTokens = 256;

// Decoded logits must stand far above the ~51k others, or the log-probability threshold sends
// the engine into temperature fallback (sampling) and the text stops being repeatable.
constexpr float kTargetLogit = 50.0f;
// The position term must dominate the token term by a wide margin, or a token that occurs at
// several positions wins at the wrong one.
constexpr float kPositionOverToken = 16.0f;

uint16_t to_half(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
  uint32_t mantissa = bits & 0x7fffffu;
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);  // overflow: infinity
  if (exponent <= 0) {
    if (exponent < -10) return static_cast<uint16_t>(sign);  // underflow: signed zero
    mantissa |= 0x800000u;
    const int shift = 14 - exponent;
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into exponent
  return static_cast<uint16_t>(sign | half);
}

// ggml's Q5_0 block: a half-precision scale, then 32 five-bit values (low nibbles packed two to a
// byte, the fifth bits in one 32-bit word), each value (q - 16) * scale. The rounding is ggml's
// reference one, so the engine reads what it would read from whisper.cpp's own quantizer.
void append_q5_0_block(const float* x, std::vector<uint8_t>& out) {
  float amax = 0.0f, max = 0.0f;
  for (size_t j = 0; j < kQ5_0Block; ++j) {
    if (std::fabs(x[j]) > amax) {
      amax = std::fabs(x[j]);
      max = x[j];
    }
  }
  const float d = max / -16.0f;
  const float id = d != 0.0f ? 1.0f / d : 0.0f;
  const uint16_t half_d = to_half(d);
  uint32_t qh = 0;
  uint8_t qs[kQ5_0Block / 2];
  for (size_t j = 0; j < kQ5_0Block / 2; ++j) {
    const auto level = [&](float v) {
      return static_cast<uint8_t>(
          std::min(31, static_cast<int>(static_cast<int8_t>(v * id + 16.5f))));
    };
    const uint8_t low = level(x[j]);
    const uint8_t high = level(x[j + kQ5_0Block / 2]);
    qs[j] = static_cast<uint8_t>((low & 0x0f) | ((high & 0x0f) << 4));
    qh |= uint32_t((low & 0x10u) >> 4) << j;
    qh |= uint32_t((high & 0x10u) >> 4) << (j + kQ5_0Block / 2);
  }
  const auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&half_d, sizeof half_d);
  put(&qh, sizeof qh);
  put(qs, sizeof qs);
}

struct Tensor {
  std::string name;
  std::vector<int32_t> shape;  // ggml order: shape[0] is the innermost dimension
  int32_t type = kTypeF32;

  size_t elements() const {
    size_t n = 1;
    for (int32_t d : shape) n *= static_cast<size_t>(d);
    return n;
  }
};

enum class Role {
  weight,
  bias,
  norm_weight,
  token_embedding,
  text_positions,
  first_decoder_mlp_in,   // weights, rigged for a chain
  first_decoder_mlp_out,  // weights, rigged for a chain
  other
};

bool is_weight(Role role) {
  return role == Role::weight || role == Role::first_decoder_mlp_in ||
         role == Role::first_decoder_mlp_out;
}

struct Layout {
  std::vector<Tensor> tensors;
  std::vector<Role> roles;

  void add(std::string name, std::vector<int32_t> shape, int32_t type, Role role) {
    tensors.push_back({std::move(name), std::move(shape), type});
    roles.push_back(role);
  }
};

// Every tensor the loader expects, with the shapes and types it checks.
Layout model_layout(const Dims& d, int32_t n_vocab) {
  Layout l;
  const int32_t s = d.n_state;
  const auto block = [](const char* prefix, int i, const char* rest) {
    return std::string(prefix) + std::to_string(i) + rest;
  };
  l.add("encoder.positional_embedding", {s, d.n_audio_ctx}, kTypeF32, Role::other);
  l.add("encoder.conv1.weight", {3, d.n_mels, s}, kTypeF16, Role::weight);
  l.add("encoder.conv1.bias", {1, s}, kTypeF32, Role::bias);
  l.add("encoder.conv2.weight", {3, s, s}, kTypeF16, Role::weight);
  l.add("encoder.conv2.bias", {1, s}, kTypeF32, Role::bias);
  l.add("encoder.ln_post.weight", {s}, kTypeF32, Role::norm_weight);
  l.add("encoder.ln_post.bias", {s}, kTypeF32, Role::bias);
  for (int i = 0; i < d.n_audio_layer; ++i) {
    const char* p = "encoder.blocks.";
    l.add(block(p, i, ".mlp_ln.weight"), {s}, kTypeF32, Role::norm_weight);
    l.add(block(p, i, ".mlp_ln.bias"), {s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".mlp.0.weight"), {s, 4 * s}, kTypeF16, Role::weight);
    l.add(block(p, i, ".mlp.0.bias"), {4 * s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".mlp.2.weight"), {4 * s, s}, kTypeF16, Role::weight);
    l.add(block(p, i, ".mlp.2.bias"), {s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".attn_ln.weight"), {s}, kTypeF32, Role::norm_weight);
    l.add(block(p, i, ".attn_ln.bias"), {s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".attn.query.weight"), {s, s}, kTypeF16, Role::weight);
    l.add(block(p, i, ".attn.query.bias"), {s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".attn.key.weight"), {s, s}, kTypeF16, Role::weight);
    l.add(block(p, i, ".attn.value.weight"), {s, s}, kTypeF16, Role::weight);
    l.add(block(p, i, ".attn.value.bias"), {s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".attn.out.weight"), {s, s}, kTypeF16, Role::weight);
    l.add(block(p, i, ".attn.out.bias"), {s}, kTypeF32, Role::bias);
  }
  l.add("decoder.positional_embedding", {s, d.n_text_ctx}, kTypeF32, Role::text_positions);
  l.add("decoder.token_embedding.weight", {s, n_vocab}, kTypeF16, Role::token_embedding);
  l.add("decoder.ln.weight", {s}, kTypeF32, Role::norm_weight);
  l.add("decoder.ln.bias", {s}, kTypeF32, Role::bias);
  for (int i = 0; i < d.n_text_layer; ++i) {
    const char* p = "decoder.blocks.";
    for (const char* attn : {"attn", "cross_attn"}) {
      const std::string a = attn;
      l.add(block(p, i, ("." + a + "_ln.weight").c_str()), {s}, kTypeF32, Role::norm_weight);
      l.add(block(p, i, ("." + a + "_ln.bias").c_str()), {s}, kTypeF32, Role::bias);
      l.add(block(p, i, ("." + a + ".query.weight").c_str()), {s, s}, kTypeF16, Role::weight);
      l.add(block(p, i, ("." + a + ".query.bias").c_str()), {s}, kTypeF32, Role::bias);
      l.add(block(p, i, ("." + a + ".key.weight").c_str()), {s, s}, kTypeF16, Role::weight);
      l.add(block(p, i, ("." + a + ".value.weight").c_str()), {s, s}, kTypeF16, Role::weight);
      l.add(block(p, i, ("." + a + ".value.bias").c_str()), {s}, kTypeF32, Role::bias);
      l.add(block(p, i, ("." + a + ".out.weight").c_str()), {s, s}, kTypeF16, Role::weight);
      l.add(block(p, i, ("." + a + ".out.bias").c_str()), {s}, kTypeF32, Role::bias);
    }
    l.add(block(p, i, ".mlp_ln.weight"), {s}, kTypeF32, Role::norm_weight);
    l.add(block(p, i, ".mlp_ln.bias"), {s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".mlp.0.weight"), {s, 4 * s}, kTypeF16,
          i == 0 ? Role::first_decoder_mlp_in : Role::weight);
    l.add(block(p, i, ".mlp.0.bias"), {4 * s}, kTypeF32, Role::bias);
    l.add(block(p, i, ".mlp.2.weight"), {4 * s, s}, kTypeF16,
          i == 0 ? Role::first_decoder_mlp_out : Role::weight);
    l.add(block(p, i, ".mlp.2.bias"), {s}, kTypeF32, Role::bias);
  }
  return l;
}

// Splits the text the way a byte-pair vocabulary tends to: each piece is a run of white space
// followed by a run of other bytes (" from", " model."), so the decoder needs few steps.
std::vector<std::string> split_pieces(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && space(text[j])) ++j;
    while (j < text.size() && !space(text[j])) ++j;
    pieces.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return pieces;
}

struct Vocabulary {
  std::vector<std::string> words;  // written to the file; the loader names the rest itself
  std::vector<int32_t> text_tokens;
};

// With `distinct_tokens` every piece gets a token of its own, even where the same word comes
// twice: a chain needs each token to have a single successor.
Vocabulary build_vocabulary(const std::string& text, bool distinct_tokens) {
  Vocabulary v;
  for (int b = 0; b < kByteTokens; ++b) v.words.emplace_back(1, static_cast<char>(b));
  std::map<std::string, int32_t> ids;
  for (const std::string& piece : split_pieces(text)) {
    if (distinct_tokens) {
      v.text_tokens.push_back(static_cast<int32_t>(v.words.size()));
      v.words.push_back(piece);
      continue;
    }
    if (piece.size() == 1) {
      v.text_tokens.push_back(static_cast<unsigned char>(piece[0]));
      continue;
    }
    auto [it, added] = ids.try_emplace(piece, static_cast<int32_t>(v.words.size()));
    if (added) v.words.push_back(piece);
    v.text_tokens.push_back(it->second);
  }
  return v;
}

int round_up(int value, int step) {
  return (value + step - 1) / step * step;
}

// Rigging: with the output projections of every decoder block at zero, each block passes its
// input through, so the decoder's output at position q is layer_norm(token_embedding[t] +
// positional[q]). Positional row q is a large multiple of the basis vector e_q, and the k-th
// wanted token's embedding row holds e_(prompt_len - 1 + k): the logits then pick exactly the
// k-th token at the k-th step, and end-of-text after the last.
float token_scale(const Dims& d) {
  return kTargetLogit / std::sqrt(static_cast<float>(d.n_state));
}

void rig_positions(std::vector<float>& positions, const Dims& d) {
  const int s = d.n_state;
  for (int q = 0; q < std::min(s, d.n_text_ctx); ++q)
    positions[size_t(q) * s + q] = token_scale(d) * kPositionOverToken;
}

void rig_tokens(std::vector<float>& token_embedding, const Dims& d,
                const std::vector<int32_t>& tokens, int32_t end_of_text, int prompt_len) {
  for (size_t k = 0; k <= tokens.size(); ++k) {
    const int32_t token = k < tokens.size() ? tokens[k] : end_of_text;
    const size_t dim = size_t(prompt_len) - 1 + k;
    token_embedding[size_t(token) * d.n_state + dim] += token_scale(d);
  }
}

// Chain rigging, for any prompt: the positional rows stay zero, the k-th token of the chain
// (the no-timestamps marker that ends every prompt, the text's tokens, end-of-text) has basis
// vector e_k as its embedding row, and the first decoder block's feed-forward layer maps e_k
// onto a much larger e_(k+1). The output at any position then points at the token that follows
// the one read there, and the decoded text starts after the marker whatever came before it.
constexpr float kSuccessorOverToken = 8.0f;

void rig_chain_tokens(std::vector<float>& token_embedding, const Dims& d,
                      const std::vector<int32_t>& chain) {
  for (size_t k = 0; k < chain.size(); ++k)
    token_embedding[size_t(chain[k]) * d.n_state + k] += token_scale(d);
}

// Layer-normed, a lone e_k becomes ~sqrt(n_state - 1) e_k, so hidden unit k fires for link k
// alone (the others see a small negative input, which GELU leaves near zero).
void rig_chain_mlp_in(std::vector<float>& weights, const Dims& d, size_t links) {
  for (size_t k = 0; k < links; ++k) weights[k * d.n_state + k] = 1.0f;
}

void rig_chain_mlp_out(std::vector<float>& weights, const Dims& d, size_t links) {
  const float gain = kSuccessorOverToken * token_scale(d) / std::sqrt(float(d.n_state - 1));
  const size_t hidden = 4 * size_t(d.n_state);
  for (size_t k = 0; k < links; ++k) weights[(k + 1) * hidden + k] = gain;
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(out_); }

  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const void* p, size_t n) {
    out_.write(static_cast<const char*>(p), std::streamsize(n));
  }

  void tensor(const Tensor& t, const std::vector<float>& values) {
    i32(static_cast<int32_t>(t.shape.size()));
    i32(static_cast<int32_t>(t.name.size()));
    i32(t.type);
    for (int32_t d : t.shape) i32(d);
    bytes(t.name.data(), t.name.size());
    if (t.type == kTypeF32) {
      bytes(values.data(), values.size() * sizeof(float));
      return;
    }
    if (t.type == kTypeQ5_0) {
      std::vector<uint8_t> blocks;
      blocks.reserve(values.size() / kQ5_0Block * 22);
      for (size_t at = 0; at < values.size(); at += kQ5_0Block)
        append_q5_0_block(values.data() + at, blocks);
      bytes(blocks.data(), blocks.size());
      return;
    }
    std::vector<uint16_t> halves(values.size());
    std::transform(values.begin(), values.end(), halves.begin(), to_half);
    bytes(halves.data(), halves.size() * sizeof(uint16_t));
  }

  bool finish() {
    out_.close();
    return !out_.fail();
  }

 private:
  std::ofstream out_;
};

}  // namespace

Dims tiny_dims() {
  Dims d;
  d.n_audio_ctx = 1500;
  d.n_state = 384;
  d.n_audio_head = 6;
  d.n_audio_layer = 4;
  d.n_text_ctx = 448;
  d.n_text_head = 6;
  d.n_text_layer = 4;
  d.n_mels = 80;
  return d;
}

std::optional<Dims> real_dims(std::string_view size_name) {
  struct Shape {
    std::string_view name;
    int32_t state, heads, audio_layers, text_layers, mels;
  };
  static constexpr Shape kShapes[] = {
      {"tiny", 384, 6, 4, 4, 80},          {"base", 512, 8, 6, 6, 80},
      {"small", 768, 12, 12, 12, 80},      {"medium", 1024, 16, 24, 24, 80},
      {"large-v3", 1280, 20, 32, 32, 128}, {"large-v3-turbo", 1280, 20, 32, 4, 128},
  };
  for (const Shape& shape : kShapes) {
    if (shape.name != size_name) continue;
    Dims d = tiny_dims();
    d.n_state = shape.state;
    d.n_audio_head = d.n_text_head = shape.heads;
    d.n_audio_layer = shape.audio_layers;
    d.n_text_layer = shape.text_layers;
    d.n_mels = shape.mels;
    d.v3_vocabulary = shape.mels == 128;
    return d;
  }
  return std::nullopt;
}

Status write_model(const ModelSpec& spec, const std::filesystem::path& path) {
  const bool v3 = spec.dims && spec.dims->v3_vocabulary;
  if (v3 && spec.english_only) return Error{"large-v3 has no English-only vocabulary"};
  const int32_t n_vocab = spec.english_only ? kVocabEnglish : (v3 ? kVocabV3 : kVocabMultilingual);
  // Tokens after the language tokens (no-timestamps among them) move with the language count.
  const int32_t language_shift = (spec.english_only ? 0 : 1) + (v3 ? 1 : 0);
  const int32_t end_of_text = kFirstSpecialEnglish + (spec.english_only ? 0 : 1);
  // The decoding prompt: [start] [no-timestamps] for English-only models, [start] [language]
  // [transcribe] [no-timestamps] for multilingual ones.
  const int prompt_len = (spec.english_only ? 2 : 4) + (spec.any_prompt ? 0 : spec.prompt_tokens);
  const bool chain = spec.weights == Weights::rigged && spec.any_prompt;

  Vocabulary vocab;
  if (spec.weights == Weights::rigged) {
    if (spec.text.empty() || spec.text == " ")
      return Error{"a rigged text must not be empty or a lone space (use an empty model)"};
    vocab = build_vocabulary(spec.text, spec.any_prompt);
    if (static_cast<int32_t>(vocab.words.size()) >= kFirstSpecialEnglish)
      return Error{"the rigged text has too many distinct words"};
  } else {
    vocab = build_vocabulary("", false);
  }
  const int n_tokens = static_cast<int>(vocab.text_tokens.size());
  // The chain: the marker that ends the prompt, the text, end-of-text.
  std::vector<int32_t> chain_tokens;
  if (chain) {
    chain_tokens.push_back(kNoTimestampsEnglish + language_shift);
    chain_tokens.insert(chain_tokens.end(), vocab.text_tokens.begin(), vocab.text_tokens.end());
    chain_tokens.push_back(end_of_text);
  }

  Dims dims;
  if (spec.dims) {
    dims = *spec.dims;
  } else if (spec.weights == Weights::rigged) {
    // Room for one basis vector per decoded position, and a text context whose half (the
    // engine's limit on tokens per segment) holds the text and end-of-text.
    dims.n_state = std::max(32, round_up(prompt_len + n_tokens + 1, 32));
    dims.n_text_ctx = std::max(64, round_up(2 * (n_tokens + 6) + prompt_len, 32));
  }
  if (dims.n_state % dims.n_audio_head != 0 || dims.n_state % dims.n_text_head != 0)
    return Error{"the state width must be a multiple of the head counts"};
  if (spec.q5_0 && dims.n_state % int32_t(kQ5_0Block) != 0)
    return Error{"quantized rows need a state width that is a multiple of 32"};
  if (spec.weights == Weights::rigged) {
    // Positions: one basis vector per decoded position. Chain: one per token of the chain.
    const int basis_vectors = chain ? n_tokens + 2 : prompt_len + n_tokens;
    if (basis_vectors > dims.n_state || prompt_len + n_tokens > dims.n_text_ctx ||
        n_tokens + 1 > dims.n_text_ctx / 2 - 4)
      return Error{"the rigged text is too long for these dimensions"};
  }

  // Written aside and renamed, so nobody (a running program resolving models) sees half a file.
  std::filesystem::path partial = path;
  partial += ".partial";
  Writer w(partial);
  if (!w.ok()) return Error{"cannot open " + partial.string() + " for writing"};

  w.u32(kGgmlMagic);
  for (int32_t v : {n_vocab, dims.n_audio_ctx, dims.n_state, dims.n_audio_head, dims.n_audio_layer,
                    dims.n_text_ctx, dims.n_state, dims.n_text_head, dims.n_text_layer, dims.n_mels,
                    spec.q5_0 ? kFtypeMostlyQ5_0 : kFtypeMostlyF16})
    w.i32(v);

  // Mel filters: the values only shape the spectrogram, which no generated model cares about.
  w.i32(dims.n_mels);
  w.i32(kFftBins);
  const std::vector<float> filters(size_t(dims.n_mels) * kFftBins, 0.0f);
  w.bytes(filters.data(), filters.size() * sizeof(float));

  w.i32(static_cast<int32_t>(vocab.words.size()));
  for (const std::string& word : vocab.words) {
    w.u32(static_cast<uint32_t>(word.size()));
    w.bytes(word.data(), word.size());
  }

  if (spec.weights != Weights::empty) {
    Layout layout = model_layout(dims, n_vocab);
    // Quantized like whisper.cpp's quantizer does: the half-precision matrices, not the
    // convolutions (three-dimensional) nor what is kept in single precision.
    if (spec.q5_0) {
      for (Tensor& t : layout.tensors)
        if (t.type == kTypeF16 && t.shape.size() == 2) t.type = kTypeQ5_0;
    }
    std::mt19937 rng(spec.seed);
    // Uniform in [-scale, scale) from the raw generator, so files are identical everywhere.
    const auto uniform = [&rng](float scale) {
      return (static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f) * scale;
    };
    for (size_t i = 0; i < layout.tensors.size(); ++i) {
      const Tensor& t = layout.tensors[i];
      const Role role = layout.roles[i];
      std::vector<float> values(t.elements(), role == Role::norm_weight ? 1.0f : 0.0f);
      if (spec.weights == Weights::random && role != Role::norm_weight) {
        const float scale = role == Role::bias ? 0.01f : is_weight(role) ? 0.05f : 0.1f;
        for (float& v : values) v = uniform(scale);
      }
      if (chain) {
        const size_t links = chain_tokens.size() - 1;
        if (role == Role::token_embedding) rig_chain_tokens(values, dims, chain_tokens);
        if (role == Role::first_decoder_mlp_in) rig_chain_mlp_in(values, dims, links);
        if (role == Role::first_decoder_mlp_out) rig_chain_mlp_out(values, dims, links);
      } else if (spec.weights == Weights::rigged) {
        if (role == Role::token_embedding)
          rig_tokens(values, dims, vocab.text_tokens, end_of_text, prompt_len);
        if (role == Role::text_positions) rig_positions(values, dims);
      }
      w.tensor(t, values);
    }
  }
  std::error_code error;
  if (!w.finish()) {
    std::filesystem::remove(partial, error);
    return Error{"cannot write " + partial.string()};
  }
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return Error{"cannot rename to " + path.string() + ": " + error.message()};
  }
  return {};
}

}  // namespace hq::test_model
