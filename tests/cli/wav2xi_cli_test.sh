#!/usr/bin/env bash
# sevrak-cli wav2xi as a script would run it, on WAV and XI files written
# here byte by byte. Usage: wav2xi_cli_test.sh SEVRAK_CLI
cli=$1
source "$(dirname "$0")/lib.sh"

write_wav 22050 16 1 0 1000 -1000 32767 -32768 5 >"$work/hit.wav"
write_wav 8363 8 1 0 1 50 2 60 1 0 >"$work/quiet.wav"
write_wav 8363 8 1 0 7 0 3 0 >"$work/soft.wav"
write_wav 22050 16 2 1 2 3 4 >"$work/stereo.wav"
write_wav 22050 24 1 1 2 3 >"$work/wide.wav"
printf 'not a wave at all' >"$work/text.wav"
write_kit >"$work/kit.xi"
cp "$work/kit.xi" "$work/pristine.xi"
pass FixturesAreWholeFiles test "$(wc -c <"$work/hit.wav")" -eq 56 -a "$(wc -c <"$work/kit.xi")" -eq $((298 + 80 + 4))

# ---- A new one-sample XI ----
cp "$work/hit.wav" "$work/same.wav"
check CreateOverItsWAV 1 '^$' 'would replace the WAV' -- wav2xi "$work/same.wav" "$work/same.wav"
check AddToItsWAV 1 '^$' 'would replace the WAV' -- wav2xi "$work/same.wav" --add-to "$work/same.wav" --slot 1 --key C4
pass WAVKept cmp -s "$work/hit.wav" "$work/same.wav"
check CreateReportsTheRate 0 'WAV: +.*hit.wav, 22050 Hz, 16-bit, 12 bytes of data' '^$' -- \
  wav2xi "$work/hit.wav" "$work/hit.xi"
check CreateReportsTheTuning 0 'key C4 plays the sample at 22050 Hz \(relative note 16, finetune 100\)' '^$' -- \
  wav2xi "$work/hit.wav" "$work/hit.xi" --start-level 0 --end-level 0
check CreatedSampleHeader 0 '^   0  hit.wav +12 +0 +0  none +16   64  128    16   100$' '^$' -- xi info "$work/hit.xi"
check CreatedKeysAllPlayTheSample 0 '^  sample  0  C0-B7$' '^$' -- xi info "$work/hit.xi"
check CreatedFadeout 0 'Fadeout: +2048' '^$' -- xi info "$work/hit.xi"
# Levels 10 cut below 12 and from -12; the kept 50, 2, 60 peak at 60: 127 / 60.
check CutsAtBothEnds 0 'Cut at start: +2 bytes' '^$' -- \
  wav2xi "$work/quiet.wav" "$work/quiet.xi" --start-level 10 --end-level 10 --maximize
check CutTotal 0 'Cut at end: +2 bytes' '^$' -- \
  wav2xi "$work/quiet.wav" "$work/quiet.xi" --start-level 10 --end-level 10 --maximize
check MaximizedScale 0 'Volume scale: +211.7%' '^$' -- \
  wav2xi "$work/quiet.wav" "$work/quiet.xi" --start-level 10 --end-level 10 --maximize
check TrimmedSampleLength 0 '^   0  quiet.wav +3 ' '^$' -- xi info "$work/quiet.xi"
check LevelsOffCutNothing 0 'Total cut: +0 bytes' '^$' -- \
  wav2xi "$work/quiet.wav" "$work/quiet.xi" --start-level 0 --end-level 0
# Levels 5 and 2 cut below 6 at the start and 2 at the end.
check DefaultStartLevelIsTheDialogs 0 'Cut at start: +1 bytes' '^$' -- wav2xi "$work/soft.wav" "$work/soft.xi"
check DefaultEndLevelIsTheDialogs 0 'Cut at end: +1 bytes' '^$' -- wav2xi "$work/soft.wav" "$work/soft.xi"
check UnscaledIsAHundredPercent 0 'Volume scale: +100.0%' '^$' -- wav2xi "$work/quiet.wav" "$work/quiet.xi"
check KeyByName 0 'key C#1 plays .*relative note 35, finetune 0' '^$' -- \
  wav2xi "$work/quiet.wav" "$work/quiet.xi" --key C#1
check KeyByNumber 0 'key B7 plays .*relative note -47' '^$' -- wav2xi "$work/quiet.wav" "$work/quiet.xi" --key 95

# ---- Refused input ----
cp "$work/hit.xi" "$work/hit-before.xi"
check KeyTooLowForTheRate 1 '' "^The WAV can't be assigned to the selected key/note.$" -- \
  wav2xi "$work/hit.wav" "$work/hit.xi" --key C0
pass RefusedKeyKeepsTheEarlierFile cmp -s "$work/hit.xi" "$work/hit-before.xi"
check Stereo 1 '' '^Only mono WAVEs are allowed. This WAVE is not mono.$' -- wav2xi "$work/stereo.wav" "$work/s.xi"
check TwentyFourBit 1 '' '^This WAVE has an unsupported format.$' -- wav2xi "$work/wide.wav" "$work/w.xi"
check NotAWave 1 '' '^This file is not a WAVE file.$' -- wav2xi "$work/text.wav" "$work/t.xi"
check MissingWav 1 '' "^Can't open the file - $work/none.wav \\(No such file or directory\\)$" -- wav2xi "$work/none.wav" "$work/n.xi"
check FolderMissing 1 '' "^Can't create the file \\($work/no/such.xi: No such file or directory\\)$" -- wav2xi "$work/hit.wav" "$work/no/such.xi"
pass RefusedLeaveNoXi test ! -e "$work/s.xi" -a ! -e "$work/w.xi" -a ! -e "$work/t.xi" -a ! -e "$work/n.xi"

# ---- Into a slot of a drum XI ----
check AddToSlot 0 'Put the sample into slot 3 of .*kit.xi: key D3 plays it at 22050 Hz \(relative note 26, finetune 100\)' \
  '^$' -- wav2xi "$work/hit.wav" --add-to "$work/kit.xi" --slot 3 --key D3
check AddGrowsTheCount 0 'Samples: +4' '^$' -- xi info "$work/kit.xi"
check AddLeavesAnEmptySlot 0 '^   2  +0 +0 +0  none +8    0    0     0     0$' '^$' -- xi info "$work/kit.xi"
check AddKeepsTheOthers 0 '^   1  Kick +4 ' '^$' -- xi info "$work/kit.xi"
check AddMapsTheKey 0 '^  sample  3  D3$' '^$' -- xi info "$work/kit.xi"
pass AddLeavesNoTempFile test -z "$(ls -A "$TMPDIR")"
check AddTakesOverAKey 0 'Key C3 played sample 1 before' '^$' -- \
  wav2xi "$work/hit.wav" --add-to "$work/kit.xi" --slot 4 --key C3 --start-level 0 --end-level 0

cp "$work/pristine.xi" "$work/drum.xi"
check AddKeyTooLow 1 '' "^The WAV can't be assigned to the selected key/note.$" -- \
  wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --slot 2 --key C0
pass FailedAddKeepsTheXi cmp -s "$work/drum.xi" "$work/pristine.xi"
check AddStereo 1 '' 'not mono' -- wav2xi "$work/stereo.wav" --add-to "$work/drum.xi" --slot 2 --key C4
pass FailedReadKeepsTheXi cmp -s "$work/drum.xi" "$work/pristine.xi"
TMPDIR=$work/missing check AddNeedsNoTempFolder 0 'Put the sample into slot 2' '^$' -- \
  wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --slot 2 --key C4
cp "$work/pristine.xi" "$work/drum.xi"
check AddToSampleInUse 2 '' 'Slot 1 of .*drum.xi holds a sample; empty it first' -- \
  wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --slot 1 --key C4
pass SampleInUseKeepsTheXi cmp -s "$work/drum.xi" "$work/pristine.xi"
check AddToNotAnXi 1 '' 'is not an XI instrument file' -- \
  wav2xi "$work/hit.wav" --add-to "$work/text.wav" --slot 1 --key C4
check AddToMissingXi 1 '' "^Can't open the file - $work/none.xi \\(No such file or directory\\)$" -- \
  wav2xi "$work/hit.wav" --add-to "$work/none.xi" --slot 1 --key C4
pass FailedAddsLeaveNoTempFile test -z "$(ls -A "$TMPDIR")"

# ---- Bad arguments ----
check NeitherOutputNorAdd 2 '' 'either OUT.xi or --add-to' -- wav2xi "$work/hit.wav"
check BothOutputAndAdd 2 '' 'excludes' -- wav2xi "$work/hit.wav" "$work/x.xi" --add-to "$work/drum.xi" --slot 2 --key C4
check AddNeedsSlot 2 '' 'slot' -- wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --key C4
check AddNeedsKey 2 '' 'needs --key' -- wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --slot 2
check SlotZero 2 '' 'slot' -- wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --slot 0 --key C4
check SlotSixteen 2 '' 'slot' -- wav2xi "$work/hit.wav" --add-to "$work/drum.xi" --slot 16 --key C4
check KeyPastB7 2 '' 'not a key: C8' -- wav2xi "$work/hit.wav" "$work/x.xi" --key C8
check KeyNumberPast95 2 '' 'not a key: 96' -- wav2xi "$work/hit.wav" "$work/x.xi" --key 96
check KeyNoSuchNote 2 '' 'not a key: H4' -- wav2xi "$work/hit.wav" "$work/x.xi" --key H4
check KeyNoSuchSharp 2 '' 'not a key: E#4' -- wav2xi "$work/hit.wav" "$work/x.xi" --key 'E#4'
check StartLevelPast50 2 '' 'start-level' -- wav2xi "$work/hit.wav" "$work/x.xi" --start-level 51
check EndLevelPast10 2 '' 'end-level' -- wav2xi "$work/hit.wav" "$work/x.xi" --end-level 11
pass BadArgumentsWriteNothing test ! -e "$work/x.xi"
pass BadArgumentsKeepTheXi cmp -s "$work/drum.xi" "$work/pristine.xi"
check Help 0 'add-to' '' -- wav2xi --help

exit $((failures > 0))
