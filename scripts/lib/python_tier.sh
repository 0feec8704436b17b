#!/usr/bin/env bash
# The morvex package: installed from the source folder into a fresh venv (offline, with the
# system's setuptools and pytest), its platform wheels built into <native build>/python/, and
# pytest against morvex-sim, which also installs the Linux wheel into a venv of its own that
# has nothing else and runs the guide's example from it.
#   scripts/lib/python_tier.sh <native build> [<32-bit cross build> [<64-bit cross build>]]
# A win32 wheel is built too when the 32-bit cross build holds MorvexAPIEx.dll, a win_amd64
# one when the 64-bit cross build does (or MORVEX_DLL_X64 names the x86-64 DLL).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$1" && pwd)"
cross="${2:-$root/build-win}"
cross64="${3:-$root/build-win64}"
# Debian's own Python: the pyenv one found first on some PATHs lacks the Debian modules.
python=/usr/bin/python3
venv="$build/python-venv"
wheels="$build/python"

say() { echo "python: $*"; }

[ -x "$python" ] || {
  say "FAILED, $python is missing (scripts/setup installs it)"
  exit 1
}
for file in "$build/libMorvexAPIEx.so" "$build/morvex-sim"; do
  [ -e "$file" ] || {
    say "FAILED, $file was not built"
    exit 1
  }
done

rm -rf "$venv" "$wheels" "$root/python/build" "$root"/python/src/*.egg-info
"$python" -m venv --system-site-packages "$venv" || exit 1
# Offline: setuptools and pytest come from the system, nothing from a package index.
"$venv/bin/pip" install --quiet --no-build-isolation --no-index "$root/python" || exit 1

linux_wheel="$("$python" "$root/python/build_wheel.py" "$build/libMorvexAPIEx.so" "$wheels")" ||
  exit 1
say "built $linux_wheel"
# A cross build keeps its DLL in bin/.
dll_in() {
  local folder
  for folder in "$1/bin" "$1"; do
    [ -f "$folder/MorvexAPIEx.dll" ] && echo "$folder/MorvexAPIEx.dll" && return 0
  done
  return 1
}
if dll="$(dll_in "$cross")"; then
  "$python" "$root/python/build_wheel.py" "$dll" "$wheels" --platform win32 || exit 1
fi
if dll="${MORVEX_DLL_X64:-$(dll_in "$cross64")}" && [ -f "$dll" ]; then
  "$python" "$root/python/build_wheel.py" "$dll" "$wheels" --platform win_amd64 || exit 1
fi

cd "$root/python" &&
  MORVEX_LIBRARY="$build/libMorvexAPIEx.so" MORVEX_SIM="$build/morvex-sim" \
    MORVEX_VENV="$venv" MORVEX_WHEEL="$linux_wheel" MORVEX_WHEEL_DIR="$wheels" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider tests </dev/null
