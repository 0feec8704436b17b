#!/usr/bin/env bash
# The C# declarations under Mono against the native library and morvex-sim over a pty:
# compiles bindings/dotnet/MorvexApi.cs as a library (warnings as errors), then its tests and
# the sample against it, and runs both on port 1 = the simulator's pty (its finger read from a
# file the tests write); the tests also use port 2, a second simulator with a password.
#   scripts/lib/dotnet_tier.sh <native build>
# The tests find libMorvexAPIEx.so through LD_LIBRARY_PATH, the sample through a <dllmap> in
# Morvex.dll.config, the two ways a Mono program can be pointed at the library.
# Without mcs or mono: "skipped" (a failure with CI=true). Leaves no process behind.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$1" && pwd)"
out="$build/dotnet"
logs="$out/logs"
sim_pid=""
password_sim_pid=""

say() { echo "dotnet: $*"; }

for tool in mcs mono; do
  if ! command -v "$tool" >/dev/null; then
    if [ "${CI:-}" = true ]; then
      say "FAILED, no $tool (scripts/setup installs mono-mcs and mono-runtime)"
      exit 1
    fi
    say "skipped, no $tool (scripts/setup installs mono-mcs and mono-runtime)"
    exit 0
  fi
done
for file in "$build/libMorvexAPIEx.so" "$build/morvex-sim"; do
  [ -e "$file" ] || {
    say "FAILED, $file was not built"
    exit 1
  }
done

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
password_sim_pid=""
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

rm -rf "$out"
mkdir -p "$logs" "$out/work"
bindings="$root/bindings/dotnet"
compile() { # compile LOG ARGS...: mcs with warnings as errors, its output kept in LOG
  local log="$logs/$1"
  shift
  mcs -warnaserror+ -nologo "$@" >"$log" 2>&1 || {
    cat "$log"
    say "FAILED to compile ($*)"
    exit 1
  }
}
compile morvex.log -target:library -out:"$out/Morvex.dll" "$bindings/MorvexApi.cs"
compile tests.log -r:"$out/Morvex.dll" -out:"$out/MorvexApiTests.exe" \
  "$bindings/tests/MorvexApiTests.cs"
compile sample.log -r:"$out/Morvex.dll" -out:"$out/Sample.exe" "$bindings/Sample.cs"
# The guide's C# program, exactly as docs/windows.md gives it: its first csharp block of "From C#".
awk '
  /^## / { inside = ($0 == "## From C#") }
  inside && $0 == "```csharp" { copying = 1; next }
  copying && $0 == "```" { exit }
  copying { print }
' "$root/docs/windows.md" >"$out/GuideProgram.cs"
[ -s "$out/GuideProgram.cs" ] || {
  say "FAILED, docs/windows.md has no csharp block under \"From C#\""
  exit 1
}
compile guide.log -r:"$out/Morvex.dll" -out:"$out/GuideProgram.exe" "$out/GuideProgram.cs"
# A <dllmap> belongs to the assembly that holds the DllImport, here Morvex.dll.
cat >"$out/Morvex.dll.config" <<EOF
<configuration>
  <dllmap dll="MorvexAPIEx" target="$build/libMorvexAPIEx.so" />
</configuration>
EOF
say "compiled Morvex.dll, MorvexApiTests.exe, Sample.exe and the guide's program with mcs $(mcs --version | awk '{print $NF}')"

# The simulator prints its pty's path first; port 1 is that path.
fifo="$out/sim.out"
mkfifo "$fifo"
finger_file="$out/finger"
echo 1 >"$finger_file"
"$build/morvex-sim" --finger 1 --finger-file "$finger_file" --log "$logs/sim-frames.log" \
  >"$fifo" 2>"$logs/sim.log" &
sim_pid=$!
exec 3<"$fifo"
pty=""
read -r -t 10 pty <&3 || true
if [ ! -e "$pty" ]; then
  say "FAILED, morvex-sim gave no pty (see $logs/sim.log)"
  exit 1
fi
export MORVEX_COM1="$pty"
export MORVEX_COM16="$out/no-such-port"
say "morvex-sim on $pty"

password_line="$out/password-line"
"$build/morvex-sim" --link "$password_line" --password 0A0B0C0D </dev/null \
  >"$logs/sim-password.log" 2>&1 &
password_sim_pid=$!
for _ in $(seq 100); do
  [ -e "$password_line" ] && break
  sleep 0.1
done
if [ ! -e "$password_line" ]; then
  say "FAILED, the second morvex-sim made no $password_line (see $logs/sim-password.log)"
  exit 1
fi
export MORVEX_COM2="$password_line"

status=0
LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" timeout --kill-after=10 300 \
  mono --debug "$out/MorvexApiTests.exe" "$root/include/MorvexAPIEx.h" 1 "$out/work" \
  "$finger_file" 2 "$logs/sim-frames.log" </dev/null 2>&1 | tee "$logs/tests.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || {
  say "tests FAILED"
  status=1
}

# The library is empty after the tests: the guide's program enrols into slot 0 and finds it.
(cd "$out/work" && env -u LD_LIBRARY_PATH timeout --kill-after=10 120 \
  mono "$out/GuideProgram.exe" </dev/null 2>&1) | tee "$logs/guide.log"
guide_status=${PIPESTATUS[0]}
if [ "$guide_status" -ne 0 ] || ! grep -qx 'found slot 0' "$logs/guide.log" ||
  [ "$(stat -c %s "$out/work/finger.bmp" 2>/dev/null)" != 74806 ]; then
  say "the guide's program FAILED (exit status $guide_status)"
  status=1
else
  say "the guide's program enrolled, found the finger and saved finger.bmp"
fi

bitmap="$out/work/sample.bmp"
(cd "$out/work" && env -u LD_LIBRARY_PATH timeout --kill-after=10 120 \
  mono "$out/Sample.exe" 1 0 "$bitmap" </dev/null 2>&1) | tee "$logs/sample.log"
sample_status=${PIPESTATUS[0]}
if [ "$sample_status" -ne 0 ]; then
  say "the sample FAILED (exit status $sample_status)"
  status=1
elif [ "$(stat -c %s "$bitmap" 2>/dev/null)" != 74806 ]; then
  say "the sample's bitmap $bitmap is not a 256 x 288 grey bitmap"
  status=1
else
  say "the sample enrolled, found the finger and saved $bitmap"
fi
exec 3<&-
exit $status
