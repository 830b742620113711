#!/usr/bin/env bash
# Run the gateway once on a scratch copy of the example installation and show
# what it did: the files it wrote, the inputs it consumed, its logs. Builds the program first when build/vesk is missing (quietly;
# the build's output is shown only when it fails).
#
#   examples/run-example.sh [--keep] [switches for vesk ...]
#
# The scratch copy is removed at the end; with --keep it stays and its path
# is printed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
if [ ! -x "$top/build/vesk" ]; then
  echo "== building $top/build/vesk (first run only)"
  gen=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  log=$(mktemp "${TMPDIR:-/tmp}/vesk-build-XXXXXX")
  if ! { cmake -S "$top" -B "$top/build" "${gen[@]}" && cmake --build "$top/build" --target vesk -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "== build failed" >&2
    exit 1
  fi
  rm -f "$log"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesk-example-XXXXXX")
stamp=
finish() {
  [ -z "$stamp" ] || rm -f "$stamp"
  if [ "$keep" = 1 ]; then
    echo "== kept the installation: $scratch"
  else
    rm -rf "$scratch"
  fi
}
trap finish EXIT
cp -r "$top/examples/installation/." "$scratch/"
stamp=$(mktemp "${TMPDIR:-/tmp}/vesk-stamp-XXXXXX")
echo "== installation: $scratch (a scratch copy of examples/installation)"
cd "$scratch"
before=$(find . -type f ! -name '.keep' | sort)
set +e
"$top/build/vesk" "$@"
code=$?
set -e
echo "== exit code: $code"
echo "== files written:"
find . -type f -newer "$stamp" ! -name '.keep' | sort
echo "== files removed (consumed inputs):"
comm -23 <(echo "$before") <(find . -type f ! -name '.keep' | sort)
for log in logs/*.log; do
  [ -s "$log" ] || continue
  echo "== $log"
  cat "$log"
done
cd /
exit $code
