#!/usr/bin/env bash
# The desktop program and the installer answer --help and --version by
# printing and ending: without any display, and without opening a window
# where there is one.
# Usage: no_display_test.sh SEVRAK SEVRAK_INSTALL VERSION
set -uo pipefail
sevrak=$1 installer=$2 version=$3
# The work folder, its TMPDIR and `pass`.
source "$(dirname "$0")/../cli/lib.sh"
# No display of any kind, and a home of the test's own.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# expect NAME STATUS PATTERN -- PROGRAM ARGS...: the run ends with STATUS and
# its standard output, without the last line end, matches PATTERN (bash's
# extended regular expression over the whole text). A window that waits for its user is
# stopped after a minute (status 124); Qt's abort for want of a display is 134.
expect() {
  local name=$1 want=$2 pattern=$3
  shift 4
  timeout 60 "$@" >"$work/out" 2>"$work/err"
  local code=$?
  if [[ $code -eq $want && $(cat "$work/out") =~ $pattern ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: exit $code (wanted $want)"
    sed 's/^/  stdout: /' "$work/out" | head -5
    sed 's/^/  stderr: /' "$work/err" | head -5
    failures=$((failures + 1))
  fi
}

for program in "$sevrak" "$installer"; do
  name=${program##*/}
  for option in --version -v; do
    expect "$name $option" 0 "^$name $version\$" -- "$program" "$option"
  done
  expect "$name --help" 0 "^Usage: [^ ]*$name \[options\].*-v, --version" -- "$program" --help
  expect "$name -h" 0 "^Usage: [^ ]*$name \[options\]" -- "$program" -h
  # Qt's parser answers the version first.
  expect "$name -hv" 0 "^$name $version\$" -- "$program" -hv
  expect "$name --help-all" 0 "--platform " -- "$program" --help-all
  expect "$name --help and an unknown option" 1 "" -- "$program" --help --no-such-option
  # With a platform that shows windows, the installer's would wait for its user.
  expect "$name --help with a display" 0 "^Usage: " -- env QT_QPA_PLATFORM=offscreen "$program" --help
done
pass "DesktopHelpDescribesTheFiles" grep -q 'FILE' <(timeout 60 "$sevrak" --help 2>/dev/null)
pass "InstallerHelpSaysWhatItDoes" grep -q 'Installs Sevrak' <(timeout 60 "$installer" --help 2>/dev/null)

((failures == 0)) || { echo "$failures failed"; exit 1; }
