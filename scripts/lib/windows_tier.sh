#!/usr/bin/env bash
# Runs the cross-built test programs under Wine, in a prefix inside the cross build folder.
#
#   scripts/lib/windows_tier.sh RUN...
#
# MORVEX_WINDOWS_PLATFORM picks the DLL: x86 (the default) runs build-win's 32-bit programs
# in a 32-bit prefix, x64 build-win64's 64-bit programs in a 64-bit prefix (Debian's wine
# hands a 64-bit program to wine64).
#
# RUN is one of
#   unit     unit_tests.exe (the unit tier, as a Windows program) without its Display* suites
#   default  windows_tests.exe without the suites below, LC_ALL=en_US.UTF-8, no display
#   chinese  windows_tests.exe --gtest_filter=Chinese*, LC_ALL=zh_CN.UTF-8
#   serial   windows_tests.exe --gtest_filter=Serial*, COM1 mapped to a morvex-sim pty
#            (skipped when the native build has no morvex-sim, except with CI=true); then
#            NetworkSerial* with MORVEX_COM1=rfc2217://... of a ser2net bridging to another
#            morvex-sim (skipped without ser2net, except with CI=true), and NetworkDownload*
#            the same way to a morvex-sim paced at 9600 bit/s, with its firmware file and log
#   display  windows_tests.exe and unit_tests.exe --gtest_filter=Display*, under a private Xvfb;
#            the tests write screenshots into MORVEX_ARTIFACTS (artifacts/ of the cross build
#            folder, given as a Windows path)
#   importlib  tests/package/stdcall_caller.c built as Microsoft's compiler would call the DLL
#            (x86: __stdcall, decorated names; x64: the plain names), linked against
#            MorvexAPIEx.lib alone with mingw, run with COM1 mapped to a morvex-sim pty
#            (missing morvex-sim as for serial)
# A name matches a filter with its suite first, or with its instantiation prefix first for
# parameterised tests (Chinese*/... and */Chinese*). A run that matches no test passes.
#
# Environment: MORVEX_BUILD_WIN (default <root>/build-win, or <root>/build-win64 for x64),
# MORVEX_BUILD (native build with morvex-sim, default <root>/build), MORVEX_RUN_TIMEOUT
# (seconds per run, default 600),
# MORVEX_NOTE_FILE (a file to receive a one-line account of the runs, for a summary;
# overwritten).
# Exits 0 when every run passed. Leaves no process behind: the simulator, Xvfb and every
# process of this prefix are stopped on exit.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
platform="${MORVEX_WINDOWS_PLATFORM:-x86}"
case "$platform" in
  x86)
    build_win="${MORVEX_BUILD_WIN:-$root/build-win}"
    wine_arch=win32
    mingw_gcc=i686-w64-mingw32-gcc-posix
    ;;
  x64)
    build_win="${MORVEX_BUILD_WIN:-$root/build-win64}"
    wine_arch=win64
    mingw_gcc=x86_64-w64-mingw32-gcc-posix
    ;;
  *)
    echo "MORVEX_WINDOWS_PLATFORM is x86 or x64, not '$platform'" >&2
    exit 2
    ;;
esac
build_native="${MORVEX_BUILD:-$root/build}"
run_timeout="${MORVEX_RUN_TIMEOUT:-600}"
bin="$build_win/bin"
logs="$build_win/logs"
artifacts="$build_win/artifacts"
com1_link="$build_win/com1"

export WINEPREFIX="$build_win/wineprefix"
export WINEDEBUG=-all
export WINEARCH="$wine_arch"
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY

readonly filter_chinese='Chinese*:*/Chinese*'
readonly filter_display='Display*:*/Display*'
readonly filter_serial='Serial*:*/Serial*'
readonly filter_network='NetworkSerial*'
readonly filter_network_download='NetworkDownload*'
readonly filter_default="-$filter_chinese:$filter_display:$filter_serial:$filter_network:$filter_network_download"

sim_pid=""
xvfb_pid=""
ser2net_pid=""
network_sim_pid=""
network_port=""
skipped=()  # "run (why)"

say() { echo "windows $platform: $*"; }

# ---- Wine server ------------------------------------------------------------------------------

# Processes of this prefix (Wine's own services included), found by their environment.
prefix_pids() {
  local entry pid
  for entry in /proc/[0-9]*; do
    pid="${entry#/proc/}"
    if { tr '\0' '\n' <"$entry/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}

wine_running=0

start_wine() {
  wine_running=1
  # Started apart with no terminal or pipe, so the long-lived server and services never hold
  # the output of a test run open.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1
}

stop_wine() {
  [ "$wine_running" -eq 1 ] || return 0
  wine_running=0
  wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  # A process still starting when the server went away can outlive it; end those by id.
  local pids
  pids="$(prefix_pids)"
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null
  fi
  return 0
}

# One-time set-up of the prefix. The Ports mapping is read when the server starts, so the
# server is stopped after it is written.
prepare_prefix() {
  local marker="$WINEPREFIX/.morvex-settings"
  local settings="COM1=$com1_link;songti=wqy"
  if [ -f "$marker" ] && [ "$(cat "$marker")" = "$settings" ]; then
    return 0
  fi
  say "preparing the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  start_wine
  {
    # Without a window manager Wine closes dialogs late unless windows are unmanaged; a crash
    # must end the program, not open a debugger dialog.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f &&
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
      wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$com1_link" /f &&
      # The trace dialog asks for 宋体; Wine has no such font, so Chinese would show as boxes.
      LC_ALL=en_US.UTF-8 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' \
        /v '宋体' /t REG_SZ /d 'WenQuanYi Micro Hei' /f
  } </dev/null >"$logs/prefix.log" 2>&1
  local status=$?
  stop_wine
  if [ "$status" -ne 0 ]; then
    say "could not write the prefix settings (see $logs/prefix.log)"
    return 1
  fi
  echo "$settings" >"$marker"
}

# ---- Xvfb and the simulator -------------------------------------------------------------------

start_xvfb() {
  local display_file="$build_win/xvfb.display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ac 3>"$display_file" \
    </dev/null >"$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [ -s "$display_file" ]; then
      DISPLAY=":$(head -n1 "$display_file")"
      export DISPLAY
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  say "Xvfb did not start (see $logs/xvfb.log)"
  return 1
}

stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
  unset DISPLAY
}

start_sim() {
  rm -f "$com1_link"
  "$build_native/morvex-sim" --link "$com1_link" </dev/null >"$logs/morvex-sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -e "$com1_link" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  say "morvex-sim did not make $com1_link (see $logs/morvex-sim.log)"
  return 1
}

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
  fi
  rm -f "$com1_link"
}

# ser2net with one RFC 2217 port on a free loopback port, bridging to a morvex-sim pty of its
# own (password 0A0B0C0D, and the options given); sets network_port.
start_ser2net() {
  local line="$build_win/network-line" config="$build_win/ser2net.yaml" port
  rm -f "$line"
  "$build_native/morvex-sim" --link "$line" --password 0A0B0C0D "$@" </dev/null \
    >"$logs/morvex-sim-network.log" 2>&1 &
  network_sim_pid=$!
  for _ in $(seq 100); do
    [ -e "$line" ] && break
    sleep 0.1
  done
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  printf 'connection: &morvexrfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
    "$port" "$(readlink -f "$line")" >"$config"
  ser2net -n -u -c "$config" -P "$build_win/ser2net.pid" </dev/null >"$logs/ser2net.log" 2>&1 &
  ser2net_pid=$!
  # Listening, as the kernel's table shows it: a trial connection would make ser2net open the
  # line for nothing.
  local hex
  hex="$(printf '%04X' "$port")"
  for _ in $(seq 100); do
    grep -q "0100007F:$hex 00000000:0000 0A" /proc/net/tcp && {
      network_port="$port"
      return 0
    }
    sleep 0.1
  done
  return 1
}

stop_ser2net() {
  local pid
  for pid in "$ser2net_pid" "${network_sim_pid:-}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  ser2net_pid=""
  network_sim_pid=""
  rm -f "$build_win/network-line"
}

cleanup() {
  stop_ser2net
  stop_sim
  stop_wine
  stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- Runs -------------------------------------------------------------------------------------

# run_program NAME PROGRAM [ARG...]: passes when the program exits 0 and GoogleTest reported
# its summary without failures (a crash under Wine can give any exit code, cut to 8 bits).
run_program() {
  local name="$1" program="$2"
  shift 2
  local log="$logs/$name.log"
  if [ ! -f "$program" ]; then
    say "$name: $program was not built"
    return 1
  fi
  [ "$wine_running" -eq 1 ] || start_wine
  say "$name: $(basename "$program") $*  (LC_ALL=$LC_ALL${DISPLAY:+, DISPLAY=$DISPLAY})"
  timeout --kill-after=10 "$run_timeout" wine "$program" --gtest_brief=1 "$@" </dev/null 2>&1 |
    tee "$log"
  local status=${PIPESTATUS[0]}
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    say "$name: timed out after $run_timeout s"
    return 1
  fi
  if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then
    say "$name: FAILED (exit status $status)"
    return 1
  fi
  return 0
}

run_unit() {
  LC_ALL=en_US.UTF-8 run_program unit "$bin/unit_tests.exe" "--gtest_filter=-$filter_display"
}

run_default() {
  LC_ALL=en_US.UTF-8 run_program default "$bin/windows_tests.exe" "--gtest_filter=$filter_default"
}

run_chinese() {
  LC_ALL=zh_CN.UTF-8 run_program chinese "$bin/windows_tests.exe" "--gtest_filter=$filter_chinese"
}

# skip_or_fail RUN WHY: a run that cannot be made is skipped, except in CI, where the builds
# always make what it needs; returns the run's status.
skip_or_fail() {
  if [ "${CI:-}" = true ]; then
    say "$1: FAILED, $2"
    return 1
  fi
  say "$1: skipped, $2"
  skipped+=("$1 ($2)")
  return 0
}

run_serial() {
  if [ ! -x "$build_native/morvex-sim" ]; then
    skip_or_fail serial "no morvex-sim in $build_native"
    return
  fi
  start_sim || return 1
  LC_ALL=en_US.UTF-8 run_program serial "$bin/windows_tests.exe" "--gtest_filter=$filter_serial"
  local status=$?
  stop_sim
  run_network_serial || status=1
  return $status
}

# The DLL reading MORVEX_COM1 and opening a serial server's RFC 2217 port.
run_network_serial() {
  if ! command -v ser2net >/dev/null; then
    if [ "${CI:-}" = true ]; then
      say "network serial: FAILED, ser2net is missing (scripts/setup installs it)"
      return 1
    fi
    say "network serial: skipped, ser2net is not installed"
    skipped+=("network serial (no ser2net)")
    return 0
  fi
  if ! start_ser2net; then
    say "network serial: ser2net did not start (see $logs/ser2net.log)"
    stop_ser2net
    return 1
  fi
  MORVEX_COM1="rfc2217://127.0.0.1:$network_port" LC_ALL=en_US.UTF-8 \
    run_program network-serial "$bin/windows_tests.exe" "--gtest_filter=$filter_network"
  local status=$?
  stop_ser2net
  # A firmware download over the server to a module that takes the bytes at 9600 bit/s.
  local firmware="$build_win/network-firmware.bin" log="$build_win/network-sim.log"
  rm -f "$firmware" "$log"
  if ! start_ser2net --pace --baud 1 --firmware-file "$firmware" --log "$log"; then
    say "network download: ser2net did not start (see $logs/ser2net.log)"
    stop_ser2net
    return 1
  fi
  MORVEX_COM1="rfc2217://127.0.0.1:$network_port" LC_ALL=en_US.UTF-8 \
    MORVEX_TEST_FIRMWARE_FILE="Z:${firmware//\//\\}" MORVEX_TEST_SIM_LOG="Z:${log//\//\\}" \
    run_program network-download "$bin/windows_tests.exe" \
    "--gtest_filter=$filter_network_download" || status=1
  stop_ser2net
  return $status
}

run_display() {
  # The desktop process picks its display driver when the server starts: restart the server
  # under Xvfb so that it draws there, and stop both afterwards.
  stop_wine
  start_xvfb || return 1
  start_wine
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  local windows_path="Z:${artifacts//\//\\}"
  MORVEX_ARTIFACTS="$windows_path" LC_ALL=en_US.UTF-8 \
    run_program display "$bin/windows_tests.exe" "--gtest_filter=$filter_display"
  local status=$?
  MORVEX_ARTIFACTS="$windows_path" LC_ALL=en_US.UTF-8 \
    run_program display-unit "$bin/unit_tests.exe" "--gtest_filter=$filter_display" || status=1
  stop_wine
  stop_xvfb
  say "display: artifacts in $artifacts"
  return $status
}

run_importlib() {
  local library="$build_win/MorvexAPIEx.lib" program="$bin/stdcall_caller.exe"
  local log="$logs/importlib.log"
  if [ ! -f "$library" ]; then
    skip_or_fail importlib "no $library (no llvm-dlltool when build-win was configured)"
    return
  fi
  if [ ! -x "$build_native/morvex-sim" ]; then
    skip_or_fail importlib "no morvex-sim in $build_native"
    return
  fi
  # Nothing but the .lib on the link line: a name it failed to resolve stops the link.
  "$mingw_gcc" -std=c99 -Wall -Wextra -Wpedantic -Werror -O2 \
    -I"$root/include" -I"$build_win" "$root/tests/package/stdcall_caller.c" "$library" \
    -o "$program" >"$log" 2>&1 || {
    cat "$log"
    say "importlib: FAILED to build against $library"
    return 1
  }
  start_sim || return 1
  [ "$wine_running" -eq 1 ] || start_wine
  say "importlib: $(basename "$program") 1  (COM1 = morvex-sim)"
  LC_ALL=en_US.UTF-8 timeout --kill-after=10 "$run_timeout" wine "$program" 1 </dev/null 2>&1 |
    tee -a "$log"
  local status=${PIPESTATUS[0]}
  stop_sim
  local exports
  exports="$(grep -c '^MORVEX_EXPORT_ENTRY(' "$build_win/MorvexAPIEx-exports.inc")"
  if [ "$status" -ne 0 ] || ! grep -q "^$exports exports resolved" "$log" ||
    ! grep -q '^COM1: the module holds' "$log"; then
    say "importlib: FAILED (exit status $status)"
    return 1
  fi
  return 0
}

main() {
  if [ $# -eq 0 ]; then
    echo "usage: $0 unit|default|chinese|serial|display|importlib..." >&2
    return 2
  fi
  mkdir -p "$logs"
  prepare_prefix || return 1
  local run failed=() passed=()
  for run in "$@"; do
    case "$run" in
      unit | default | chinese | serial | display | importlib)
        local before=${#skipped[@]}
        if ! "run_$run"; then
          failed+=("$run")
        elif [ ${#skipped[@]} -eq "$before" ]; then
          passed+=("$run")
        fi
        ;;
      *)
        echo "unknown run: $run" >&2
        failed+=("$run")
        ;;
    esac
  done
  local note="$platform runs passed: ${passed[*]:-none}"
  [ ${#skipped[@]} -eq 0 ] || note+="; skipped: ${skipped[*]}"
  [ ${#failed[@]} -eq 0 ] || note+="; FAILED: ${failed[*]}"
  echo "windows: $note"
  [ -z "${MORVEX_NOTE_FILE:-}" ] || echo "$note" >"$MORVEX_NOTE_FILE"
  [ ${#failed[@]} -eq 0 ]
}

main "$@"
