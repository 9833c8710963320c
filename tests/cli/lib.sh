# Shared by the command-line tests: a work folder with its own TMPDIR, the
# checks, and helpers that write binary files byte by byte.
# The sourcing script sets `cli` to the sevrak-cli under test; ctest sets
# SEVRAK_XM_CHECK to the module checker.
set -uo pipefail
failures=0
work=$(mktemp -d)

# Every module left in the work folder is held against the format before
# the folder goes; a problem fails the script.
check_modules_and_clean() {
  local status=$? modules=()
  mapfile -d '' modules < <(find "$work" -type f -name '*.xm' -print0)
  if ((${#modules[@]} > 0)); then
    if [[ -z ${SEVRAK_XM_CHECK:-} ]]; then
      echo "FAIL ModulesChecked: SEVRAK_XM_CHECK is not set"
      status=1
    elif ! "$SEVRAK_XM_CHECK" "${modules[@]}"; then
      echo "FAIL ModulesAreSound"
      status=1
    fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap check_modules_and_clean EXIT
# Temporary files of a rewrite land here, where the tests can see them.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

# check NAME EXPECTED_EXIT PATTERN_ON_STDOUT PATTERN_ON_STDERR -- ARGS...
check() {
  local name=$1 want=$2 out_pattern=$3 err_pattern=$4
  shift 5
  local out err code
  out=$("$cli" "$@" 2>"$work/stderr") ; code=$?
  err=$(cat "$work/stderr")
  if [[ $code -ne $want ]] || ! grep -Eq -- "$out_pattern" <<<"$out" || ! grep -Eq -- "$err_pattern" <<<"$err"; then
    echo "FAIL $name: exit $code (wanted $want)"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# pass NAME COMMAND...: a check of our own.
pass() {
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# Little-endian numbers and NUL-padded texts.
zeros() { head -c "$1" /dev/zero; }
u8() { printf "\\x$(printf %02x $(($1 & 255)))"; }
le16() { u8 "$1"; u8 $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
text() { printf '%b' "$1"; zeros $(($2 - $(printf '%b' "$1" | wc -c))); }
keys() { local n; for ((n = 0; n < $1; n++)); do u8 "$2"; done; }

# write_wav RATE BITS CHANNELS POINT...: 8-bit points are stored unsigned.
write_wav() {
  local rate=$1 bits=$2 channels=$3 p
  shift 3
  local bytes=$((bits / 8)) length=$(($# * bits / 8))
  printf 'RIFF'; le32 $((36 + length)); printf 'WAVEfmt '; le32 16
  le16 1; le16 "$channels"; le32 "$rate"; le32 $((rate * channels * bytes)); le16 $((channels * bytes)); le16 "$bits"
  printf 'data'; le32 "$length"
  for p in "$@"; do if ((bits == 8)); then u8 $((p + 128)); else le16 $((p & 65535)); fi; done
}

# write_kit: sample 0 empty, sample 1 an 8-bit kick on keys 36..40.
write_kit() {
  text 'Extended Instrument: ' 21; text 'Kit' 22; u8 0x1A; text 'Script' 20; le16 0x0102
  keys 36 0; keys 5 1; keys 55 0
  le16 0; le16 64; zeros 44; zeros 48
  u8 1; u8 0; zeros 6; u8 1; u8 0; zeros 4; le16 2048; zeros 22; le16 2
  zeros 40
  le32 4; le32 0; le32 0; u8 64; u8 0; u8 0; u8 128; u8 0; u8 0; text 'Kick' 22
  printf '\x01\x01\x01\x01'
}
