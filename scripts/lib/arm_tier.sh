#!/usr/bin/env bash
# The arm tier: for arm64 and armhf, the cross-built library, tool and simulator (build-arm64/,
# build-armhf/) are what `file` says; the unit tier runs under qemu-user (sharded over the
# cores); the README's C example, cross-compiled, talks to a native morvex-sim over a pty; the
# ARM morvex enrols and searches on the ARM morvex-sim; and the cross packages
# (dpkg-buildpackage -a, without the console and the service, whose libraries are not
# installed for the targets) build, hold an ARM library and pass lintian.
#   scripts/lib/arm_tier.sh <source folder>
set -uo pipefail

root="$1"
jobs="$(nproc)"
# shellcheck source=scripts/lib/doc_examples.sh
source "$root/scripts/lib/doc_examples.sh"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

work="$(mktemp -d)"
sim_pid=""
trap 'stop_sim; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

fail() {
  echo "arm: $*"
  exit 1
}

# check_arch ARCH TRIPLET QEMU "FILE TEXT" "ELF FLAG TEXT"
check_arch() {
  local arch="$1" triplet="$2" qemu="$3" kind="$4" flags="$5"
  local build="$root/build-$arch" start=$SECONDS
  # The target's run time from its multiarch packages (see the toolchain files).
  local run=("$qemu" -L /)
  for program in libMorvexAPIEx.so.0 morvex morvex-sim tests/unit_tests; do
    local description
    description="$(file -L "$build/$program")"
    [[ "$description" == *"$kind"* ]] || fail "$arch: $program is not $kind: $description"
  done
  readelf -h "$build/libMorvexAPIEx.so.0" | grep -q "Flags:.*$flags" ||
    fail "$arch: the library's ELF flags lack '$flags'"
  echo "arm: $arch: $(file -L "$build/libMorvexAPIEx.so.0" | cut -d, -f1-3)${flags:+, $flags}"

  # The unit tier, one shard a core.
  local shard pids=() status=0
  for ((shard = 0; shard < jobs; shard++)); do
    GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$shard" timeout 600 "${run[@]}" \
      "$build/tests/unit_tests" --gtest_brief=1 </dev/null >"$work/$arch-unit-$shard.log" 2>&1 &
    pids+=($!)
  done
  for shard in "${!pids[@]}"; do
    wait "${pids[$shard]}" || {
      status=1
      cat "$work/$arch-unit-$shard.log"
    }
  done
  [ "$status" -eq 0 ] || fail "$arch: unit tests failed under $qemu"
  local ran
  ran="$(cat "$work/$arch"-unit-*.log | awk '/tests? from .* ran/ {sum += $2} END {print sum + 0}')"
  echo "arm: $arch: the unit tier passed under $qemu ($ran tests in $jobs shards, $((SECONDS - start)) s)"

  # The README's C example, built for the target, against the native virtual module.
  "$triplet-gcc" "$work/app.c" -I"$root/include" -L"$build" -lMorvexAPIEx -o "$work/app-$arch" ||
    fail "$arch: the README's C example does not build"
  start_sim "$work" "$root/build/morvex-sim" || exit 1
  local output
  output="$(MORVEX_COM1="$sim_line" LD_LIBRARY_PATH="$build" timeout 60 "${run[@]}" "$work/app-$arch")"
  stop_sim
  [ "$output" = "the module holds 0 templates" ] || fail "$arch: the C example said: $output"
  echo "arm: $arch: the README's C example against the native morvex-sim says: $output"

  # The target's tool on the target's virtual module, both under qemu.
  start_sim "$work" "${run[@]}" "$build/morvex-sim" --finger 4 || exit 1
  local found
  timeout 120 "${run[@]}" "$build/morvex" --device "$sim_line" enrol 1 >"$work/enrol.out" 2>&1 ||
    fail "$arch: morvex enrol: $(cat "$work/enrol.out")"
  found="$(timeout 120 "${run[@]}" "$build/morvex" --device "$sim_line" --json search 2>"$work/search.err")" ||
    fail "$arch: morvex search: $(cat "$work/search.err")"
  stop_sim
  grep -q '"slot": *1' <<<"$found" || fail "$arch: morvex search did not find slot 1: $found"
  echo "arm: $arch: morvex enrols and finds the finger on morvex-sim, both under $qemu"
}

# cross_packages ARCH "FILE TEXT"
cross_packages() {
  local arch="$1" kind="$2" out="$root/build-deb-$1" start=$SECONDS
  rm -rf "$out"
  mkdir -p "$out/src"
  (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -P -t "$out/src/") ||
    fail "cannot copy the tree"
  (cd "$out/src" && dpkg-buildpackage -a "$arch" -B -Ppkg.morvex.noconsole,pkg.morvex.noservice \
    -us -uc -j"$jobs") >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log"
    fail "$arch: dpkg-buildpackage -a $arch failed ($out/build.log)"
  }
  local deb package
  for package in libmorvexapiex0 libmorvexapiex-dev morvex-tools; do
    deb="$(compgen -G "$out/${package}_*_$arch.deb")" || fail "$arch: no $package package"
    printf '  %-40s %8s bytes, installed %5s KiB\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
      "$(dpkg-deb -f "$deb" Installed-Size)"
  done
  deb="$(compgen -G "$out/libmorvexapiex0_*_$arch.deb")"
  dpkg-deb -x "$deb" "$out/unpacked"
  local library
  library="$(find "$out/unpacked" -name 'libMorvexAPIEx.so.0.*' -type f)"
  [[ "$(file "$library")" == *"$kind"* ]] || fail "$arch: the packaged library is $(file "$library")"
  [[ "$library" == */usr/lib/"$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)"/* ]] ||
    fail "$arch: the library is not in the target's multiarch folder: $library"
  lintian --fail-on error,warning --pedantic --info "$out"/*.changes >"$out/lintian.log" 2>&1
  local lintian_status=$?
  grep -v '^running with root privileges' "$out/lintian.log"
  [ "$lintian_status" -eq 0 ] || fail "$arch: lintian found errors or warnings"
  echo "arm: $arch: packages built in $((SECONDS - start)) s, lintian clean (no console, no service)"
}

readme_example c >"$work/app.c" || exit 1
[ -x "$root/build/morvex-sim" ] || fail "no native morvex-sim in build/"
check_arch arm64 aarch64-linux-gnu qemu-aarch64-static "ARM aarch64" ""
check_arch armhf arm-linux-gnueabihf qemu-arm-static "ARM, EABI5" "hard-float ABI"
cross_packages arm64 "ARM aarch64"
cross_packages armhf "ARM, EABI5"
