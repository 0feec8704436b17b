#!/usr/bin/env bash
# Installs the native build into a staging prefix and builds a C caller against it with
# pkg-config, then links the same caller against the Windows import library (when the cross
# build exists). Both with warnings as errors, so the public header is checked as C too.
#   scripts/lib/package_check.sh <native build> [<cross build>]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
build_win="${2:-}"
stage="$build/stage"
consumer="$root/tests/package/consumer.c"
c_flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)

rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
pc_dir="$(dirname "$(find "$stage" -name MorvexAPIEx.pc | head -n1)")"
export PKG_CONFIG_PATH="$pc_dir"
echo "package: installed into $stage, version $(pkg-config --modversion MorvexAPIEx)"

# shellcheck disable=SC2046
cc "${c_flags[@]}" "$consumer" $(pkg-config --cflags --libs MorvexAPIEx) -o "$build/consumer"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir MorvexAPIEx)" "$build/consumer"

if [ -n "$build_win" ]; then
  i686-w64-mingw32-gcc-posix "${c_flags[@]}" -I"$root/include" "$consumer" \
    "$build_win/libMorvexAPIEx.dll.a" -o "$build_win/consumer.exe"
  echo "package: consumer.exe links against the import library"
fi
