#!/usr/bin/env bash
# Run the gateway once on a scratch copy of the example installation and show
# what it did. Builds the program first when build/vesk is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$top/build/vesk" ]; then
  gen=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  cmake -S "$top" -B "$top/build" "${gen[@]}" >/dev/null
  cmake --build "$top/build" --target vesk -j"$(nproc)"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesk-example-XXXXXX")
cp -r "$top/examples/installation/." "$scratch/"
stamp=$(mktemp "${TMPDIR:-/tmp}/vesk-stamp-XXXXXX")
echo "== installation: $scratch"
cd "$scratch"
set +e
"$top/build/vesk" "$@"
code=$?
set -e
echo "== exit code: $code"
echo "== files written:"
find . -type f -newer "$stamp" ! -name '.keep' | sort
for log in logs/*.log; do
  [ -s "$log" ] || continue
  echo "== $log"
  cat "$log"
done
rm -f "$stamp"
exit $code
