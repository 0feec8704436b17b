#!/usr/bin/env bash
# The login tier: morvexd behind the desktop's unmodified fingerprint clients and PAM module.
# A private system-type dbus-daemon (its own configuration, with the stock fingerprint
# package's bus policy), polkit answered by python3-dbusmock's polkitd template, morvex-sim
# with a finger file, and morvexd on it; then fprintd-enroll/-list/-verify/-delete,
# pam_fprintd.so through pamtester under pam_wrapper, a non-root caller, a killed client, a
# failed re-enrolment and a simulator killed mid-verify. Nothing outside the build tree and a
# temporary folder is touched; the machine's own bus, polkit and /etc are never used.
#   scripts/lib/login_tier.sh <native build>
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
python=/usr/bin/python3 # the system's, which has dbus and dbusmock
pam_dir=/lib/x86_64-linux-gnu/security
matrix=/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so

# ---- Tools ----------------------------------------------------------------------------------
skip_or_fail() {
  if [ "${CI:-}" = true ]; then
    echo "login: FAILED: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip_or_fail "needs root (the bus policy lets only root own the name)"
for tool in dbus-daemon gdbus pamtester setpriv fprintd-enroll fprintd-list fprintd-verify \
  fprintd-delete; do
  command -v "$tool" >/dev/null || skip_or_fail "$tool is missing (scripts/setup installs it)"
done
for file in "$pam_dir/pam_fprintd.so" "$matrix" /usr/share/dbus-1/system.d/net.reactivated.Fprint.conf; do
  [ -e "$file" ] || skip_or_fail "$file is missing (scripts/setup installs it)"
done
"$python" -c 'import dbusmock' 2>/dev/null || skip_or_fail "python3-dbusmock is missing"
wrapper="$(ldconfig -p | awk '/libpam_wrapper\.so / { print $NF; exit }')"
[ -n "$wrapper" ] || skip_or_fail "libpam_wrapper.so is missing (libpam-wrapper)"
for program in morvexd morvexd_tests morvex-sim morvex; do
  [ -x "$build/$program" ] || {
    echo "login: $build/$program was not built"
    exit 1
  }
done
echo "login: the service's configuration and records files"
"$build/morvexd_tests" --gtest_brief=1 </dev/null || exit 1

# ---- The private system ---------------------------------------------------------------------
work="$(mktemp -d /tmp/morvex-login.XXXXXX)"
chmod 755 "$work" # the non-root caller must reach the bus socket
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # MORVEX_LOGIN_KEEP=1 keeps the logs and state for a look afterwards.
  if [ "${MORVEX_LOGIN_KEEP:-0}" = 1 ]; then
    echo "login: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

bus_socket="$work/system_bus_socket"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.PolicyKit1"/>
  </policy>
  <include>/usr/share/dbus-1/system.d/net.reactivated.Fprint.conf</include>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/bus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus_socket"
unset DBUS_SESSION_BUS_ADDRESS

# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}
wait_for 10 test -S "$bus_socket" || {
  echo "login: dbus-daemon did not start"
  cat "$work/bus.log"
  exit 1
}

"$python" -m dbusmock --template polkitd --system >"$work/polkit.log" 2>&1 &
pids+=($!)
polkit_call() {
  gdbus call --system --dest org.freedesktop.PolicyKit1 \
    --object-path /org/freedesktop/PolicyKit1/Authority "$@"
}
# Users may verify and enrol their own fingers; naming another user (setusername) is refused.
wait_for 10 polkit_call --method org.freedesktop.DBus.Mock.SetAllowed \
  "['net.reactivated.fprint.device.verify', 'net.reactivated.fprint.device.enroll']" || {
  echo "login: the polkit mock did not start"
  cat "$work/polkit.log"
  exit 1
}

# The service's line is a relay that stays open while the module behind it changes, as a
# USB-serial adapter does that stays plugged: simulators come and go behind it.
module_link="$work/module"
relay_control="$work/relay"
echo none >"$relay_control"
"$python" "$root/service/tests/serial_relay.py" "$module_link" "$relay_control" \
  >"$work/relay.log" 2>&1 &
pids+=($!)
wait_for 10 test -L "$module_link" || {
  echo "login: the serial relay did not start"
  cat "$work/relay.log"
  exit 1
}
# plug none | plug SIM_LINK [refuse OPCODE CODE [COUNT]]: what the relay's line reaches.
plug() {
  local target=none
  [ "$1" = none ] || target="$(readlink "$1")"
  shift
  echo "$target $*" >"$relay_control.new" && mv "$relay_control.new" "$relay_control"
  sleep 0.2 # the relay reads its control every 50 ms
}

finger_file="$work/finger"
sim_link="$work/sim"
sim_pid=""
# start_sim STATE_FILE [OPTION...]: a simulator behind the relay (its own line: $sim_link).
start_sim() {
  echo 0 >"$finger_file"
  "$build/morvex-sim" --link "$sim_link" --finger-file "$finger_file" --state "$@" \
    >>"$work/sim.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_for 10 test -L "$sim_link"
  plug "$sim_link"
}
# A stopped simulator leaves the relay's line silent, as a board unplugged from its adapter.
stop_sim() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
}
start_sim "$work/sim.state"

mkdir -p "$work/state"
config="$work/morvexd.conf"
cat >"$config" <<EOF
state_dir = $work/state
[module]
name = Virtual module
link = serial
path = $module_link
speed = 57600
identity_page = 15
EOF
chmod 600 "$config"
service_log=""
service_pid=""
service_starts=0
# start_service [PATTERN]: true once the new service's log shows PATTERN (default: ready).
start_service() {
  service_starts=$((service_starts + 1))
  service_log="$work/morvexd-$service_starts.log"
  "$build/morvexd" --config "$config" >"$service_log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_for 10 grep -q "${1:-ready}" "$service_log"
}
stop_service() {
  kill "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
}

# ---- Checks ---------------------------------------------------------------------------------
failures=0
# check NAME EXPECTED_STATUS PATTERN COMMAND...: COMMAND (30 s at most) exits with
# EXPECTED_STATUS (or any non-zero status for "fail") and its output holds PATTERN.
check() {
  local name="$1" expected="$2" pattern="$3"
  shift 3
  local out="$work/check.out" status
  # Through bash so that the helpers below (exported) run under the time limit too.
  timeout 30 bash -c '"$@"' check "$@" >"$out" 2>&1 </dev/null
  status=$?
  local good=1
  if [ "$expected" = fail ]; then
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || good=0
  else
    [ "$status" -eq "$expected" ] || good=0
  fi
  [ -z "$pattern" ] || grep -Eq -- "$pattern" "$out" || good=0
  if [ "$good" = 1 ]; then
    echo "  ok    $name"
  else
    echo "  FAIL  $name (exit $status, expected $expected${pattern:+, output with '$pattern'})"
    sed 's/^/        /' "$out"
    failures=$((failures + 1))
  fi
}
# verdict NAME: the command just before succeeded.
verdict() {
  if [ $? -eq 0 ]; then
    echo "  ok    $1"
  else
    echo "  FAIL  $1"
    failures=$((failures + 1))
  fi
}
finger() { echo "$1" >"$finger_file"; }
as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$@"; }
export -f as_nobody

start_service || {
  echo "login: morvexd did not find the module"
  cat "$service_log"
  exit 1
}
echo "login: bus, polkit mock, morvex-sim and morvexd running"

echo "fingerprint tools"
finger 1
check "enrol right index (finger 1)" 0 "enroll-completed" fprintd-enroll -f right-index-finger
check "list shows it" 0 "right-index-finger" fprintd-list root
check "verify with the same finger" 0 "verify-match" fprintd-verify
finger 2
check "verify with another finger" fail "verify-no-match" fprintd-verify
check "the log names each result: user, finger, match or not" 0 "" \
  sh -c "grep -q 'verification for root: match (right-index-finger)' '$service_log' &&
         grep -q 'verification for root: no match (right-index-finger tried)' '$service_log'"
check "enrol left thumb (finger 2)" 0 "enroll-completed" fprintd-enroll -f left-thumb
finger 1
check "the same finger again is a duplicate" fail "enroll-duplicate" fprintd-enroll -f left-middle-finger
check "records are root's only" 0 "^-rw------- " ls -l "$work/state/module-0.records"

echo "permissions"
check "non-root naming root: list refused" fail "PermissionDenied" as_nobody fprintd-list root
check "non-root naming root: verify refused" fail "PermissionDenied" as_nobody fprintd-verify root
check "non-root naming root: delete refused" fail "PermissionDenied" as_nobody fprintd-delete root
check "non-root, own prints: allowed" 0 "no fingers enrolled" as_nobody fprintd-list nobody
check "root's prints are all still there" 0 "left-thumb" fprintd-list root
finger 4
check "non-root enrols its own finger (finger 4)" 0 "enroll-completed" as_nobody fprintd-enroll -f right-thumb
check "non-root verifies its own finger" 0 "verify-match" as_nobody fprintd-verify
finger 1
check "root's template never authenticates another user" fail "verify-no-match" as_nobody fprintd-verify
finger 4
check "another user's template never authenticates root" fail "verify-no-match" fprintd-verify -f right-index-finger
check "non-root deletes its own prints" 0 "deleted" as_nobody fprintd-delete nobody

echo "claims and re-enrolment"
finger 0
fprintd-verify >"$work/killed.out" 2>&1 &
client=$!
wait_for 10 grep -q "Verify started" "$work/killed.out"
kill -9 "$client"
wait "$client" 2>/dev/null
finger 1
check "a killed client's claim is freed" 0 "verify-match" fprintd-verify
finger 2
finger 0
fprintd-enroll -f right-index-finger >"$work/stopped.out" 2>&1 &
client=$!
wait_for 10 grep -q "Enrolling" "$work/stopped.out"
sleep 0.3
kill -9 "$client"
wait "$client" 2>/dev/null
finger 1
check "a re-enrolment whose client died keeps the old print" 0 "verify-match" \
  fprintd-verify -f right-index-finger
finger 2
check "re-enrolling right index with a finger enrolled elsewhere fails" fail "enroll-duplicate" \
  fprintd-enroll -f right-index-finger
finger 1
check "the old right index still verifies" 0 "verify-match" fprintd-verify -f right-index-finger
slot_before="$(awk '$2 == "right-index-finger" { print $1 }' "$work/state/module-0.records")"
check "re-enrolling right index with the same finger" 0 "enroll-completed" \
  fprintd-enroll -f right-index-finger
slot_after="$(awk '$2 == "right-index-finger" { print $1 }' "$work/state/module-0.records")"
check "the new template went to another slot" 0 "" test "$slot_before" != "$slot_after"
check "it verifies" 0 "verify-match" fprintd-verify -f right-index-finger

echo "stop and the bus meanwhile"
finger 0
"$python" - "$finger_file" >"$work/stop.out" 2>&1 <<'EOF'
# VerifyStop while the service polls an empty sensor, then a verify with the finger: the
# worker must have let go of the module within about 100 ms for that to start at once.
import sys, time
import dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object('net.reactivated.Fprint', '/net/reactivated/Fprint/Manager'),
                         'net.reactivated.Fprint.Manager')
path = manager.GetDefaultDevice()
device = dbus.Interface(bus.get_object('net.reactivated.Fprint', path), 'net.reactivated.Fprint.Device')
props = dbus.Interface(bus.get_object('net.reactivated.Fprint', path), 'org.freedesktop.DBus.Properties')
loop = GLib.MainLoop()
results = []
def on_status(result, done):
    results.append((str(result), time.monotonic()))
    if done:
        loop.quit()
device.connect_to_signal('VerifyStatus', on_status)
device.Claim('')
device.VerifyStart('any')
time.sleep(0.5)
t0 = time.monotonic()
listed = device.ListEnrolledFingers('')  # answered while a capture wait runs
needed = bool(props.Get('net.reactivated.Fprint.Device', 'finger-needed'))
device.VerifyStop()
t1 = time.monotonic()
open(sys.argv[1], 'w').write('1\n')
device.VerifyStart('any')
GLib.timeout_add(10000, loop.quit)
loop.run()
device.VerifyStop()
device.Release()
print('listed %d fingers, finger-needed %s during the wait' % (len(listed), needed))
print('stop answered in %.0f ms' % ((t1 - t0) * 1000))
print('next verify: %s after %.0f ms' % (results[-1][0] if results else 'nothing',
                                         ((results[-1][1] - t1) * 1000) if results else -1))
ok = needed and len(listed) == 2 and results and results[-1][0] == 'verify-match' \
     and results[-1][1] - t1 < 1.0
sys.exit(0 if ok else 1)
EOF
stop_status=$?
sed 's/^/        /' "$work/stop.out"
check "VerifyStop lets the next verify start at once" 0 "" test "$stop_status" -eq 0

echo "pam_fprintd"
pam_services="$build/login/pam.d"
mkdir -p "$pam_services"
echo "daemon:secret:morvex-login-fallback" >"$work/passdb"
cat >"$pam_services/morvex-login" <<EOF
auth     required $pam_dir/pam_fprintd.so max-tries=1 timeout=10
account  required $pam_dir/pam_permit.so
EOF
cat >"$pam_services/morvex-login-fallback" <<EOF
auth     sufficient $pam_dir/pam_fprintd.so max-tries=1 timeout=10
auth     required   $matrix passdb=$work/passdb
account  required   $pam_dir/pam_permit.so
EOF
cat >"$pam_services/other" <<EOF
auth     required $pam_dir/pam_deny.so
account  required $pam_dir/pam_deny.so
EOF
pam() {
  env LD_PRELOAD="$wrapper" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$pam_services" \
    pamtester "$@"
}
pam_with_password() {
  local password="$1"
  shift
  echo "$password" | pam "$@"
}
export wrapper pam_services
export -f pam pam_with_password
finger 1
check "the right finger authenticates" 0 "successfully authenticated" pam morvex-login root authenticate
finger 3
check "a wrong finger fails" fail "" pam morvex-login root authenticate
check "no prints: falls through to the password" 0 "successfully authenticated" \
  pam_with_password secret morvex-login-fallback daemon authenticate
check "no prints, wrong password: refused" fail "" \
  pam_with_password wrong morvex-login-fallback daemon authenticate
finger 0
check "no finger times out" fail "timed out" pam morvex-login root authenticate

echo "module lost and found"
finger 0
fprintd-verify >"$work/lost.out" 2>&1 &
client=$!
wait_for 10 grep -q "Verify started" "$work/lost.out"
stop_sim
wait_for 20 sh -c "! kill -0 $client 2>/dev/null"
wait "$client"
lost_status=$?
check "the simulator killed mid-verify: the client gets an error" 0 "verify-disconnected" \
  sh -c "grep verify-disconnected '$work/lost.out' && test $lost_status -ne 0"
check "meanwhile: calls fail at once" fail "not reachable|not answering" fprintd-verify
start_sim "$work/sim.state"
finger 1
wait_for 10 sh -c "test \$(grep -c ready '$service_log') -ge 2"
check "the module back: verify works again" 0 "verify-match" fprintd-verify -f right-index-finger

echo "module password"
stop_service
secret=5EC12E7A
check "morvexd --set-password gives the module a password" 0 "new password" \
  sh -c "echo $secret | '$build/morvexd' --config '$config' --set-password"
# A power cycle: the module asks for the password again.
stop_sim
start_sim "$work/sim.state"
start_service "not reachable"
check "without it in the configuration the module is not used" 0 "" grep -q "not reachable" "$service_log"
check "and calls fail at once" fail "not reachable" fprintd-verify
stop_service
sed -i "s/^identity_page/password = $secret\nidentity_page/" "$config"
start_service
check "with it the module is used again" 0 "left-thumb" fprintd-list root
check "no log holds the password" 0 "" sh -c "! grep -qi '$secret' '$work'/morvexd-*.log"

echo "records against the module at start"
stop_service
recorded_slots="$(awk 'NR > 2 { print $1 }' "$work/state/module-0.records" | sort -n | paste -sd,)"
check "the module holds exactly the recorded slots [$recorded_slots]: re-enrolment freed the old" \
  0 "\"used\":\\[$recorded_slots\\]" "$build/morvex" --device "$module_link" --password "$secret" --json list
# The module lost right index's template while the service was away: that record goes.
index_slot="$(awk '$2 == "right-index-finger" { print $1 }' "$work/state/module-0.records")"
check "delete slot $index_slot behind the service's back" 0 "" \
  "$build/morvex" --device "$module_link" --password "$secret" delete "$index_slot"
finger 3
check "a template the service did not store (finger 3, by morvex)" 0 "enrolled in slot" \
  "$build/morvex" --device "$module_link" --password "$secret" enrol
start_service
check "a record whose slot is empty is dropped" 0 "" \
  sh -c "fprintd-list root | grep -q left-thumb && ! fprintd-list root | grep -q right-index"
check "no record names it: it authenticates no one" fail "verify-no-match" fprintd-verify
check "and it is no duplicate" 0 "enroll-completed" fprintd-enroll -f right-ring-finger
check "enrolled, finger 3 verifies" 0 "verify-match" fprintd-verify -f right-ring-finger
stop_service
stop_sim
sed -i "/^password/d" "$config"
# Another module (a fresh simulator): the records are set aside and authenticate no one.
start_sim "$work/other-module.state"
start_service
finger 2
check "another module: no prints recorded" 0 "no fingers enrolled" fprintd-list root
check "another module: the old records kept aside" 0 "" \
  sh -c "ls '$work/state' | grep -q 'module-0.records.module-'"
check "another module: left thumb's old slot does not authenticate" fail "NoEnrolledPrints|no fingers" \
  fprintd-verify
stop_service

echo "a module that stops answering"
stop_sim
start_sim "$work/silent.state"
start_service
"$python" "$root/service/tests/switch_during_action.py" enroll "$relay_control" none \
  enroll-disconnected --then-refused >"$work/silent.out" 2>&1
silent_status=$?
sed 's/^/        /' "$work/silent.out"
check "silent module: the enrolment ends disconnected within 10 s, the next is refused at once" \
  0 "" test "$silent_status" -eq 0
check "silent module: the end is logged" 0 "" grep -q "has not answered for" "$service_log"
started=$SECONDS
stop_service
check "silent module: the service still stops promptly" 0 "" test $((SECONDS - started)) -le 5

echo "poor captures and failed merges"
stop_sim
start_sim "$work/retry.state"
finger 1
start_service
# The first feature extraction (opcode 02) is refused as a print too small.
plug "$sim_link" refuse 02 06 1
check "a poor capture asks for another scan" 0 "retry-scan.*stage-passed.*completed" \
  sh -c "fprintd-enroll -f right-index-finger | tr '\n' ' '"
stop_service
stop_sim
# The finger comes back 400 ms after each lift: time enough to put another one down.
start_sim "$work/merge.state" --finger-delay 400
finger 1
start_service
fprintd-enroll -f right-index-finger >"$work/merge.out" 2>&1 &
client=$!
wait_for 10 grep -q "stage-passed" "$work/merge.out"
finger 5
wait_for 20 sh -c "! kill -0 $client 2>/dev/null"
wait "$client"
merge_status=$?
check "another finger at the second touch: the merge fails and enrolment starts again" 0 \
  "stage-passed.*retry-scan.*stage-passed.*completed" \
  sh -c "test $merge_status -eq 0 && tr '\n' ' ' <'$work/merge.out'"
check "the finger enrolled is the one that stayed" 0 "verify-match" fprintd-verify
stop_service

# ---- Modules behind an open line: swapped, faulty, power-cycled, replugged ---------------------
other_pids=()
# start_other NAME STATE_FILE [OPTION...]: another simulator, not yet behind the relay; its
# line is $work/sim-NAME and its finger $work/finger-NAME.
start_other() {
  local name="$1"
  shift
  echo 0 >"$work/finger-$name"
  "$build/morvex-sim" --link "$work/sim-$name" --finger-file "$work/finger-$name" --state "$@" \
    >>"$work/sim.log" 2>&1 &
  other_pids+=($!)
  pids+=($!)
  wait_for 10 test -L "$work/sim-$name"
}
stop_others() {
  for pid in "${other_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${other_pids[@]}"; do wait "$pid" 2>/dev/null; done
  other_pids=()
}
# ended PATTERN SECONDS COMMAND...: COMMAND's output holds PATTERN and it ended in time.
ended() {
  local pattern="$1" limit="$2" started=$SECONDS
  shift 2
  "$@" >"$work/ended.out" 2>&1
  local took=$((SECONDS - started))
  cat "$work/ended.out"
  echo "ended after about $took s"
  grep -Eq -- "$pattern" "$work/ended.out" && [ "$took" -le "$limit" ]
}
export work
export -f ended
ready_lines() { grep -c " ready " "$service_log"; }
# wait_ready COUNT: the service's log shows more than COUNT "ready" lines.
wait_ready() { wait_for 20 sh -c "test \$(grep -c ' ready ' '$service_log') -gt $1"; }
records_file="$work/state/module-0.records"

echo "a swapped module"
stop_sim
start_sim "$work/home.state"
start_service
finger 1
check "the home module: right index enrolled" 0 "enroll-completed" \
  fprintd-enroll -f right-index-finger
home_slot="$(awk '$2 == "right-index-finger" && $3 == "root" { print $1 }' "$records_file")"
home_id="$(awk 'NR == 2 { print $2 }' "$records_file")"
# Two others hold finger 5 in the same slot: one with an identifier of its own, one with none.
start_other with-id "$work/with-id.state"
start_other without-id "$work/without-id.state"
for name in with-id without-id; do
  echo 5 >"$work/finger-$name"
  "$build/morvex" --device "$work/sim-$name" enrol "$home_slot" >>"$work/morvex.log" 2>&1
done
"$build/morvex" --device "$work/sim-with-id" notepad write 15 "morvexd-idANOTHERMODULE00001" \
  >>"$work/morvex.log" 2>&1
for name in with-id without-id; do
  finger 0
  fprintd-verify >"$work/swap.out" 2>&1 &
  client=$!
  wait_for 10 grep -q "Verify started" "$work/swap.out"
  plug "$work/sim-$name" # finger 5 lies on it
  wait_for 20 sh -c "! kill -0 $client 2>/dev/null"
  wait "$client"
  swap_status=$?
  check "swapped mid-verify for one $name holding finger 5 in slot $home_slot: no match" 0 "" \
    sh -c "test $swap_status -ne 0 && ! grep -q verify-match '$work/swap.out'"
  wait_for 20 test -f "$records_file.module-$home_id"
verdict "  the records are set aside"
  check "  the log says why" 0 "" grep -q "not the one the records belong to" "$service_log"
  before="$(grep -c "are used again" "$service_log")"
  plug "$sim_link"
  wait_for 20 sh -c "test \$(grep -c 'are used again' '$service_log') -gt $before"
verdict "  the home module back: its records are taken back"
  finger 1
  check "  and right index verifies again" 0 "verify-match" fprintd-verify
done
stop_others

echo "a module that refuses every capture"
plug "$sim_link" refuse 01 03
finger 1
check "a verify ends disconnected within 10 s" 0 "verify-disconnected" \
  ended verify-disconnected 10 fprintd-verify
check "  the log says why" 0 "" grep -q "failed 5 captures in a row" "$service_log"
check "  an enrolment too" 0 "enroll-disconnected" \
  ended enroll-disconnected 10 fprintd-enroll -f left-thumb
plug "$sim_link"
check "sound again: the next verify matches" 0 "verify-match" fprintd-verify
check "and the log names the finger" 0 "" \
  grep -q "verification for root: match (right-index-finger)" "$service_log"

echo "a silent module"
finger 0
plug none
check "a verify ends disconnected within 10 s" 0 "verify-disconnected" \
  ended verify-disconnected 10 fprintd-verify
ready="$(ready_lines)"
plug "$sim_link"
finger 1
wait_ready "$ready"
verdict "sound again: the service finds it"
check "  and the next verify matches" 0 "verify-match" fprintd-verify

echo "an idle replug"
lost="$(grep -c "not reachable" "$service_log")"
plug none
wait_for 10 sh -c "test \$(grep -c 'not reachable' '$service_log') -gt $lost"
verdict "unplugged while idle: noticed without an action"
ready="$(ready_lines)"
plug "$sim_link"
sleep 5
check "back for 5 s: it was found while idle" 0 "" test "$(ready_lines)" -gt "$ready"
check "  and the first verify after it matches" 0 "verify-match" fprintd-verify

echo "a module power-cycled behind the open line"
stop_service
home_secret=0D15EA5E
check "the home module gets a password" 0 "new password" \
  sh -c "echo $home_secret | '$build/morvexd' --config '$config' --set-password"
sed -i "s/^identity_page/password = $home_secret\nidentity_page/" "$config"
stop_sim # saves its state, password included
# A twin of the same state: the home module after a power cycle, asking for its password.
cp "$work/home.state" "$work/twin.state"
start_sim "$work/home.state"
start_other twin "$work/twin.state"
start_service
finger 0
fprintd-verify >"$work/cycle.out" 2>&1 &
client=$!
wait_for 10 grep -q "Verify started" "$work/cycle.out"
echo 1 >"$work/finger-twin"
plug "$work/sim-twin"
wait_for 20 sh -c "! kill -0 $client 2>/dev/null"
wait "$client"
cycle_status=$?
check "power-cycled mid-verify: the password is given again and the finger matches" 0 \
  "verify-match" sh -c "test $cycle_status -eq 0 && cat '$work/cycle.out'"
echo 0 >"$work/finger-twin"
start_other stranger "$work/stranger.state" --password 0BADC0DE
echo 1 >"$work/finger-stranger"
# Mid-verify, the line reaches a module whose password the service does not know.
"$python" "$root/service/tests/switch_during_action.py" verify "$relay_control" \
  "$(readlink "$work/sim-stranger")" verify-disconnected >"$work/stranger.out" 2>&1
stranger_status=$?
sed 's/^/        /' "$work/stranger.out"
check "a module refusing the password mid-verify: disconnected within 10 s" 0 "" \
  test "$stranger_status" -eq 0
check "  the log says why" 0 "" grep -q "refuses the configured password" "$service_log"
ready="$(ready_lines)"
plug "$sim_link"
wait_ready "$ready"
verdict "the home module back: found again"
finger 1
check "  and verify matches" 0 "verify-match" fprintd-verify
check "no log holds either password" 0 "" \
  sh -c "! grep -qi -e '$home_secret' -e 0BADC0DE '$work'/morvexd-*.log"
stop_others

echo "what the service keeps, shown and cleaned"
stop_service
morvex_home() { "$build/morvex" --device "$module_link" --password "$home_secret" "$@"; }
# A print of an account that is gone: in the records, with no account of its name.
finger 3
ghost_slot="$(morvex_home --json enrol 2>/dev/null | sed -n 's/.*"slot":\([0-9]*\).*/\1/p')"
echo "$ghost_slot right-thumb no-such-account-any-more" >>"$records_file"
finger 2
unnamed_slot="$(morvex_home --json enrol 2>/dev/null | sed -n 's/.*"slot":\([0-9]*\).*/\1/p')"
check "morvexd --list: users, fingers, slots and the slots no record names" 0 \
  "slot $unnamed_slot: a template no record names" \
  sh -c "'$build/morvexd' --config '$config' --list | tee /dev/stderr | grep -q 'slot $ghost_slot: no-such-account-any-more right-thumb' && '$build/morvexd' --config '$config' --list"
start_service
check "--list with the service running: the records, and why no slots" 0 "the service is running" \
  "$build/morvexd" --config "$config" --list
check "--forget with the service running is refused, naming the way" fail "fprintd-delete" \
  "$build/morvexd" --config "$config" --forget root
check "fprintd-delete for a name without an account" 0 "" \
  fprintd-delete no-such-account-any-more
check "  its record is gone" 0 "" sh -c "! grep -q no-such-account '$records_file'"
finger 4
check "nobody enrols right thumb" 0 "enroll-completed" as_nobody fprintd-enroll -f right-thumb
nobody_slot="$(awk '$3 == "nobody" { print $1 }' "$records_file")"
lost="$(grep -c "not reachable" "$service_log")"
deleted="$(grep -c "the module deleted the templates" "$service_log")"
plug none
wait_for 10 sh -c "test \$(grep -c 'not reachable' '$service_log') -gt $lost"
check "deleting nobody's prints while the module is unplugged" fail "" fprintd-delete nobody
check "  the records keep the delete pending" 0 "" grep -q "^delete $nobody_slot\$" "$records_file"
plug "$sim_link"
wait_for 20 sh -c "test \$(grep -c 'the module deleted the templates' '$service_log') -gt $deleted"
verdict "  the module back: the service deletes it"
plug none # the tool reaches the simulator's own line meanwhile
used="$("$build/morvex" --device "$sim_link" --password "$home_secret" --json list)"
echo "        used slots: $used"
for slot in "$ghost_slot" "$nobody_slot"; do
  check "  slot $slot is empty on the module (morvex)" 0 "" \
    sh -c "! echo '$used' | grep -Eq '[[,]$slot[],]'"
done
plug "$sim_link"
stop_service
check "morvexd --forget root (service stopped)" 0 "deleted the templates" \
  "$build/morvexd" --config "$config" --forget root
check "  no record of root is left" 0 "" sh -c "! grep -q ' root\$' '$records_file'"
check "  and the module holds only the unnamed template (morvex)" 0 "\"used\":\\[$unnamed_slot\\]" \
  "$build/morvex" --device "$module_link" --password "$home_secret" --json list

echo "the bus: object manager, release during a verify"
start_service
finger 1
check "enrol right index again" 0 "enroll-completed" fprintd-enroll -f right-index-finger
finger 0
"$python" - >"$work/bus.out" 2>&1 <<'EOF'
import sys, time
import dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
objects = dbus.Interface(bus.get_object('net.reactivated.Fprint', '/net/reactivated/Fprint'),
                         'org.freedesktop.DBus.ObjectManager').GetManagedObjects()
paths = sorted(str(path) for path in objects)
print('managed objects: %s' % paths)
ok = paths == ['/net/reactivated/Fprint/Device/0', '/net/reactivated/Fprint/Manager'] and \
    'net.reactivated.Fprint.Device' in objects['/net/reactivated/Fprint/Device/0']
device = dbus.Interface(bus.get_object('net.reactivated.Fprint', '/net/reactivated/Fprint/Device/0'),
                        'net.reactivated.Fprint.Device')
loop = GLib.MainLoop()
statuses = []
device.connect_to_signal('VerifyStatus', lambda result, done: statuses.append((str(result), bool(done))))
device.Claim('')
device.VerifyStart('any')
time.sleep(0.5)
device.Release()
GLib.timeout_add(500, loop.quit)
loop.run()
print('after Release: %s' % statuses)
ok = ok and statuses == [('verify-no-match', True)]
sys.exit(0 if ok else 1)
EOF
bus_status=$?
sed 's/^/        /' "$work/bus.out"
check "the object manager lists the Manager and the Device; Release ends a verify with no match" \
  0 "" test "$bus_status" -eq 0
check "log lines are named morvexd" 0 "" sh -c "grep -q '^morvexd-Message' '$service_log' && ! grep -q '(process:' '$service_log'"
stop_service

echo "going back to the stock service: erasing what the service kept"
# As docs/login.md does it, on this tier's own state folder and module.
for user in $(awk 'NR > 2 && $1 != "delete" { print $3 }' "$work"/state/module-*.records | sort -u); do
  "$build/morvexd" --config "$config" --forget "$user" >>"$work/forget.out" 2>&1
done
check "every user forgotten: no record left" 0 "" \
  sh -c "test \$(awk 'NR > 2' '$records_file' | wc -l) -eq 0"
check "morvex empty and the identity page zeroed: the module holds nothing" 0 '"used":\[\]' \
  sh -c "'$build/morvex' --device '$module_link' --password $home_secret empty --yes >/dev/null &&
         '$build/morvex' --device '$module_link' --password $home_secret notepad write 15 '' >/dev/null &&
         '$build/morvex' --device '$module_link' --password $home_secret --json list"

echo "installed files"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1
drop_in="$work/prefix/lib/systemd/system/fprintd.service.d/morvexd.conf"
check "the drop-in runs the installed morvexd of the prefix used" 0 "" \
  sh -c "grep -qx 'ExecStart=$work/prefix/sbin/morvexd --config /etc/morvexd.conf' '$drop_in' &&
         test -x '$work/prefix/sbin/morvexd'"
check "  says where it lives, documents morvexd(8), waits for the drivers" 0 "" \
  sh -c "head -1 '$drop_in' | grep -qx '# $drop_in' && grep -qx 'Documentation=man:morvexd(8)' '$drop_in' &&
         grep -q '^After=modprobe@usbserial.service' '$drop_in'"
check "morvexd(8) is installed and renders cleanly" 0 "" \
  sh -c "test -z \"\$(groff -man -Tutf8 -ww -z '$work/prefix/share/man/man8/morvexd.8' 2>&1)\""

echo "configuration"
chmod 644 "$config"
check "a configuration readable by others is refused" fail "chmod 600" "$build/morvexd" --config "$config"
chmod 600 "$config"
mkfifo -m 600 "$work/fifo.conf"
check "a configuration that is a FIFO is refused at once" fail "not a regular file \(a FIFO\)" \
  "$build/morvexd" --config "$work/fifo.conf"
ln -s "$config" "$work/link.conf"
check "a configuration through a symbolic link is refused, saying so" fail "a symbolic link" \
  "$build/morvexd" --config "$work/link.conf"
mkdir -m 700 "$work/foreign"
chown nobody "$work/foreign"
sed "s|^state_dir = .*|state_dir = $work/foreign|" "$config" >"$work/foreign.conf"
chmod 600 "$work/foreign.conf"
check "a state folder owned by another user is refused" fail "owned by another user.*must be root's" \
  "$build/morvexd" --config "$work/foreign.conf"

if [ "$failures" -gt 0 ]; then
  for log in "$work"/morvexd-*.log; do
    echo "---- $log"
    tail -n 20 "$log"
  done
fi
echo "login: $failures failure(s)"
[ "$failures" -eq 0 ]
