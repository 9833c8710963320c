#!/usr/bin/env bash
# Input that is no regular file — a FIFO, a device that never ends, a folder —
# is refused at once by every command that reads a file, with the file and the
# reason. Each run has a time limit, so that a command that waits fails here
# instead of holding up the tests. Usage: file_kind_cli_test.sh SEVRAK_CLI
source "$(dirname "$0")/lib.sh"
real_cli=$1
cli=$work/limited-cli
printf '#!/bin/sh\nexec timeout ${SEVRAK_FILE_KIND_TIMEOUT:-20} "%s" "$@"\n' "$real_cli" >"$cli"
chmod +x "$cli"

mkfifo "$work/fifo"
mkdir "$work/folder"
printf '[Patches]\nDrumChan=0\n' >"$work/set.svp"

# name FILE REASON
kinds=(
  "Fifo $work/fifo not a regular file"
  "Device /dev/zero not a regular file"
  "Folder $work/folder Is a directory"
)
for kind in "${kinds[@]}"; do
  read -r name file reason <<<"$kind"
  refused="$file.*$reason"
  check "Convert$name" 1 '' "$refused" -- convert --patchset "$work/set.svp" -o "$work/out.xm" "$file"
  check "ConvertPatchSet$name" 1 '' "$refused" -- convert --patchset "$file" -o "$work/out.xm" "$file"
  check "MidiInfo$name" 1 '' "$refused" -- midi-info "$file"
  check "XiInfo$name" 1 '' "$refused" -- xi info "$file"
  check "Wav2Xi$name" 1 '' "$refused" -- wav2xi "$file" "$work/out.xi"
  # The argument check refuses a folder before the reader sees it.
  if [[ $name == Folder ]]; then
    check "FromSf2$name" 2 '' 'directory' -- patchset from-sf2 "$file" "$work/set"
  else
    check "FromSf2$name" 1 '' "$refused" -- patchset from-sf2 "$file" "$work/set"
  fi
  printf '[Patches]\nDrumChan=0\nInst0=%s\n' "$file" >"$work/uses.svp"
  check "PatchSetShow$name" 0 '  0  .*\[(missing|not an XI file)\]' '^$' -- patchset show "$work/uses.svp"
done

exit $((failures > 0))
