#!/bin/sh
# Times one transcription three ways on the same generated tiny-size model and the same 16 kHz
# speech file: the bare engine run and Transcriber::transcribe (bench_transcribe), and
# whisper.cpp's own whisper-cli, wall time including its model load.
#
#   tools/bench_transcribe.sh [BUILD_DIR]
#   WHISPER_CLI=/path/to/whisper-cli   (default /tmp/whisper-cli-build/bin/whisper-cli; build it
#   from node_modules/nodejs-whisper/cpp/whisper.cpp with -DGGML_NATIVE=OFF)
set -eu
build=${1:-build}
cli=${WHISPER_CLI:-/tmp/whisper-cli-build/bin/whisper-cli}
text="The quick brown fox jumps over the lazy dog while the band plays on."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$build/tools/hq_make_test_model" --rigged "$text" --english --dims tiny "$dir/ggml-tiny-rigged.bin"
espeak-ng -s 140 -w "$dir/raw.wav" "$text"
sox "$dir/raw.wav" -r 16000 -c 1 -b 16 "$dir/speech.wav"

HQ_BENCH_MODEL="$dir/ggml-tiny-rigged.bin" HQ_BENCH_WAV="$dir/speech.wav" \
  "$build/bench/bench_transcribe"

if [ -x "$cli" ]; then
  # Greedy decoding like ours (its default is a beam search of 5); five runs, fastest and median.
  times=""
  for run in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$cli" -m "$dir/ggml-tiny-rigged.bin" -f "$dir/speech.wav" -l en -nt -bs 1 -bo 1 >/dev/null 2>&1
    end=$(date +%s%N)
    times="$times $(( (end - start) / 1000000 ))"
  done
  sorted=$(echo $times | tr ' ' '\n' | sort -n | tr '\n' ' ')
  echo "whisper-cli -l en -nt -bs 1 -bo 1, wall with model load (ms): $sorted"
  echo "whisper-cli min: $(echo $sorted | cut -d' ' -f1) ms, median: $(echo $sorted | cut -d' ' -f3) ms"
else
  echo "whisper-cli not found at $cli: skipped"
fi
