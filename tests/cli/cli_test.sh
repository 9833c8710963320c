#!/usr/bin/env bash
# sevrak-cli as a script would run it: exit codes, what goes to stdout and
# what to stderr. Usage: cli_test.sh SEVRAK_CLI EXAMPLES_DIR BUILD_DIR
cli=$1
song=$2/sevrak-demo.mid
source "$(dirname "$0")/lib.sh"

# The example song has 214 notes: 28 lead, 64 bass, 24 strings, 98 drums.
check InfoPrintsTheFigures 0 'Notes: +214' '^$' -- midi-info "$song"
check InfoPrintsTrackNames 0 ' 5  Drums' '^$' -- midi-info "$song"
# Eight bars, two patterns at 1/16: the song ends where the second does.
check InfoCountsPatternsAtTheGrid 0 '"event_blocks": 2,' '^$' -- midi-info --json --quantize 1/16 "$song"
check InfoJsonNamesTracks 0 '"track_names": \["Sevrak Demo", "Lead", "Bass", "Strings", "Drums"\]' '^$' -- midi-info --json "$song"
# Names that are not UTF-8 are Windows-1252, as the MIDI files of the 1990s
# wrote them; the module keeps its name one byte a character.
be32() { u8 $(($1 >> 24)); u8 $(($1 >> 16)); u8 $(($1 >> 8)); u8 "$1"; }
named_tracks() {
  local name
  printf 'MThd'; be32 6; u8 0; u8 1; u8 0; u8 $#; u8 0; u8 96
  for name in "$@"; do
    local length
    length=$(printf '%b' "$name" | wc -c)
    printf 'MTrk'; be32 $((length + 8))
    u8 0; u8 255; u8 3; u8 "$length"; printf '%b' "$name"; u8 0; u8 255; u8 47; u8 0
  done
}
named_tracks 'Copyright \xA9 1998' 'Sp\xE5r 1' 'Sp\xC3\xA5r 2' >"$work/latin1.mid"
named_tracks 'Sp\xC3\xA5r \xE2\x80\x9C1\xE2\x80\x9D' >"$work/utf8.mid"
check InfoShowsWindows1252SongNameAsUtf8 0 '^Song name: +Copyright © 1998$' '^$' -- midi-info "$work/latin1.mid"
check InfoShowsWindows1252TrackNamesAsUtf8 0 ' 2  Spår 1$' '^$' -- midi-info "$work/latin1.mid"
check InfoJsonShowsWindows1252NamesAsUtf8 0 '"song_name": "Copyright © 1998",' '^$' -- midi-info --json "$work/latin1.mid"
check InfoJsonListsWindows1252AndUtf8Names 0 '"track_names": \["Copyright © 1998", "Spår 1", "Spår 2"\]' '^$' -- midi-info --json "$work/latin1.mid"
check InfoShowsUtf8SongName 0 '^Song name: +Spår “1”$' '^$' -- midi-info "$work/utf8.mid"
module_name() { head -c 37 "$1" | tail -c 20; }
check ConvertWindows1252Name 0 'Total   : 0' '^$' -- convert --patchset "$3/share/sevrak/gm.svp" -o "$work/latin1.xm" "$work/latin1.mid"
pass ModuleKeepsAWindows1252NameAsItIs cmp -s <(module_name "$work/latin1.xm") <(text 'Copyright \xA9 1998' 20)
check ConvertUtf8Name 0 'Total   : 0' '^$' -- convert --patchset "$3/share/sevrak/gm.svp" -o "$work/utf8.xm" "$work/utf8.mid"
pass ModuleGetsAUtf8NameInWindows1252 cmp -s <(module_name "$work/utf8.xm") <(text 'Sp\xE5r \x931\x94' 20)
check SetByKey 0 '"quantize": "1/32"' '^$' -- midi-info --json --set Quantize=1 "$song"
check SwitchedOffChannel 0 '"notes": 116' '^$' -- midi-info --json --set ChanOff=0000000001000000 "$song"
check ReaderErrorOnStderr 1 '^$' 'Can.t open the file' -- midi-info /nonexistent.mid
check NotAMidiFile 1 '^$' 'The file is not a MIDI file' -- midi-info "$0"
check UnknownKey 2 '^$' 'unknown settings key "Loudness"' -- midi-info --set Loudness=3 "$song"
check BadValue 2 '^$' 'invalid value "9" for Quantize' -- midi-info --set Quantize=9 "$song"
check BadQuantize 2 '^$' 'invalid value "1/8" for --quantize' -- midi-info --quantize 1/8 "$song"
check OddChannels 2 '^$' 'invalid value "5" for --channels' -- midi-info --channels 5 "$song"
check SetWithoutEquals 2 '^$' 'KEY=VALUE' -- midi-info --set Quantize "$song"
# Settings files and patch sets.
printf '[Config]\r\nQuantize=2\r\nChanOff=0000000001000000\r\n' >"$work/SEVRAK.INI"
printf '[Patches]\nName0=Piano\nInst0=piano.xi\nModSens0=3\nDrumChan=0\nDrumInst1=/nonexistent/kit.xi\n[KeyRanges]\nInst0=84-127 high.xi\n' >"$work/set.svp"
printf 'not an instrument' >"$work/piano.xi"
check SettingsFileGrid 0 '"quantize": "1/16"' '^$' -- midi-info --json --settings "$work/SEVRAK.INI" "$song"
check SettingsFileChannels 0 '"notes": 116' '^$' -- midi-info --json --settings "$work/SEVRAK.INI" "$song"
check SetOverridesSettingsFile 0 '"quantize": "1/32"' '^$' -- midi-info --json --settings "$work/SEVRAK.INI" --set Quantize=1 "$song"
check MissingSettingsFile 2 '^$' "can't read the settings file" -- midi-info --settings "$work/none.ini" "$song"
check PatchSetShow 0 '  0  Piano +ModSens 3  piano.xi  \[not an XI file\]' '^$' -- patchset show "$work/set.svp"
check PatchSetShowKeyRanges 0 '       keys 84-127  high.xi  \[missing\]' '^$' -- patchset show "$work/set.svp"
check PatchSetJsonKeyRanges 0 '"key_ranges": \[\{"low": 84, "high": 127, "xi": "high.xi", "problem": "missing"\}\]' '^$' -- patchset show --json "$work/set.svp"
check PatchSetShowDrums 0 '  1  /nonexistent/kit.xi  \[missing\]' '^$' -- patchset show "$work/set.svp"
check PatchSetShowNoDrumChannel 0 'Drum channel: +--' '^$' -- patchset show "$work/set.svp"
check PatchSetJson 0 '"program": 0, "name": "Piano", "mod_sens": 3, "xi": "piano.xi", "problem": "not an XI file"' '^$' -- patchset show --json "$work/set.svp"
check PatchSetMissing 1 '^$' 'Patch file - /nonexistent.svp does not exist' -- patchset show /nonexistent.svp

# Conversion with the patch set the build ships.
patches=$3/share/sevrak/gm.svp
check PatchSetShowKits 0 '^   25  TR 808$' '^$' -- patchset show "$patches"
check PatchSetJsonKits 0 '"program": 25, "name": "TR 808", "drum_xis": \[\{"number": 1, "xi": "gm/drums-025-1.xi", "problem": null\}' '^$' -- patchset show --json "$patches"
check ConvertReports 0 'Notes   : 214' '^$' -- convert --patchset "$patches" -o "$work/demo.xm" "$song"
check ConvertLosesNothing 0 'Total   : 0' '^$' -- convert --patchset "$patches" -o "$work/demo.xm" "$song"
check ConvertNamesTheModule 0 "Module: $work/demo.xm" '^$' -- convert --patchset "$patches" -o "$work/demo.xm" "$song"
check ConvertNamesTheDrumChannels 0 '^Drum channels: 10$' '^$' -- convert --dry-run --patchset "$patches" "$song"
check ConvertJsonNamesTheDrumChannels 0 '"drum_channels": \[10\],' '^$' -- convert --dry-run --report json --patchset "$patches" "$song"
if [[ ! -s $work/demo.xm ]]; then echo "FAIL ConvertWritesTheModule"; failures=$((failures + 1)); fi
rm -f "$work/dry.xm"
check ConvertDryRunWritesNothing 0 '"module_file": null' '^$' -- convert --dry-run --report json --patchset "$patches" -o "$work/dry.xm" "$song"
if [[ -e $work/dry.xm ]]; then echo "FAIL DryRunLeftAModule"; failures=$((failures + 1)); fi
check ConvertAutoQuantize 0 '"quantize": "1/64"' '^$' -- convert --dry-run --report json --quantize auto --patchset "$patches" "$song"
# At 300 quarters a minute the song is too fast for 1/64. A settings file
# without Quantize means Auto; one that stores 1/64 keeps it.
printf '[Config]\nChannels=0\n' >"$work/new.ini"
fast=(--set DefTempo=300 --set Tempo=0)
check ConvertNewSettingsFileIsAuto 0 '"quantize": "1/32"' '^$' -- convert --dry-run --report json --settings "$work/new.ini" "${fast[@]}" --patchset "$patches" "$song"
check ConvertStored64thKeepsIt 1 '^$' 'Conversion Error: A too FAST tempo is used, use a coarser quantization value \(towards 1/16\)\.' -- convert --dry-run --settings "$work/new.ini" --set Quantize=0 "${fast[@]}" --patchset "$patches" "$song"
# Without a grid option convert takes a new user's grid, Auto, as a fresh
# window does; --quantize 1/64 keeps the old default.
check ConvertDefaultIsAuto 0 '"quantize": "1/32"' '^$' -- convert --dry-run --report json "${fast[@]}" --patchset "$patches" "$song"
check ConvertDefaultIsAutoInText 0 '^Quantize:  1/32$' '^$' -- convert --dry-run "${fast[@]}" --patchset "$patches" "$song"
check ConvertQuantize64thKeepsIt 1 '^$' 'Conversion Error: A too FAST tempo is used, use a coarser quantization value \(towards 1/16\)\.' -- convert --dry-run --quantize 1/64 "${fast[@]}" --patchset "$patches" "$song"
check InfoAutoShowsTheGridOfTheConversion 0 '"quantize": "1/32"' '^$' -- midi-info --json --set Quantize=-1 "${fast[@]}" "$song"
check ConvertWithoutPatchSetLosesInstruments 0 'Insts   : 116' '' -- convert --dry-run --settings "$work/SEVRAK.INI" --set ChanOff=0000000000000000 --set PatchConfigFile= "$song"
# A settings file's number outside its range converts at the nearest value
# the options allow; each module is checked against the format at the end.
printf '[Config]\nVolumeBoost=-1000\n' >"$work/boost.ini"
check ConvertSettingsBoostBelowRange 0 'Total   : 0' '^$' -- convert --settings "$work/boost.ini" --patchset "$patches" -o "$work/boost.xm" "$song"
printf '[Config]\nChannels=-1\n' >"$work/channels.ini"
check ConvertSettingsChannelsBelowRange 0 'Total   : 0' '^$' -- convert --settings "$work/channels.ini" --patchset "$patches" -o "$work/channels.xm" "$song"
# A patch set the settings file names fails as --patchset of it does.
printf '[Config]\nPatchConfigFile=/nonexistent.svp\n' >"$work/gone.ini"
check ConvertSettingsMissingPatchSet 1 '^$' 'Patch File Load Error: Patch file - /nonexistent.svp does not exist' -- convert --settings "$work/gone.ini" -o "$work/gone.xm" "$song"
check ConvertSetMissingPatchSet 1 '^$' 'Patch File Load Error: Patch file - /nonexistent.svp does not exist' -- convert --set PatchConfigFile=/nonexistent.svp -o "$work/gone.xm" "$song"
printf '[Config]\nPatchConfigFile=%s\n' "$0" >"$work/script.ini"
check ConvertSettingsNotAPatchSet 1 '^$' "Patch File Load Error: The file - $0 - is not a patch file" -- convert --settings "$work/script.ini" -o "$work/gone.xm" "$song"
check ConvertPatchSetNotAPatchSet 1 '^$' "Patch File Load Error: The file - $0 - is not a patch file" -- convert --patchset "$0" -o "$work/gone.xm" "$song"
if [[ -e $work/gone.xm ]]; then echo "FAIL MissingPatchSetLeftAModule"; failures=$((failures + 1)); fi
printf '[Config]\nPatchConfigFile=%s\n' "$patches" >"$work/named.ini"
check ConvertSettingsPatchSet 0 'Total   : 0' '^$' -- convert --dry-run --settings "$work/named.ini" "$song"
check ConvertRefusedFile 1 '^$' 'File Error: The file is not a MIDI file' -- convert --patchset "$patches" -o "$work/bad.xm" "$0"
if [[ -e $work/bad.xm ]]; then echo "FAIL RefusedFileLeftAModule"; failures=$((failures + 1)); fi
check ConvertMissingPatchSet 1 '^$' 'Patch File Load Error: Patch file - /nonexistent.svp does not exist' -- convert --patchset /nonexistent.svp "$song"
check ConvertBadReport 2 '^$' 'invalid value "xml" for --report' -- convert --report xml "$song"
# A module never replaces what the conversion reads, through a link too.
cp "$song" "$work/mine.mid"
ln -s "$work/mine.mid" "$work/link.xm"
check ConvertOverItsMIDIFile 1 '^$' 'would replace .*mine.mid' -- convert --patchset "$patches" -o "$work/mine.mid" "$work/mine.mid"
check ConvertOverALinkToItsMIDIFile 1 '^$' 'would replace .*mine.mid' -- convert --patchset "$patches" -o "$work/link.xm" "$work/mine.mid"
cp "$patches" "$work/copy.svp"
check ConvertOverItsPatchSet 1 '^$' 'would replace .*copy.svp' -- convert --patchset "$work/copy.svp" -o "$work/copy.svp" "$work/mine.mid"
pass ConvertKeptItsInputs cmp -s "$song" "$work/mine.mid"

# Patch sets imported from a SoundFont.
tim=/usr/share/sounds/sf2/TimGM6mb.sf2
if [[ -r $tim ]]; then
  check FromSf2WritesASet 0 '' 'Wrote .*gm.svp: 128 programs .* drum XIs \([0-9]+ keys, 8 kits\)' -- patchset from-sf2 "$tim" "$work/set" --name gm
  check FromSf2SetConverts 0 'Total   : 0' '^$' -- convert --dry-run --patchset "$work/set/gm.svp" "$song"
fi
if [[ -r $tim ]]; then
  mkdir -p "$work/fonts/gm"
  cp "$tim" "$work/fonts/gm.svp"
  cp "$tim" "$work/fonts/gm/000-acoustic-grand-piano.xi"
  check FromSf2OverItsFont 1 '^$' 'would replace the SoundFont' -- patchset from-sf2 "$work/fonts/gm.svp" "$work/fonts" --name gm
  check FromSf2IntoItsFontsFolder 1 '^$' 'would replace the SoundFont' -- patchset from-sf2 "$work/fonts/gm/000-acoustic-grand-piano.xi" "$work/fonts" --name gm
  pass FromSf2KeptItsFont cmp -s "$tim" "$work/fonts/gm.svp"
fi
# Files that cannot be read: each message names the file and the system's reason.
mkdir "$work/afolder"
mkfifo "$work/fifo.svp"
head -c 17000000 /dev/zero > "$work/big.ini"
for named in /dev/zero "$work/afolder" "$work/fifo.svp"; do
  printf '[Config]\nPatchConfigFile=%s\n' "$named" >"$work/names-$(basename "$named").ini"
done
while IFS='|' read -r name want pattern args; do
  eval "set -- $args"
  check "$name" "$want" '' "$pattern" -- "$@"
done <<EOF_CASES
SettingsMissing|2|can't read the settings file \"$work/none.ini\" \\(No such file or directory\\)$|midi-info --settings "$work/none.ini" "$song"
SettingsFolder|2|can't read the settings file \"$work/afolder\" \\(Is a directory\\)$|midi-info --settings "$work/afolder" "$song"
SettingsTooBig|2|can't read the settings file \"$work/big.ini\" \\(the file is larger than 16777216 bytes\\)$|midi-info --settings "$work/big.ini" "$song"
Wav2xiFromAFolder|1|^Can't open the file - $work/afolder \\(Is a directory\\)$|wav2xi "$work/afolder" "$work/o.xi"
XiInfoOfAFolder|1|^Can't open the file - $work/afolder \\(Is a directory\\)$|xi info "$work/afolder"
NamedPatchSetIsADevice|1|^Patch File Load Error: Can't read the patch file - /dev/zero \\(not a regular file\\)$|convert --dry-run --settings "$work/names-zero.ini" "$song"
NamedPatchSetIsAFolder|1|^Patch File Load Error: Can't read the patch file - $work/afolder \\(Is a directory\\)$|convert --dry-run --settings "$work/names-afolder.ini" "$song"
NamedPatchSetIsAFifo|1|^Patch File Load Error: Can't read the patch file - $work/fifo.svp \\(not a regular file\\)$|convert --dry-run --settings "$work/names-fifo.svp.ini" "$song"
EOF_CASES
if [[ -r $tim ]]; then
  # The patch-set file cannot be written (a folder holds its name) after
  # every XI is: the import leaves the set that was there, and nothing of its own.
  check FromSf2UnderAFile 1 '' "^Can't create the folder - $work/big.ini/gm \\(Not a directory\\)$" -- patchset from-sf2 "$tim" "$work/big.ini"
  mkdir -p "$work/whole/gm.svp/x" "$work/whole/gm"
  echo old >"$work/whole/gm/000-acoustic-grand-piano.xi"
  check FromSf2FailingAtTheEnd 1 '' "^Can't create the file - $work/whole/gm.svp" -- patchset from-sf2 "$tim" "$work/whole" --name gm
  pass FromSf2KeptTheOldSet bash -c "[[ \$(ls -A '$work/whole/gm') == 000-acoustic-grand-piano.xi && \$(cat '$work/whole/gm/000-acoustic-grand-piano.xi') == old ]]"
  pass FromSf2LeftNothingOfItsOwn bash -c "[[ \$(ls -A '$work/whole') == \$'gm\\ngm.svp' ]]"
fi
check FromSf2MissingFont 2 '^$' '.' -- patchset from-sf2 /nonexistent.sf2 "$work/none"
check FromSf2NotASoundFont 1 '^$' '.' -- patchset from-sf2 "$song" "$work/none"

# Names pass into JSON as the UTF-8 they are; a byte that is not UTF-8 comes
# out as the lone surrogate U+DC00 + byte.
cp "$song" "$work/my song ♫ ü.mid"
check JsonKeepsUTF8Names 0 '"file": ".*/my song ♫ ü.mid"' '^$' -- midi-info --json "$work/my song ♫ ü.mid"
cp "$song" "$work/odd$(printf '\xff').mid"
check JsonEscapesOtherBytes 0 '"file": ".*/odd\\udcff.mid"' '^$' -- midi-info --json "$work/odd$(printf '\xff').mid"

# A file error names the file and the system's reason.
head -c 30 "$song" >"$work/cut.mid"
check CutFileSaysWhere 1 '^$' "^File Error: Unexpected end of file \\($work/cut.mid: the file ends after 30 bytes" -- \
  convert --dry-run --patchset "$patches" "$work/cut.mid"
check FolderAsMidiFile 1 '^$' "^File Error: Can't open the file \\($work: Is a directory\\)$" -- convert --dry-run "$work"
check MissingMidiFile 1 '^$' "^$work/none.mid: Can't open the file \\(No such file or directory\\)$" -- midi-info "$work/none.mid"
check ModuleInAMissingFolder 1 '' "^File Error: Can't create the file \\($work/none/a.xm: No such file or directory\\)$" -- \
  convert --patchset "$patches" -o "$work/none/a.xm" "$song"
check PatchSetThatIsAFolder 1 '^$' "^Can't read the patch file - $work \\(Is a directory\\)$" -- patchset show "$work"
check PatchSetThatIsNoFile 1 '^$' "^Can't read the patch file - /dev/null \\(not a regular file\\)$" -- patchset show /dev/null
check BinaryFileAsPatchSet 1 '^$' \
  "^Patch File Load Error: The file - $song - is not a patch file \\(it has no \\[Patches\\] section\\)$" -- \
  convert --dry-run --patchset "$song" "$song"

# Words the command line does not know are named.
check NoSubcommand 2 '' 'subcommand' --
check UnknownCommand 2 '' '^sevrak-cli: unknown command "frob" \(one of: convert, midi-info' -- frob
check UnknownXiCommand 2 '' '^sevrak-cli xi: unknown command "frob" \(one of: info, clear-sample\)' -- xi frob
check UnknownOptionBeforeACommand 2 '' '^sevrak-cli: unknown option "--frob"' -- --frob convert "$song"
check UnknownOptionHiddenByAMissingFile 2 '' '^sevrak-cli convert: unknown option "--frob"' -- convert --frob=3
check NegativeValueIsNoOption 2 '' 'Value -5 not in range' -- wav2xi a.wav b.xi --start-level -5
check Version 0 '^sevrak-cli [0-9]' '' -- --version
check Help 0 'midi-info' '' -- --help

exit $((failures > 0))
