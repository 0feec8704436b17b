#!/usr/bin/env bash
# The browser tier: morvex-console's own unit tests, its server against slow clients and bad
# requests, then headless chromium driven by Selenium through the console's page against
# morvex-sim.
#   scripts/lib/browser_tier.sh <native build>
# Leaves the page's screenshots after an enrolment at 390, 1280 and 1920 px wide in
# <native build>/browser/console-WIDTH.png; console.png there is the 1280 px one, of which the
# guide's picture, docs/console.png, is a copy.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
python=/usr/bin/python3

# A missing tool fails the tier in CI; elsewhere it is skipped with the reason.
missing=""
for program in /usr/bin/chromium /usr/bin/chromedriver "$python"; do
  [ -x "$program" ] || missing+="$program "
done
"$python" -c 'import selenium, PIL' 2>/dev/null || missing+="python3-selenium/python3-pil "
for program in "$build/morvex-console" "$build/morvex-sim" "$build/tools/console/console_tests"; do
  [ -x "$program" ] || missing+="$program "
done
if [ -n "$missing" ]; then
  if [ "${CI:-}" = true ]; then
    echo "browser: missing ${missing% }"
    exit 1
  fi
  echo "skipped: missing ${missing% } (scripts/setup installs the packages)"
  exit 0
fi

"$build/tools/console/console_tests" --gtest_brief=1 </dev/null || exit 1
"$python" "$root/tools/console/tests/server_test.py" "$build" </dev/null || exit 1
"$python" "$root/tools/console/tests/browser_test.py" "$build" "$build/browser" </dev/null
