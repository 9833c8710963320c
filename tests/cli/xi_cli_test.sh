#!/usr/bin/env bash
# sevrak-cli xi as a script would run it, on small XI files written here
# byte by byte. Usage: xi_cli_test.sh SEVRAK_CLI
cli=$1
source "$(dirname "$0")/lib.sh"

# sample_header LENGTH LOOP_START LOOP_LENGTH VOLUME FINETUNE TYPE PANNING RELATIVE_NOTE NAME
sample_header() {
  le32 "$1"; le32 "$2"; le32 "$3"; u8 "$4"; u8 "$5"; u8 "$6"; u8 "$7"; u8 "$8"; u8 0; text "$9" 22
}

# write_xi NAME SAMPLE_COUNT: keys 36..40 play sample 1, 41..42 sample 2,
# the rest sample 0 (empty); sample 1 is 8-bit, sample 2 16-bit with a
# ping-pong loop.
write_xi() {
  text 'Extended Instrument: ' 21; text "$1" 22; u8 0x1A; text 'Script' 20; le16 0x0102
  keys 36 0; keys 5 1; keys 2 2; keys 53 0
  le16 0; le16 64; zeros 44                # volume envelope: (0, 64)
  zeros 48                                 # panning envelope
  u8 1; u8 0; zeros 6; u8 1; u8 0          # point counts, sustain and loops, types
  u8 0; u8 2; u8 3; u8 4; le16 2048        # vibrato, fadeout
  zeros 22; le16 "$2"
  zeros 40
  sample_header 4 0 0 64 0 0 128 0 'Kick'
  sample_header 8 2 4 32 -16 0x12 64 -12 'Snare'
  printf '\x01\x01\x01\x01'                # 8-bit ramp 1, 2, 3, 4
  printf '\x00\x01\x00\x01\xff\xfe\x01\x00' # 16-bit 256, 512, 255, 256
}

kit=$work/kit.xi
write_xi 'Test kit' 3 >"$kit"
pass FixtureIsWholeFile test "$(wc -c <"$kit")" -eq $((298 + 3 * 40 + 4 + 8))
write_xi 'Odd \x01 name \xe9' 3 >"$work/odd.xi"
write_xi 'Too many' 17 >"$work/many.xi"
head -c $((298 + 40 + 20)) "$kit" >"$work/cut-headers.xi"
head -c $((298 + 3 * 40 + 6)) "$kit" >"$work/cut-data.xi"
cp "$kit" "$work/pristine.xi"
printf 'not an instrument' >"$work/plain.xi"

check InfoHeader 0 'Name: +Test kit' '^$' -- xi info "$kit"
check InfoTrackerName 0 'Tracker name: +Script' '^$' -- xi info "$kit"
check InfoEnvelope 0 'Volume envelope: +1 points, type 1 \(on\)' '^$' -- xi info "$kit"
check InfoFadeout 0 'Fadeout: +2048' '^$' -- xi info "$kit"
check InfoSampleCount 0 'Samples: +3' '^$' -- xi info "$kit"
check InfoSixteenBitSample 0 '^   2  Snare +8 +2 +4  pingpong +16   32   64   -12   -16$' '^$' -- xi info "$kit"
check InfoKeyRanges 0 '^  sample  0  C0-B2, G3-B7$' '^$' -- xi info "$kit"
check InfoSingleRange 0 '^  sample  2  F3-F#3$' '^$' -- xi info "$kit"
check InfoJsonSample 0 '"name": "Kick", "length": 4, .*"loop_type": "none", "bits": 8' '^$' -- xi info --json "$kit"
check InfoJsonKeyMap 0 '\{"sample": 1, "ranges": \[\{"first": 36, "last": 40, "keys": "C3-E3"\}\]\}' '^$' -- \
  xi info --json "$kit"
# A control character as JSON escapes it; a byte that is not UTF-8 (Latin-1 é) as U+DC00 + byte.
check InfoJsonEscapes 0 '"name": "Odd \\u0001 name \\udce9"' '^$' -- xi info --json "$work/odd.xi"

# The JSON must parse, whatever the names hold.
validator=()
if command -v jq >/dev/null; then
  validator=(jq -e .)
elif command -v python3 >/dev/null; then
  validator=(python3 -m json.tool)
fi
if ((${#validator[@]} > 0)); then
  for file in "$kit" "$work/odd.xi"; do
    pass "JsonParses $(basename "$file")" bash -c 'set -o pipefail; "$1" xi info --json "$2" | "${@:3}" >/dev/null' _ "$cli" "$file" \
      "${validator[@]}"
  done
else
  echo "skip JsonParses: neither jq nor python3"
fi

check InfoNotAnXi 1 '^$' '^The file - .*plain.xi - is not an XI instrument file$' -- xi info "$work/plain.xi"
check InfoTooManySamples 1 '^$' 'is not an XI instrument file' -- xi info "$work/many.xi"
check InfoMissingFile 1 '^$' "^Can't open the file - $work/none.xi \\(No such file or directory\\)$" -- xi info "$work/none.xi"
check InfoCutInHeaders 1 '^$' '^Unexpected end of file - .*cut-headers.xi \(the file ends after 358 bytes, before its data\)$' -- xi info "$work/cut-headers.xi"

cp "$kit" "$work/clear.xi"
check ClearSample 0 'Cleared sample 1' '^$' -- xi clear-sample "$work/clear.xi" 1
pass ClearDropsTheData test "$(wc -c <"$work/clear.xi")" -eq $((298 + 3 * 40 + 8))
check ClearedKeysPlaySampleZero 0 '^  sample  0  C0-E3, G3-B7$' '^$' -- xi info "$work/clear.xi"
check ClearedHeaderIsEmpty 0 '^   1  +0 +0 +0  none +8    0    0     0     0$' '^$' -- xi info "$work/clear.xi"
check ClearSetsTrackerName 0 'Tracker name: +Created by SEVRAK' '^$' -- xi info "$work/clear.xi"
pass ClearLeavesNoTempFile test -z "$(ls -A "$TMPDIR")"

cp "$work/cut-data.xi" "$work/cut-copy.xi"
check ClearCutData 1 '^$' '^Unexpected end of file - .*cut-copy.xi \(the file ends after 424 bytes, before its data\)$' -- xi clear-sample "$work/cut-copy.xi" 1
pass ClearCutDataUnchanged cmp -s "$work/cut-data.xi" "$work/cut-copy.xi"
check ClearNotAnXi 1 '^$' 'is not an XI instrument file' -- xi clear-sample "$work/plain.xi" 0
cp "$kit" "$work/kit-copy.xi"
TMPDIR=$work/missing check ClearNeedsNoTempFolder 0 'Cleared sample 1' '^$' -- xi clear-sample "$work/kit-copy.xi" 1
check ClearNoSuchSample 2 '^$' 'has 3 samples; there is no sample 5' -- xi clear-sample "$kit" 5
check ClearSampleOutOfRange 2 '' 'N' -- xi clear-sample "$kit" 16
check ClearSampleNotANumber 2 '' 'N' -- xi clear-sample "$kit" one
check ClearNeedsNumber 2 '' 'N' -- xi clear-sample "$kit"
check XiNeedsSubcommand 2 '' 'subcommand' -- xi
check XiHelp 0 'clear-sample' '' -- xi --help

exit $((failures > 0))
