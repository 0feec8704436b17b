#!/usr/bin/env bash
# Every fenced block of README.md and docs/*.md says, in an HTML comment on the line before it,
# who runs it:
#   <!-- run: docs -->                 this tier runs it (sh blocks), against the build's
#                                      programs, each in a folder of its own
#   <!-- run: docs (the end of what scripts/demo prints) -->
#                                      the demo is run, and prints these lines (blank
#                                      ones aside) in this order
#   <!-- run by the TIER tier ... -->  another tier of scripts/test runs it
#   <!-- needs hardware: WHAT -->      not run: it needs a module, a server or a machine
#   <!-- listing: WHAT -->             not a command: a file layout, a table of figures
# A block without one fails the tier.
#   scripts/lib/docs_check.sh <native build>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$1" && pwd)"
tiers=" $(sed -n '/^all_tiers=(/,/^)/p' "$root/scripts/test" | tr -d '()' | sed 's/all_tiers=//' | tr '\n' ' ') "

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# blocks FILE: one record per fenced block, "LINE<TAB>MARKER<TAB>LANGUAGE", and each block's
# text in $work/block-<file>-<line>.
blocks() {
  local file="$1" key
  key="$(echo "${file#"$root"/}" | tr '/.' '__')"
  awk -v out="$work/block-$key-" '
    inside && /^```/ { inside = 0; close(path); next }
    inside { print > path; next }
    /^```/ {
      inside = 1
      language = substr($0, 4)
      path = out NR
      printf "" > path
      marker = previous
      if (marker !~ /^<!-- .* -->$/) marker = ""
      printf "%d\t%s\t%s\n", NR, marker, language
      next
    }
    { previous = $0 }
  ' "$file"
}

failed=0
ran=0
hardware=0
listings=0
others=0
demo_checks=()
for file in "$root/README.md" "$root"/docs/*.md; do
  name="${file#"$root"/}"
  key="$(echo "$name" | tr '/.' '__')"
  while IFS=$'\t' read -r line marker language; do
    block="$work/block-$key-$line"
    case "$marker" in
      "<!-- run: docs (the end of what scripts/demo prints) -->")
        demo_checks+=("$name:$line:$block")
        ;;
      "<!-- run: docs -->")
        if [ "$language" != sh ]; then
          echo "docs: $name:$line: only sh blocks can be run here (this one is '$language')"
          failed=$((failed + 1))
          continue
        fi
        folder="$work/run-$key-$line"
        mkdir -p "$folder/home"
        # The user's own shell, with the build's programs first on PATH and nothing of ours in
        # the environment; a block that hangs is stopped after 60 s.
        if (cd "$folder" && env -i PATH="$build:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$folder/home" \
          TMPDIR="$folder" LANG=C.UTF-8 timeout 60 bash -e "$block" >"$folder/log" 2>&1 \
          </dev/null); then
          ran=$((ran + 1))
        else
          echo "docs: $name:$line: the block failed (exit $?):"
          sed 's/^/    /' "$folder/log" | tail -n 20
          failed=$((failed + 1))
        fi
        ;;
      "<!-- needs hardware: "*) hardware=$((hardware + 1)) ;;
      "<!-- listing: "*) listings=$((listings + 1)) ;;
      "<!-- run by the "*" tier"*)
        tier="${marker#<!-- run by the }"
        tier="${tier%% tier*}"
        if [[ "$tiers" == *" $tier "* ]]; then
          others=$((others + 1))
        else
          echo "docs: $name:$line: names a tier '$tier' that scripts/test does not have"
          failed=$((failed + 1))
        fi
        ;;
      *)
        echo "docs: $name:$line: a block that no tier runs and that is not marked as needing hardware"
        failed=$((failed + 1))
        ;;
    esac
  done < <(blocks "$file")
done

if [ ${#demo_checks[@]} -gt 0 ]; then
  # The demo in the native build (it builds only its two programs there), its output kept.
  if MORVEX_DEMO_BUILD="$build" bash "$root/scripts/demo" >"$work/demo.log" 2>/dev/null </dev/null; then
    for check in "${demo_checks[@]}"; do
      block="${check##*:}"
      where="${check%:*}"
      # The README names the demo's own folder; here it ran in the native build.
      missing="$(sed "s|build-demo/|$build/|g" "$block" | awk -v logfile="$work/demo.log" '
        NF == 0 { next }
        {
          while ((getline seen < logfile) > 0) if (seen == $0) next
          print; exit
        }')"
      if [ -z "$missing" ]; then
        ran=$((ran + 1))
      else
        echo "docs: $where: scripts/demo does not print, or not in this order: $missing"
        failed=$((failed + 1))
      fi
    done
  else
    echo "docs: scripts/demo failed:"
    tail -n 20 "$work/demo.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
fi

echo "docs: $ran blocks run here, $others run by other tiers, $hardware need hardware," \
  "$listings listings, $failed failed"
[ "$failed" -eq 0 ]
