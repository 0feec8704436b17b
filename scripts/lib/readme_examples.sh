# Sourced: the README's examples, for the tiers that run them as written.

# readme_example LANGUAGE: the first fenced block of LANGUAGE in README.md.
readme_example() {
  local readme
  readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/README.md"
  awk -v language="$1" '
    $0 == "```" language { copying = 1; next }
    copying && $0 == "```" { found = 1; exit }
    copying { print }
    END { if (!found) exit 1 }
  ' "$readme" || {
    echo "README.md has no \`\`\`$1 example" >&2
    return 1
  }
}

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
