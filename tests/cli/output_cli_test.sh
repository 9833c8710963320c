#!/usr/bin/env bash
# What sevrak-cli prints and says: a standard output that cannot be written
# fails the run, usage errors under a JSON report are JSON too, and the texts
# about files name the file and the reason.
# Usage: output_cli_test.sh SEVRAK_CLI EXAMPLES_DIR BUILD_DIR
cli=$1
song=$2/sevrak-demo.mid
patches=$3/share/sevrak/gm.svp
source "$(dirname "$0")/lib.sh"

# ---- Standard output on a full disk ----
cp "$3/share/sevrak/gm/drums-1.xi" "$work/kit.xi"
cp "$song" "$work/mine.mid"
# A one-point 8-bit WAV at 8363 Hz.
{ printf 'RIFF'; le32 37; printf 'WAVEfmt '; le32 16; le16 1; le16 1; le32 8363; le32 8363; le16 1; le16 8
  printf 'data'; le32 1; u8 200; } >"$work/one.wav"
full=(
  "ConvertText|convert --dry-run --patchset $patches $song"
  "ConvertJson|convert --dry-run --report json --patchset $patches $song"
  "BatchJson|convert --dry-run --report json --patchset $patches $song $work/mine.mid"
  "MidiInfo|midi-info $song"
  "MidiInfoJson|midi-info --json $song"
  "XiInfo|xi info $work/kit.xi"
  "XiInfoJson|xi info --json $work/kit.xi"
  "XiClearSample|xi clear-sample $work/kit.xi 1"
  "PatchSetShow|patchset show $patches"
  "PatchSetShowJson|patchset show --json $patches"
  "Wav2Xi|wav2xi $work/one.wav $work/one.xi"
  "Help|--help"
  "Version|--version"
)
for row in "${full[@]}"; do
  IFS='|' read -r name args <<<"$row"
  read -ra words <<<"$args"
  "$cli" "${words[@]}" >/dev/full 2>"$work/stderr"; code=$?
  if [[ $code -ne 0 ]] && grep -q "^sevrak-cli: Can't write to standard output (No space left on device)$" "$work/stderr"; then
    echo "ok   FullStandardOutput$name"
  else
    echo "FAIL FullStandardOutput$name: exit $code"; cat "$work/stderr"; failures=$((failures + 1))
  fi
done
# A file that fails keeps its own exit code, and the message comes all the same.
"$cli" convert --dry-run --report json --patchset "$patches" "$work/none.mid" >/dev/full 2>"$work/stderr"
pass FullStandardOutputKeepsTheFilesExitCode test $? -eq 1
pass FullStandardOutputIsSaidAfterAFailedFile grep -q "Can't write to standard output" "$work/stderr"
# A report of 200 files (about 110 KB) into a file that may not pass 64 KB:
# the write that meets the limit fails the run (the signal of the limit is
# ignored here, as a shell may have it, so the write itself fails).
mkdir "$work/many"
for ((i = 0; i < 200; i++)); do cp "$song" "$work/many/s$i.mid"; done
(ulimit -f 64; trap '' XFSZ; exec "$cli" convert --dry-run --report json --patchset "$patches" "$work/many/"*.mid \
  >"$work/report.json" 2>"$work/stderr"); code=$?
pass ReportCutByAFileSizeLimitFails test $code -eq 1 -a "$(wc -c <"$work/report.json")" -eq 65536
pass ReportCutByAFileSizeLimitSaysWhy grep -q "^sevrak-cli: Can't write to standard output (File too large)$" "$work/stderr"
check WrittenStandardOutputSaysNothing 0 'Total   : 0' '^$' -- convert --dry-run --patchset "$patches" "$song"

# ---- Usage errors under a JSON report ----
# json_error NAME TEXT_PATTERN ARGS...: exit 2, the text on stderr and one
# JSON object on stdout whose error holds it.
json_error() {
  local name=$1 pattern=$2 out code
  shift 2
  out=$("$cli" "$@" 2>"$work/stderr"); code=$?
  if [[ $code -eq 2 ]] && grep -Eq -- "$pattern" "$work/stderr" &&
    /usr/bin/python3 -c '
import json, re, sys
value = json.loads(sys.stdin.read())
error = value["error"]
assert re.search(sys.argv[1], error["text"]), error
assert error["caption"] is None and set(error) == {"caption", "text", "file", "reason"}, error
' "$pattern" <<<"$out"; then
    echo "ok   UsageJson$name"
  else
    echo "FAIL UsageJson$name: exit $code"; echo "  stdout: $out"; cat "$work/stderr"; failures=$((failures + 1))
  fi
}
json_error UnknownOption 'unknown option "--frob"' convert --report json --frob "$song"
json_error MissingFiles 'FILES is required' convert --report json
json_error BadChannels 'invalid value "5" for --channels' convert --report=json --channels 5 "$song"
json_error OutputForABatch '-o names the module of one MIDI file' convert --report json -o "$work/a.xm" "$song" "$song"
json_error Clash 'would both write the module' convert --report json "$song" "$song"
json_error JobsOutOfRange 'Value 0 not in range' convert --report json --jobs 0 "$song" "$song"
json_error MissingSettingsFile "can't read the settings file" convert --report json --settings "$work/none.ini" "$song"
json_error MidiInfoBadQuantize 'invalid value "1/8" for --quantize' midi-info --json --quantize 1/8 "$song"
out=$("$cli" convert --report json --settings "$work/none.ini" "$song" 2>/dev/null)
pass UsageJsonNamesTheSettingsFileAndReason /usr/bin/python3 -c '
import json, sys
e = json.loads(sys.argv[1])["error"]
assert e["file"] == sys.argv[2] and e["reason"] == "No such file or directory", e
' "$out" "$work/none.ini"
check UsageErrorInTextPrintsNothing 2 '^$' 'invalid value "5" for --channels' -- convert --channels 5 "$song"

# ---- Patch-set XIs that cannot be read: the file and the reason ----
# The conversion meets a program's XI that cannot be used: it converts
# without it, and the report names the program, its lost notes and why
# (a dry run too); the module is written without that instrument.
mkdir "$work/folder"
mkfifo "$work/fifo.xi"
truncate -s 3G "$work/big.xi"  # sparse: costs no disk
xis=(
  "Missing|$work/none.xi|No such file or directory"
  "Folder|$work/folder|Is a directory"
  "Device|/dev/zero|not a regular file"
  "Fifo|$work/fifo.xi|not a regular file"
  "TooLarge|$work/big.xi|the file is larger than 268435456 bytes, more than is read"
)
for row in "${xis[@]}"; do
  IFS='|' read -r name xi reason <<<"$row"
  printf '[Patches]\nDrumChan=0\nName0=Piano\nInst0=%s\nInst32=%s\nInst48=%s\nInst80=%s\n' "$xi" "$xi" "$xi" "$xi" >"$work/set.svp"
  check "ProgramXi$name" 0 "^    0 : Piano \\([0-9]+\\): Can't open the instrument file - $xi \\($reason\\)$" '^$' -- \
    convert --patchset "$work/set.svp" -o "$work/out.xm" "$song"
  check "ProgramXiDryRun$name" 0 "^  Insts   : 214$" '^$' -- convert --dry-run --patchset "$work/set.svp" "$song"
  out=$(timeout 20 "$cli" convert --dry-run --report json --patchset "$work/set.svp" "$song" 2>/dev/null)
  pass "ProgramXiJson$name" /usr/bin/python3 -c '
import json, sys
lines = json.loads(sys.argv[1])["programs_without_xi"]
want = "Can\x27t open the instrument file - %s (%s)" % (sys.argv[2], sys.argv[3])
assert lines and lines[0].startswith("0 : Piano (") and lines[0].endswith("): " + want), lines
' "$out" "$xi" "$reason"
done
# Every file of a batch that meets it says why, not only the first to read it.
"$cli" convert --jobs 2 --patchset "$work/set.svp" --out-dir "$work/folder" "$song" "$work/mine.mid" >"$work/stdout" 2>/dev/null
pass BatchFilesEachGiveTheReason test "$(grep -c "0 : Piano ([0-9]*): Can't open the instrument file - $work/big.xi (the file is larger" "$work/stdout")" -eq 2

# A drum XI cut inside its sample headers is named, with how short it is.
head -c $((298 + 40 * 3 + 10)) "$3/share/sevrak/gm/drums-1.xi" >"$work/cut.xi"
printf '[Patches]\nDrumChan=10\nDrumInst1=%s\n' "$work/cut.xi" >"$work/drums.svp"
check CutDrumXiIsNamed 1 '' "^Conversion Error: Unexpected end of file - $work/cut.xi \\(the file ends after 428 bytes, before its data\\)$" -- \
  convert --dry-run --patchset "$work/drums.svp" "$song"

# ---- Settings files in the encodings editors save ----
printf '\xEF\xBB\xBF[Config]\r\nChannels=12\r\n' >"$work/bom.ini"
printf '[Config]\rChannels=12\r' >"$work/cr.ini"
# utf16 le|be TEXT: TEXT after its byte-order mark, two bytes a character.
utf16() {
  local i
  if [[ $1 == le ]]; then printf '\xFF\xFE'; else printf '\xFE\xFF'; fi
  for ((i = 0; i < ${#2}; i++)); do
    if [[ $1 == le ]]; then printf '%s\0' "${2:i:1}"; else printf '\0%s' "${2:i:1}"; fi
  done
}
utf16 le $'[Config]\nChannels=12\n' >"$work/utf16le.ini"
utf16 be $'[Config]\nChannels=12\n' >"$work/utf16be.ini"
pass Utf16FixturesAreWhole test "$(wc -c <"$work/utf16le.ini")" -eq 44 -a "$(od -An -c -j4 -N4 "$work/utf16be.ini" | tr -d ' ')" = '\0C\0o'
check SettingsAfterAByteOrderMark 0 '"Chans": 12' '^$' -- convert --dry-run --report json --patchset "$patches" --settings "$work/bom.ini" "$song"
check SettingsWithCrLineEnds 0 '"Chans": 12' '^$' -- convert --dry-run --report json --patchset "$patches" --settings "$work/cr.ini" "$song"
for order in le be; do
  check "SettingsInUtf16${order^^}" 2 '' "^sevrak-cli: can't read the settings file \"$work/utf16$order.ini\" \\(the file is in UTF-16; save it as UTF-8\\)$" -- \
    convert --dry-run --patchset "$patches" --settings "$work/utf16$order.ini" "$song"
done

exit $((failures > 0))
