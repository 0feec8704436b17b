#!/usr/bin/env bash
# Installs the native build into a staging prefix and builds a C caller against it with
# pkg-config, then links the same caller against the Windows import library (when the cross
# build exists). Both with warnings as errors, so the public header is checked as C too.
#   scripts/lib/package_check.sh <native build> [<cross build> [<x64 cross build>]]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
build_win="${2:-}"
build_win64="${3:-}"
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
  # What a Windows developer gets: each DLL with its import libraries and .def in bin/<platform>
  # and lib/<platform>, both in one prefix, one header and the C# files.
  stage_win="$build_win/stage"
  rm -rf "$stage_win"
  cmake --install "$build_win" --prefix "$stage_win" >/dev/null
  platforms=(x86)
  if [ -n "$build_win64" ]; then
    x86_64-w64-mingw32-gcc-posix "${c_flags[@]}" -I"$root/include" "$consumer" \
      "$build_win64/libMorvexAPIEx.dll.a" -o "$build_win64/consumer.exe"
    echo "package: the x64 consumer.exe links against the x64 import library"
    cmake --install "$build_win64" --prefix "$stage_win" >/dev/null
    platforms+=(x64)
  fi
  for platform in "${platforms[@]}"; do
    for file in "bin/$platform/MorvexAPIEx.dll" "lib/$platform/libMorvexAPIEx.dll.a" \
      "lib/$platform/MorvexAPIEx.lib" "lib/$platform/MorvexAPIEx.def"; do
      [ -f "$stage_win/$file" ] || {
        echo "package: the cross install has no $file"
        exit 1
      }
    done
  done
  # Each folder holds the DLL of its own platform.
  i686-w64-mingw32-objdump -f "$stage_win/bin/x86/MorvexAPIEx.dll" | grep -q 'file format pei-i386' || {
    echo "package: bin/x86/MorvexAPIEx.dll is not a 32-bit DLL"
    exit 1
  }
  if [ -n "$build_win64" ]; then
    x86_64-w64-mingw32-objdump -f "$stage_win/bin/x64/MorvexAPIEx.dll" |
      grep -q 'file format pei-x86-64' || {
      echo "package: bin/x64/MorvexAPIEx.dll is not a 64-bit DLL"
      exit 1
    }
  fi
  for file in include/MorvexAPIEx.h share/MorvexAPIEx/dotnet/MorvexApi.cs \
    share/MorvexAPIEx/dotnet/Sample.cs; do
    [ -f "$stage_win/$file" ] || {
      echo "package: the cross install has no $file"
      exit 1
    }
  done
  echo "package: the cross install holds MorvexAPIEx.dll and its import libraries for ${platforms[*]}, and the C# files"
fi
for file in share/MorvexAPIEx/dotnet/MorvexApi.cs share/MorvexAPIEx/dotnet/Sample.cs; do
  [ -f "$stage/$file" ] || {
    echo "package: the install has no $file"
    exit 1
  }
done

# The README's C example, exactly as the README gives it: its first shell block (install) in
# the source folder, its second (build and run against morvex-sim) beside app.c, with a fresh
# prefix and build folder of our own instead of /usr/local and build-release/.
readme_block() { # readme_block LANGUAGE N: the Nth fenced block of LANGUAGE in "Using the library from C"
  awk -v language="$1" -v wanted="$2" '
    /^## / { inside = ($0 == "## Using the library from C") }
    inside && $0 == "```" language { count++; if (count == wanted) { copying = 1; next } }
    copying && $0 == "```" { exit }
    copying { print }
  ' "$root/README.md"
}
example="$(mktemp -d)"
trap 'rm -rf "$example"' EXIT
readme_block c 1 >"$example/app.c"
readme_block sh 1 | sed -e "s|^prefix=/usr/local\$|prefix=\"$example/prefix\"|" \
  -e "s| build-release | \"$example/build\" |g; s| build-release\$| \"$example/build\"|" \
  >"$example/install.sh"
readme_block sh 2 >"$example/run.sh"
grep -q "^prefix=\"$example/prefix\"\$" "$example/install.sh" || {
  echo "package: the README's install block no longer sets prefix=/usr/local"
  exit 1
}
grep -q "\"$example/build\"" "$example/install.sh" || {
  echo "package: the README's install block no longer builds in build-release/"
  exit 1
}
recipe_start=$SECONDS
(cd "$root" && bash -e "$example/install.sh" >"$example/install.log" 2>&1) || {
  tail -n 30 "$example/install.log"
  exit 1
}
echo "package: the README's install recipe took $((SECONDS - recipe_start)) s"
# A user's build: no tests, no GoogleTest, no warnings as errors; CI's build keeps them.
if grep -q -- '-Werror' "$example/build/compile_commands.json"; then
  echo "package: the README's install recipe compiles with -Werror"
  exit 1
fi
if [ -d "$example/build/googletest" ] || [ -d "$example/build/tests" ]; then
  echo "package: the README's install recipe builds the tests"
  exit 1
fi
# Installing the library never takes over the fingerprint login, even where the service could
# be built: no morvexd, no systemd file.
if pkg-config --exists gio-2.0 gio-unix-2.0 polkit-gobject-1 &&
  [ -f /usr/share/dbus-1/interfaces/net.reactivated.Fprint.Manager.xml ]; then
  installed_service="$(cd "$example/prefix" && find . -name 'morvexd*' -o -path '*systemd*' | sort)"
  [ -z "$installed_service" ] || {
    echo "package: the README's install recipe installs the login service:" $installed_service
    exit 1
  }
  echo "package: the README's install recipe installs no morvexd and no systemd file"
elif [ "${CI:-}" = true ]; then
  echo "package: GLib, polkit or the stock service's interface files are missing in CI"
  exit 1
else
  echo "package: skipped the check that a user install leaves the login service out (GLib, polkit or the stock service's interface files missing)"
fi
grep -q -- '-Werror' "$build/compile_commands.json" || {
  echo "package: CI's build ($build) no longer compiles with -Werror"
  exit 1
}
output="$(cd "$example" && prefix="$example/prefix" TMPDIR="$example" timeout 60 bash -e run.sh)"
echo "package: the README's example says: $output"
[ "$output" = "the module holds 0 templates" ]
pages=(morvex morvex-sim)
[ ! -x "$example/prefix/bin/morvex-console" ] || pages+=(morvex-console)
for page in "${pages[@]}"; do
  file="$example/prefix/share/man/man1/$page.1"
  [ -f "$file" ] || {
    echo "package: no manual page for $page"
    exit 1
  }
  # Renders without a warning, and has the sections a reader looks for.
  warnings="$(groff -man -Tutf8 -ww -z "$file" 2>&1)"
  [ -z "$warnings" ] || {
    echo "package: $page.1 renders with warnings: $warnings"
    exit 1
  }
  for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$file" || {
      echo "package: $page.1 has no $section section"
      exit 1
    }
  done
done
"$example/prefix/bin/morvex" --version >/dev/null
echo "package: installed morvex and morvex-sim run from the prefix, with their manual pages"

# The README's CMake lines, in a project of their own around app.c, against the fresh prefix.
mkdir -p "$example/cmake-app"
{
  echo "cmake_minimum_required(VERSION 3.20)"
  echo "project(app C)"
  echo "add_executable(app \"$example/app.c\")"
  readme_block cmake 1
} >"$example/cmake-app/CMakeLists.txt"
if ! { cmake -S "$example/cmake-app" -B "$example/cmake-app/build" \
  -DCMAKE_PREFIX_PATH="$example/prefix" && cmake --build "$example/cmake-app/build"; } \
  >"$example/cmake-app.log" 2>&1; then
  tail -n 30 "$example/cmake-app.log"
  echo "package: the README's CMake lines do not build app.c against the install"
  exit 1
fi
echo "package: the README's CMake lines build app.c against the install"

# The development build has the login service (MORVEX_BUILD_SERVICE=ON): its drop-in must run
# the morvexd of the prefix it was installed into, not of the prefix it was configured for.
drop_in="$stage/lib/systemd/system/fprintd.service.d/morvexd.conf"
[ -x "$stage/sbin/morvexd" ] && [ -f "$drop_in" ] || {
  echo "package: $build installs no sbin/morvexd and drop-in (configured without MORVEX_BUILD_SERVICE=ON?)"
  exit 1
}
grep -qx "ExecStart=$stage/sbin/morvexd .*" "$drop_in" || {
  echo "package: the drop-in installed into $stage does not run $stage/sbin/morvexd:"
  grep '^ExecStart=' "$drop_in"
  exit 1
}
echo "package: with MORVEX_BUILD_SERVICE=ON the drop-in runs <prefix>/sbin/morvexd"
