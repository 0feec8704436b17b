#!/usr/bin/env bash
# The deb tier: builds the Debian packages from a copy of the tree (dpkg-buildpackage writes
# beside the source), runs lintian on each, installs them on this machine, uses what they
# installed (the README's C example against the -dev package, a CMake caller, morvex and
# morvex-sim, the Python guide's example, morvex-console, the service's two states), then
# purges them and checks that nothing of theirs is left. The purge always runs (trap).
#   scripts/lib/deb_tier.sh <output folder>
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$1"
jobs="$(nproc)"
# shellcheck source=scripts/lib/doc_examples.sh
source "$root/scripts/lib/doc_examples.sh"

# Debian's own tools, not a Python or compiler of some other prefix first on PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
packages=(libmorvexapiex0 libmorvexapiex-dev morvex-tools morvex-console morvexd python3-morvex)
drop_in_dir=/etc/systemd/system/fprintd.service.d
drop_in_link="$drop_in_dir/morvexd.conf"
shipped_drop_in=/usr/share/morvexd/fprintd-morvexd.conf

fail() {
  echo "deb: $*"
  exit 1
}

# ---- Build and lintian ----------------------------------------------------------------------
start=$SECONDS
rm -rf "$out"
mkdir -p "$out/src"
(cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -P -t "$out/src/") ||
  fail "cannot copy the tree"
(cd "$out/src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"
  fail "dpkg-buildpackage failed ($out/build.log)"
}
echo "deb: built in $((SECONDS - start)) s:"
debs=()
for package in "${packages[@]}"; do
  file="$(compgen -G "$out/${package}_*.deb")" || fail "no $package package was built"
  debs+=("$file")
  printf '  %-40s %8s bytes, installed %5s KiB\n' "$(basename "$file")" "$(stat -c %s "$file")" \
    "$(dpkg-deb -f "$file" Installed-Size)"
done
# Warnings count as failures: the ones we keep are overridden, with the reason beside them.
lintian --fail-on error,warning --pedantic --info "$out"/*.changes >"$out/lintian.log" 2>&1
lintian_status=$?
grep -v '^running with root privileges' "$out/lintian.log"
[ "$lintian_status" -eq 0 ] || fail "lintian found errors or warnings"
echo "deb: lintian: no errors, no warnings (pedantic, each package)"

# ---- Install, always purged ------------------------------------------------------------------
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qv not-installed ||
    fail "$package is installed already; this tier would not leave the machine as it found it"
done
[ ! -e "$drop_in_link" ] || fail "$drop_in_link exists already"

work="$(mktemp -d)"
sim_pid=""
ours() { find /usr /etc /var/lib -xdev \( -iname '*morvex*' -o -iname 'fprintd.service.d' \) 2>/dev/null | sort; }
ours >"$work/before"
systemd-analyze cat-config systemd/system/fprintd.service >"$work/unit-before" 2>&1
apt_options=(-y -q -o DPkg::Lock::Timeout=900 -o APT::Install-Recommends=false)
present() { # those of the packages that dpkg still knows (installed or with config files)
  dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null | awk '$2 != "un" {print $1}'
}
purge() {
  stop_sim
  local left
  left="$(present "${packages[@]}")"
  [ -n "$left" ] || return 0
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" $left >"$out/purge.log" 2>&1 || {
    echo "deb: apt-get purge failed ($out/purge.log); dpkg --purge instead"
    dpkg --purge $left >>"$out/purge.log" 2>&1
  }
}
cleanup() {
  purge
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Only our packages: anything else they need comes from scripts/setup, and would stay behind.
plan="$(apt-get install -s "${apt_options[@]}" "${debs[@]}" 2>&1)" || {
  echo "$plan" | tail -n 20
  fail "apt-get cannot install the packages"
}
extra="$(echo "$plan" | awk '/^Inst /{print $2}' | grep -vxF -f <(printf '%s\n' "${packages[@]}"))"
[ -z "$extra" ] || fail "installing would also bring in: ${extra//$'\n'/ } (add them to scripts/setup)"
installed_at=$SECONDS
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "${debs[@]}" \
  >"$out/install.log" 2>&1 || {
  tail -n 20 "$out/install.log"
  fail "apt-get install failed"
}
echo "deb: installed ${packages[*]}"

# The README's C example against the installed header, .pc file and library.
readme_example c >"$work/app.c" || exit 1
# shellcheck disable=SC2046
cc "$work/app.c" $(pkg-config --cflags --libs MorvexAPIEx) -o "$work/app" ||
  fail "the README's C example does not build against libmorvexapiex-dev"
start_sim "$work" /usr/bin/morvex-sim || exit 1
output="$(MORVEX_COM1="$sim_line" timeout 60 "$work/app")"
[ "$output" = "the module holds 0 templates" ] || fail "the README's C example said: $output"
echo "deb: the README's C example says: $output"
ldd "$work/app" | grep -Eq "=> (/usr)?/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libMorvexAPIEx.so.0 " ||
  fail "the example does not load the installed library: $(ldd "$work/app")"

# A CMake caller through the installed package file.
mkdir -p "$work/cmake-caller"
cp "$work/app.c" "$work/cmake-caller/app.c"
cat >"$work/cmake-caller/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(caller C)
find_package(MorvexAPIEx REQUIRED)
add_executable(app app.c)
target_link_libraries(app PRIVATE MorvexAPIEx::MorvexAPIEx)
EOF
{ cmake -S "$work/cmake-caller" -B "$work/cmake-caller/build" -G Ninja &&
  cmake --build "$work/cmake-caller/build"; } >"$work/cmake.log" 2>&1 || {
  cat "$work/cmake.log"
  fail "find_package(MorvexAPIEx) does not build a caller"
}
output="$(MORVEX_COM1="$sim_line" timeout 60 "$work/cmake-caller/build/app")"
[ "$output" = "the module holds 0 templates" ] || fail "the CMake caller said: $output"
echo "deb: a CMake caller (find_package(MorvexAPIEx)) builds and runs"
stop_sim

# The installed tools: the tool enrols and finds a finger on the installed virtual module.
start_sim "$work" /usr/bin/morvex-sim --finger 3 || exit 1
morvex() { timeout 60 /usr/bin/morvex --device "$sim_line" "$@"; }
morvex enrol 1 >"$work/enrol.out" 2>&1 || fail "morvex enrol: $(cat "$work/enrol.out")"
found="$(morvex --json search 2>"$work/search.err")" || fail "morvex search: $(cat "$work/search.err")"
grep -q '"slot": *1' <<<"$found" || fail "morvex search did not find slot 1: $found"
stop_sim
man -w morvex morvex-sim morvex-console morvexd >/dev/null || fail "a manual page is missing"
[ -f /usr/share/bash-completion/completions/morvex ] || fail "no bash completion"
echo "deb: morvex enrols and searches on morvex-sim; the manual pages and the completion are there"

# The Python guide's example with the system's Python, from a folder without the sources.
doc_example docs/python.md python >"$work/enrol.py" || exit 1
start_sim "$work" /usr/bin/morvex-sim --finger 2 || exit 1
output="$(cd "$work" && env -u MORVEX_LIBRARY -u PYTHONPATH timeout 120 /usr/bin/python3 enrol.py "$sim_line" 2>&1)" ||
  fail "the Python guide's example failed: $output"
grep -q "^recognised: slot 0, score" <<<"$output" || fail "the Python example said: $output"
where="$(cd "$work" && env -u MORVEX_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
  'import morvex, morvex._library as l; print(morvex.__file__, morvex.__version__, l.load_library()._name)')"
[[ "$where" == /usr/lib/python3/dist-packages/morvex/* ]] || fail "python3 imports morvex from $where"
[[ "$where" == *" $(dpkg-query -W -f='${Version}' python3-morvex) /usr/lib/"* ]] ||
  fail "python3-morvex's version or library is not the package's: $where"
stop_sim
echo "deb: the Python guide's example: $(tail -n 1 <<<"$output") ($where)"

# The Raspberry Pi page's Python example, on the virtual module's line instead of the UART.
doc_example docs/raspberry-pi.md python >"$work/door.py" || exit 1
start_sim "$work" /usr/bin/morvex-sim --finger 5 || exit 1
output="$(cd "$work" && env -u MORVEX_LIBRARY -u PYTHONPATH timeout 120 /usr/bin/python3 door.py "$sim_line" 2>&1)" ||
  fail "the Raspberry Pi page's Python example failed: $output"
stop_sim
[ "$output" = "$(printf '0 templates on the module\nplace a finger\nnot recognised')" ] ||
  fail "the Raspberry Pi page's Python example said: $output"
echo "deb: the Raspberry Pi page's Python example runs (an empty library: not recognised)"

# Without the -dev package (its libMorvexAPIEx.so link) the package finds the runtime library.
DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" libmorvexapiex-dev >"$work/dev.log" 2>&1 ||
  fail "cannot purge libmorvexapiex-dev: $(tail -n 5 "$work/dev.log")"
loaded="$(cd "$work" && env -u MORVEX_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
  'import morvex._library as l; print(l.load_library()._name)')"
[[ "$loaded" == /usr/lib/*/libMorvexAPIEx.so.0 ]] ||
  fail "without libmorvexapiex-dev python3-morvex loads: $loaded"
echo "deb: without libmorvexapiex-dev, python3-morvex loads $loaded"

/usr/bin/morvex-console --help >"$work/console.out" 2>&1 || fail "morvex-console --help failed"
echo "deb: morvex-console --help: $(head -n 1 "$work/console.out")"

# The service: installing it changed no unit; the documented link enables it; undoing it, or
# removing the package, gives the stock unit back.
unit() { systemd-analyze cat-config systemd/system/fprintd.service 2>&1; }
/usr/sbin/morvexd --version >/dev/null || fail "morvexd --version failed"
[ "$(unit)" = "$(cat "$work/unit-before")" ] || fail "installing morvexd changed fprintd.service"
! dpkg -L morvexd | grep -q 'systemd/system' || fail "morvexd ships a unit file or drop-in: $(dpkg -L morvexd | grep systemd/system)"
# The guide's own commands, with systemctl only noted: a running system's fprintd is not ours
# to restart (and the CI machine may run no systemd at all).
guide_block() { # guide_block HEADING: runs the first sh block under it in docs/packages.md
  local block
  block="$(doc_example docs/packages.md sh "$1")" || exit 1
  : >"$work/systemctl.log"
  bash -ec "systemctl() { echo \"systemctl \$*\" >>'$work/systemctl.log'; }; $block" ||
    fail "the commands under '$1' in docs/packages.md failed"
  grep -q 'systemctl daemon-reload' "$work/systemctl.log" ||
    fail "the commands under '$1' do not reload systemd"
}
[ -f "$shipped_drop_in" ] || fail "morvexd does not ship $shipped_drop_in"
guide_block "### Enabling the service"
unit | grep -qx "ExecStart=/usr/sbin/morvexd --config /etc/morvexd.conf" ||
  fail "the enabled drop-in does not run morvexd: $(unit)"
guide_block "### Going back to the stock service"
[ "$(unit)" = "$(cat "$work/unit-before")" ] || fail "undoing it did not give the stock unit back"
# Enabled again: removing the package must undo it by itself.
guide_block "### Enabling the service"
echo "deb: morvexd changes no unit when installed; the guide's link enables it, its undo and the purge undo it"

# ---- Purge and what is left ------------------------------------------------------------------
purge
echo "deb: installed for $((SECONDS - installed_at)) s, purged"
left="$(present "${packages[@]}")"
[ -z "$left" ] || fail "still known to dpkg after the purge: $left"
if [ -e "$drop_in_link" ] || [ -L "$drop_in_link" ]; then fail "the purge left $drop_in_link"; fi
[ "$(unit)" = "$(cat "$work/unit-before")" ] || fail "after the purge fprintd.service is not the stock one"
for deb in "${debs[@]}"; do
  while read -r path; do
    [ -d "$path" ] || [ ! -e "$path" ] || fail "the purge left $path"
  done < <(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}')
done
ours >"$work/after"
diff "$work/before" "$work/after" >"$work/left" || fail "the purge left: $(cat "$work/left")"
echo "deb: purged; nothing of the packages is left in /usr, /etc or /var/lib"
