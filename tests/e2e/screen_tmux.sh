#!/usr/bin/env bash
# Status screen and keyboard control on a real terminal: vesk runs in an
# 80x25 tmux pane; the screen is read back with capture-pane.
#
# Usage: screen_tmux.sh VESK_BINARY SOURCE_DIR
#
# Checks: banner and windows drawn; "v" turns output off (and on again) with
# its status line; ESC shows the question and "y" sets the stop; no answer for
# six seconds takes the question away; the terminal is back in normal mode
# (icanon, echo) after a normal end, a fatal start-up error, an unreadable
# configuration, SIGTERM, a second signal and a closed output pipe. Without
# tmux or the example installation the test is skipped.
set -uo pipefail

vesk=${1:?vesk binary}
src=${2:?source directory}
example=$src/examples/installation
vesk=$(realpath "$vesk") || exit 1
[ -x "$vesk" ] || { echo "FAIL: $vesk is not executable"; exit 1; }

if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed"
  exit 0
fi
if [ ! -f "$example/gateway.cfg" ]; then
  echo "SKIP: $example/gateway.cfg does not exist yet"
  exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesk-screen-XXXXXX")
sock="vesk-e2e-$$"
cleanup() {
  tmux -L "$sock" kill-server >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
passes=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}

# prepare NAME - a fresh copy of the example installation; its configuration
# has no MAP lines, so reading it pauses 3 seconds with a warning (time to
# press keys before the first phase). Of its UUCP work only the rmail job
# reaches the FTN side then (one message to FidoNet); the news is dumped.
prepare() {
  local dir=$scratch/$1
  rm -rf "$dir"
  cp -r "$example" "$dir"
  sed -i -e '/^[[:space:]]*MAP[[:space:]]/d' -e '/^[[:space:]]*=[[:space:]]/d' "$dir/gateway.cfg"
  echo "$dir"
}

# start NAME DIR ARGS... - run vesk in its own 80x25 tmux session; when it has
# ended, its exit code goes to DIR/rc and the terminal modes to DIR/stty.
start() {
  local name=$1 dir=$2
  shift 2
  rm -f "$dir/rc" "$dir/stty" "$dir/pid"
  local cmd
  printf -v cmd 'cd %q && sh -c '\''echo $$ > pid; exec "$0" "$@"'\'' %q' "$dir" "$vesk"
  local a
  for a in "$@"; do printf -v cmd '%s %q' "$cmd" "$a"; done
  cmd="$cmd; echo \$? > rc.tmp; stty -a > stty; mv rc.tmp rc; sleep 120"
  tmux -L "$sock" new-session -d -s "$name" -x 80 -y 25 "bash --norc --noprofile -c $(printf %q "$cmd")"
}

screen() { tmux -L "$sock" capture-pane -t "$1" -p; }
screen_e() { tmux -L "$sock" capture-pane -t "$1" -p -e; }
keys() { tmux -L "$sock" send-keys -t "$1" "${@:2}"; }

# wait_for NAME TEXT SECONDS - until TEXT is on the screen.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    screen "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
# wait_gone NAME TEXT SECONDS - until TEXT is no longer on the screen.
wait_gone() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    screen "$1" | grep -qF -- "$2" || return 0
    sleep 0.1
  done
  return 1
}
# wait_end DIR SECONDS - until the run has ended.
wait_end() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -f "$1/rc" ] && return 0
    sleep 0.1
  done
  return 1
}
# wait_pid DIR - until the run has written its pid.
wait_pid() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$1/pid" ] && return 0
    sleep 0.1
  done
  return 1
}
# check_normal WHAT DIR - the terminal was left in canonical mode with echo.
check_normal() {
  if [ ! -f "$2/stty" ]; then
    fail "$1: no terminal modes recorded"
  elif grep -qE '(^|[ ;])-icanon([ ;]|$)' "$2/stty" || grep -qE '(^|[ ;])-echo([ ;]|$)' "$2/stty"; then
    fail "$1: terminal left in raw mode: $(grep -oE -- '-?icanon|-?echo ' "$2/stty" | tr '\n' ' ')"
  elif grep -qE '(^|[ ;])icanon([ ;]|$)' "$2/stty" && grep -qE '(^|[ ;])echo([ ;]|$)' "$2/stty"; then
    pass "$1: terminal back in normal mode"
  else
    fail "$1: cannot read the terminal modes"
  fi
}

# ---------------------------------------------------------------- normal run, banner and windows
d=$(prepare normal)
start normal "$d"
if wait_for normal "VESK UUCP <--> FTSC Gateway Software for Linux" 15; then
  pass "banner drawn"
else
  fail "banner not drawn"
fi
if wait_for normal "Warning: No mapping information found" 15; then
  s=$(screen normal)
  # The log window is columns 2-79 of rows 7-12; the header is rows 2-4.
  if echo "$s" | sed -n '2p' | grep -q '^ VESK UUCP' &&
     echo "$s" | sed -n '4p' | grep -q '^ Version information: V.03.021207  (Dec 07 2002)' &&
     echo "$s" | sed -n '7,12p' | grep -qE '^ [0-9]{2}-[0-9]{2}-[0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2} Warning: No mapping'; then
    pass "header and log window in place"
  else
    fail "windows misplaced:"$'\n'"$s"
  fi
  # The windows use black on light grey (30;47).
  if screen_e normal | sed -n '2p' | grep -q $'\e\\[30m\e\\[47m\\|\e\\[30;47m\\|\e\\[47m'; then
    pass "window attribute drawn"
  else
    fail "window attribute not drawn"
  fi
fi
wait_end "$d" 30 || fail "normal run did not end"
[ "$(cat "$d/rc" 2>/dev/null)" = 0 ] || fail "normal run exit code $(cat "$d/rc" 2>/dev/null)"
# The time used is the last status line; the exit handler scrolled the screen
# up one line and left the bottom row clean.
if screen normal | sed -n '6,11p' | grep -qE "^ [0-9 :-]{18} Time used for VESK: 0:00:[0-9]{2}" &&
   [ -z "$(screen normal | sed -n '25p' | tr -d ' ')" ]; then
  pass "time used shown, bottom line clean"
else
  fail "no time used line or no clean bottom line:"$'\n'"$(screen normal)"
fi
check_normal "normal end" "$d"

# ---------------------------------------------------------------- "v" turns output off
d=$(prepare video)
start video "$d"
wait_for video "Warning: No mapping information found" 15 || fail "video: run did not reach the pause"
keys video v
wait_end "$d" 30 || fail "video run did not end"
s=$(screen video)
log=$(cat "$d/logs/vesk.log" 2>/dev/null)
if echo "$s" | grep -q "Video mode turned OFF" && echo "$log" | grep -q "Video mode turned OFF"; then
  pass "v: status line shown and logged"
else
  fail "v: no 'Video mode turned OFF' line"
fi
if echo "$log" | grep -q "Releasing memory" && ! echo "$s" | grep -q "Releasing memory" &&
   echo "$s" | grep -q "Total messages to FidoNet"; then
  pass "v: output off until the totals"
else
  fail "v: output not turned off:"$'\n'"$s"
fi
check_normal "after v" "$d"

d=$(prepare video2)
start video2 "$d"
wait_for video2 "Warning: No mapping information found" 15 || fail "video2: run did not reach the pause"
keys video2 v v
wait_end "$d" 30 || fail "video2 run did not end"
if grep -A1000 "Video mode turned OFF" "$d/logs/vesk.log" 2>/dev/null | grep -q "Video mode turned ON" &&
   screen video2 | grep -q "Releasing memory"; then
  pass "v v: output off and on again"
else
  fail "v v: output not back on"
fi

# ---------------------------------------------------------------- ESC and "y"
d=$(prepare esc_yes)
start esc_yes "$d"
wait_for esc_yes "Warning: No mapping information found" 15 || fail "esc: run did not reach the pause"
keys esc_yes Escape
if wait_for esc_yes "<ESC> hit - do you want to stop processing?  [y/n/esc]" 15; then
  if screen esc_yes | sed -n '11p' | grep -q '^ <ESC> hit'; then
    pass "ESC: question shown on row 11"
  else
    fail "ESC: question misplaced"
  fi
  if screen_e esc_yes | sed -n '11p' | grep -q $'\e\\[5m\\|;5m\\|\e\\[5;'; then
    pass "ESC: question blinks"
  else
    fail "ESC: question does not blink"
  fi
  keys esc_yes y
  if wait_for esc_yes "Aborting after we are done with these files.." 5; then
    pass "y: stop confirmed"
  else
    fail "y: no confirmation shown"
  fi
else
  fail "ESC: no question"
fi
wait_end "$d" 30 || fail "esc run did not end"
if wait_gone esc_yes "<ESC> hit" 1 && ! screen esc_yes | grep -q "Aborting after"; then
  pass "y: covered rows restored"
else
  fail "y: question left on the screen"
fi
check_normal "after ESC y" "$d"

# ---------------------------------------------------------------- ESC without an answer
d=$(prepare esc_wait)
start esc_wait "$d"
wait_for esc_wait "Warning: No mapping information found" 15 || fail "esc wait: run did not reach the pause"
keys esc_wait Escape
if wait_for esc_wait "<ESC> hit - do you want to stop processing?" 15; then
  t0=$(date +%s)
  sleep 3
  if screen esc_wait | grep -q "<ESC> hit"; then
    pass "no answer: question still waiting after 3 s"
  else
    fail "no answer: question gone too early"
  fi
  if wait_gone esc_wait "<ESC> hit" 10; then
    t1=$(date +%s)
    if [ $((t1 - t0)) -ge 4 ] && [ $((t1 - t0)) -le 9 ]; then
      pass "no answer: question gone after about six seconds"
    else
      fail "no answer: question gone after $((t1 - t0)) s"
    fi
  else
    fail "no answer: question never went away"
  fi
else
  fail "esc wait: no question"
fi
wait_end "$d" 30 || fail "esc wait run did not end"
s=$(screen_e esc_wait)
if ! echo "$s" | sed -n '10,13p' | grep -q '44m\|;44'; then
  pass "no answer: rows 10-13 restored"
else
  fail "no answer: blue rows left behind"
fi
if screen esc_wait | grep -q "Continuing gateway operations"; then
  fail "no answer: 'Continuing' shown without an answer"
fi
check_normal "after ESC timeout" "$d"

# ---------------------------------------------------------------- SIGTERM acts as a confirmed stop
d=$(prepare sigterm)
start sigterm "$d"
wait_pid "$d" || fail "sigterm: no pid"
wait_for sigterm "Warning: No mapping information found" 15 || fail "sigterm: run did not reach the pause"
kill -TERM "$(cat "$d/pid")"
wait_end "$d" 30 || fail "sigterm run did not end"
if grep -q "Stop signal received" "$d/logs/vesk.log" 2>/dev/null && grep -q "Total messages to Usenet" "$d/logs/vesk.log"; then
  pass "SIGTERM: stop taken, run closed normally"
else
  fail "SIGTERM: no orderly stop"
fi
check_normal "after SIGTERM" "$d"

# ---------------------------------------------------------------- a second signal ends at once
d=$(prepare sigtwice)
start sigtwice "$d"
wait_pid "$d" || fail "sigtwice: no pid"
wait_for sigtwice "Warning: No mapping information found" 15 || fail "sigtwice: run did not reach the pause"
pid=$(cat "$d/pid")
kill -TERM "$pid"
sleep 0.2
kill -TERM "$pid" 2>/dev/null
wait_end "$d" 30 || fail "sigtwice run did not end"
check_normal "after two signals" "$d"

# ---------------------------------------------------------------- fatal start-up error
d=$(prepare fatal)
sed -i '/^[[:space:]]*MYSITE[[:space:]]/d' "$d/gateway.cfg"
start fatal "$d"
if wait_for fatal "VESK had problems initializing.. Please fix the following problem" 15 &&
   screen fatal | grep -q "Config variable(s) MYSITE not defined."; then
  pass "fatal: failure screen shown"
else
  fail "fatal: no failure screen:"$'\n'"$(screen fatal)"
fi
wait_end "$d" 30 || fail "fatal run did not end"
[ "$(cat "$d/rc" 2>/dev/null)" = 1 ] || fail "fatal: exit code $(cat "$d/rc" 2>/dev/null)"
if screen fatal | grep -q "Config variable(s) MYSITE not defined." && ! screen fatal | grep -q "Time used for VESK"; then
  pass "fatal: failure text stays, exit handler disarmed"
else
  fail "fatal: failure text overwritten"
fi
check_normal "after a fatal error" "$d"

# ---------------------------------------------------------------- unreadable configuration
d=$(prepare missing)
start missing "$d" nosuch.cfg
wait_end "$d" 30 || fail "missing-config run did not end"
[ "$(cat "$d/rc" 2>/dev/null)" = 255 ] || fail "missing config: exit code $(cat "$d/rc" 2>/dev/null)"
check_normal "after an unreadable configuration" "$d"

# ---------------------------------------------------------------- output pipe already closed
# The keyboard is the terminal, the screen a pipe whose reader has gone: the
# first status line ends the run with SIGPIPE, and the keyboard must still be
# given back in normal mode.
d=$(prepare sigpipe)
printf -v cmd 'cd %q && { sleep 0.5; exec %q /NOLOGO; } | true; stty -a > stty; echo 0 > rc; sleep 120' "$d" "$vesk"
tmux -L "$sock" new-session -d -s sigpipe -x 80 -y 25 "bash --norc --noprofile -c $(printf %q "$cmd")"
wait_end "$d" 30 || fail "sigpipe run did not end"
check_normal "after a closed output pipe" "$d"

# ---------------------------------------------------------------- not a terminal: plain lines only
d=$(prepare plain)
(cd "$d" && "$vesk" /NOLOGO > plain.out 2>&1 < /dev/null)
if grep -q $'\e' "$d/plain.out"; then
  fail "plain: escape sequence written to a non-terminal"
elif grep -qE '^[0-9]{2}-[0-9]{2}-[0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2} Total messages to FidoNet: 1$' "$d/plain.out"; then
  pass "plain: one plain line per status line"
else
  fail "plain: status lines missing:"$'\n'"$(cat "$d/plain.out")"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
