# shellcheck shell=bash
# Sourced: the examples of the README and the guides, for the tiers that run them as written.

# doc_example FILE LANGUAGE [HEADING]: the first fenced block of LANGUAGE in FILE (relative to
# the source folder), or in its section whose heading is HEADING ("## Removing").
doc_example() {
  local file
  file="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/$1"
  awk -v language="$2" -v heading="${3:-}" '
    copying && $0 == "```" { found = 1; exit }
    copying { print; next }
    /^```/ { fenced = !fenced }
    /^#/ && !fenced && heading != "" { inside = ($0 == heading); next }
    heading != "" && !inside { next }
    $0 == "```" language { copying = 1; next }
    END { if (!found) exit 1 }
  ' "$file" || {
    echo "$1 has no \`\`\`$2 example${3:+ under '$3'}" >&2
    return 1
  }
}

# readme_example LANGUAGE: the README's first example in LANGUAGE.
readme_example() { doc_example README.md "$1"; }

# start_sim FOLDER COMMAND...: runs the virtual module (COMMAND: the program, or an emulator and
# the program, and its options) with its line linked at FOLDER/line; sets sim_pid and sim_line
# once the link is there (at most 10 s).
start_sim() {
  local folder="$1"
  shift
  sim_line="$folder/line"
  "$@" --link "$sim_line" >"$folder/sim.out" 2>&1 &
  sim_pid=$!
  local tries=0
  until [ -e "$sim_line" ]; do
    kill -0 "$sim_pid" 2>/dev/null && [ "$tries" -lt 100 ] || {
      echo "morvex-sim did not start: $(cat "$folder/sim.out")" >&2
      return 1
    }
    tries=$((tries + 1))
    sleep 0.1
  done
}

stop_sim() {
  [ -z "${sim_pid:-}" ] && return 0
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}
