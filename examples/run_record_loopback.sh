#!/usr/bin/env bash
# Installs the SDK (component recording_sdk) into a scratch prefix, builds
# examples/record_loopback against it, and records a loopback channel of
# tools/local_channel with the CMake build (individual mode) and the
# pkg-config build (mix mode); the files are checked with ffprobe.
#   run_record_loopback.sh BUILD_DIR EXAMPLE_DIR WORK_DIR CXX FLAGS LOCAL_CHANNEL
set -euo pipefail
build="$1" example="$2" work="$3" cxx="$4" flags="$5" local_channel="$6"

step() { echo "== $* ($SECONDS s)"; }
rm -rf "$work"
mkdir -p "$work/rec"
step "install the SDK into $work/prefix"
cmake --install "$build" --component recording_sdk --prefix "$work/prefix" >"$work/install.log"
test -x "$work/prefix/bin/Quintrel"
pc="$(dirname "$(find "$work/prefix" -name tavro-recording-sdk.pc | head -n 1)")"
export PKG_CONFIG_PATH="$pc"

step "build the example against it"
cmake -S "$example" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/configure.log"
cmake --build "$work/build" >"$work/build.log"

# One sender: H.264 and OPUS, long enough for both sessions.
cat >"$work/script.json" <<SCRIPT
{"channel": "example", "duration": 120,
 "senders": [{"uid": 201, "join": 0, "video": "H264", "audio": "OPUS", "tone": 440}]}
SCRIPT
step "start local_channel"
"$local_channel" --script "$work/script.json" --recorder-config "$work/recorder.json" \
  >"$work/local_channel.out" 2>"$work/local_channel.err" &
channel_pid=$!
trap 'kill "$channel_pid" 2>/dev/null || true; wait "$channel_pid" 2>/dev/null || true' EXIT
for _ in $(seq 600); do [ -s "$work/local_channel.out" ] && break; sleep 0.1; done
test -s "$work/local_channel.out" || { cat "$work/local_channel.err" >&2; exit 1; }

# Records with one build; prints the folder.
record() {
  local program="$1"; shift
  "$work/build/$program" --config "$work/recorder.json" --channel example --dir "$work/rec" \
    --seconds 4 "$@" >"$work/$program.out" || return 0
  sed -n 's/^recording folder: //p' "$work/$program.out"
}
# The duration of the longest stream of a file, in whole seconds.
seconds_of() {
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" | cut -d. -f1
}

step "record in individual mode (CMake package build)"
folder="$(record record_loopback)"
[ -n "$folder" ] || { cat "$work/record_loopback.out" >&2; exit 1; }
mp4="$(ls "$folder"201_*.mp4 | head -n 1)"
aac="$(ls "$folder"201_*.aac | head -n 1)"
for f in "$mp4" "$aac"; do
  [ "$(seconds_of "$f")" -ge 1 ] || { echo "too short: $f" >&2; exit 1; }
done

step "record in mix mode (pkg-config build)"
folder="$(record record_loopback_pkgconfig --mix)"
[ -n "$folder" ] || { cat "$work/record_loopback_pkgconfig.out" >&2; exit 1; }
mixed="$(ls "$folder"*.mp4 | head -n 1)"
[ "$(seconds_of "$mixed")" -ge 1 ] || { echo "too short: $mixed" >&2; exit 1; }
ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$mixed" | sort | tr '\n' ' ' \
  | grep -q 'audio video' || { echo "not audio and video: $mixed" >&2; exit 1; }
step "done"
rm -rf "$work"
