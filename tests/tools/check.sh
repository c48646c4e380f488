#!/usr/bin/env bash
# Self-check of the fake tool: every control does what README.md says.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$here/link_fakes.sh" "$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$dir/ffmpeg" -version)
[[ $out == "ffmpeg version 5.1.9-fake"* ]] || fail "version: $out"

out=$(FAKE_PROGRESS="500000 1500000" "$dir/ffmpeg" -i in.mp4 out.mp4)
[[ $(grep -c '^progress=continue$' <<<"$out") == 2 ]] || fail "progress blocks: $out"
[[ $(tail -n1 <<<"$out") == progress=end ]] || fail "progress end: $out"
grep -qx 'out_time_us=1500000' <<<"$out" || fail "out_time_us: $out"
grep -qx 'out_time=00:00:01.500000' <<<"$out" || fail "out_time: $out"
out=$(FAKE_PROGRESS="N/A 10" FAKE_PROGRESS_END=0 "$dir/ffmpeg")
grep -qx 'out_time_us=N/A' <<<"$out" || fail "N/A progress: $out"
grep -q 'progress=end' <<<"$out" && fail "end despite PROGRESS_END=0"

set +e
err=$(FAKE_STDERR='bad\nthing\n' FAKE_EXIT=3 "$dir/ffprobe" 2>&1 >/dev/null)
code=$?
set -e
[[ $code == 3 && $err == $'bad\nthing' ]] || fail "stderr/exit: $code '$err'"

# Tool-specific settings win over shared ones.
set +e
FAKE_EXIT=1 FAKE_FFPROBE_EXIT=0 "$dir/ffprobe"; code=$?
set -e
[[ $code == 0 ]] || fail "tool-specific exit"

# Control files: per call, then per tool.
rm "$dir/ffmpeg.calls"
printf "FAKE_EXIT=7\n" >"$dir/ffmpeg.fake"
printf "FAKE_EXIT=0\n" >"$dir/ffmpeg.fake.2"
set +e
"$dir/ffmpeg" a; c1=$?
"$dir/ffmpeg" b; c2=$?
set -e
[[ $c1 == 7 && $c2 == 0 ]] || fail "control files: $c1 $c2"
# A call holding an option with a file of its own uses it, whatever its number.
printf "FAKE_EXIT=5\n" >"$dir/ffmpeg.fake.with-encoders"
set +e
"$dir/ffmpeg" -nostdin -encoders; c3=$?
"$dir/ffmpeg" -i x; c4=$?
set -e
[[ $c3 == 5 && $c4 == 7 ]] || fail "option control file: $c3 $c4"
rm "$dir/ffmpeg.fake" "$dir/ffmpeg.fake.with-encoders"

# Arguments are recorded one per line, a blank line after each call.
args=$(<"$dir/ffmpeg.args")
grep -qx 'in.mp4' <<<"$args" || fail "args: $args"

# Death by signal.
set +e
FAKE_SIGNAL=KILL "$dir/ffmpeg"; code=$?
set -e
[[ $code == 137 ]] || fail "signal: $code"

# Output file written.
FAKE_WRITE_OUTPUT=1000 "$dir/ffmpeg" -i x "$dir/out.mp4"
[[ $(stat -c %s "$dir/out.mp4") == 1000 ]] || fail "output size"

# A killed stalling fake releases its pipes at once.
start=$(date +%s)
FAKE_STALL=60 "$dir/ffmpeg" > "$dir/pipe-test" &
pid=$!
sleep 0.3
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
out=$( (FAKE_STALL=60 "$dir/ffmpeg" & echo $! >"$dir/pid"; wait) | { sleep 0.3; kill -KILL "$(<"$dir/pid")"; cat; echo done; })
[[ $out == done ]] || fail "pipe held after kill: $out"
(( $(date +%s) - start < 30 )) || fail "stall kill took too long"

# Forever: still running until killed.
FAKE_FOREVER=1 "$dir/ffmpeg" &
pid=$!
sleep 0.3
kill -0 "$pid" || fail "forever ended"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
echo "fake tool checks passed"
