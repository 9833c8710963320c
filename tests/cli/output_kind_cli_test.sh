#!/usr/bin/env bash
# Where a command writes a file it meets nothing, a file, a link, or
# something else: a character device or a FIFO gets the bytes and stays what
# it was; a folder, a socket, a loop of links or a file of the kernel's is
# refused with the file and the reason; nothing is ever put in its place.
# Each run has a time limit, so that one that waits on a FIFO fails here.
# Usage: output_kind_cli_test.sh SEVRAK_CLI EXAMPLES_DIR BUILD_DIR [SOUNDFONT]
source "$(dirname "$0")/lib.sh"
real_cli=$1
cli=$work/limited-cli
printf '#!/bin/sh\nexec timeout 60 "%s" "$@"\n' "$real_cli" >"$cli"
chmod +x "$cli"
cp "$2/sevrak-demo.mid" "$work/song.mid"
song=$work/song.mid
patches=$3/share/sevrak/gm.svp

write_wav 22050 16 1 0 1000 -1000 32767 -32768 5 >"$work/hit.wav"

# make KIND PATH: the target; false when this system can't make it.
make() {
  case $1 in
    device) mknod "$2" c 1 3 2>/dev/null ;;
    fifo) mkfifo "$2" ;;
    socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$2" ;;
    loop) ln -s "$2.b" "$2" && ln -s "$2" "$2.b" ;;
    folder) mkdir "$2" ;;
  esac
}
# The kind `find` sees at PATH, links not followed.
kind_of() { find "$1" -maxdepth 0 -printf '%y'; }

# name KIND STAYS REASON (- for "written into")
kinds=(
  "Device device c -"
  "FifoNobodyReads fifo p a_FIFO_that_no_process_reads"
  "Socket socket s a_socket,_not_a_regular_file"
  "LoopOfLinks loop l Too_many_levels_of_symbolic_links"
  "Folder folder d Is_a_directory"
)
for row in "${kinds[@]}"; do
  read -r name kind stays reason <<<"$row"
  reason=${reason//_/ }
  rm -rf "$work/t" && mkdir "$work/t"
  if ! make "$kind" "$work/t/song.xm"; then
    echo "skip $name: this system can't make a $kind (mknod needs privileges)"
    continue
  fi
  make "$kind" "$work/t/hit.xi" && make "$kind" "$work/t/gm.svp"
  if [[ $reason == - ]]; then
    check "Convert$name" 0 '' '' -- convert --patchset "$patches" -o "$work/t/song.xm" "$song"
    check "ConvertOutDir$name" 0 '' '' -- convert --patchset "$patches" --out-dir "$work/t" "$song"
    check "Wav2Xi$name" 0 '' '' -- wav2xi "$work/hit.wav" "$work/t/hit.xi"
  else
    refused="$work/t/song.xm: $reason"
    check "Convert$name" 1 '' "$refused" -- convert --patchset "$patches" -o "$work/t/song.xm" "$song"
    check "ConvertOutDir$name" 1 '' "$refused" -- convert --patchset "$patches" --out-dir "$work/t" "$song"
    check "Wav2Xi$name" 1 '' "$work/t/hit.xi: $reason" -- wav2xi "$work/hit.wav" "$work/t/hit.xi"
  fi
  pass "${name}Stays" test "$(kind_of "$work/t/song.xm")$(kind_of "$work/t/hit.xi")" = "$stays$stays"
  pass "${name}LeavesNoTemporaryFile" bash -c '! compgen -G "$1/.*.sevrak-*"' _ "$work/t"
done

# A FIFO with a reader, as -o /dev/stdout is in a pipe, gets the module. (The
# system's own /dev/null is never a target here: a faulty build would replace it.)
mkfifo "$work/pipe"
cat "$work/pipe" >"$work/piped.xm" &
reader=$!
check ConvertIntoAFifoThatIsRead 0 '' '' -- convert --patchset "$patches" -o "$work/pipe" "$song"
wait "$reader"
"$real_cli" convert --patchset "$patches" -o "$work/file.xm" "$song" >/dev/null 2>&1
pass TheFifoGotTheModule cmp -s "$work/piped.xm" "$work/file.xm"
pass TheFifoStays test "$(kind_of "$work/pipe")" = p

# A dangling link gets the file it names, as an editor does.
mkdir "$work/d" && ln -s made.xm "$work/d/song.xm"
check ConvertThroughADanglingLink 0 '' '' -- convert --patchset "$patches" -o "$work/d/song.xm" "$song"
pass DanglingLinkStays test "$(kind_of "$work/d/song.xm")$(kind_of "$work/d/made.xm")" = lf

# /proc/version is there; it is only not a file that can be replaced.
check ConvertOverAKernelFile 1 '' '/proc/version: a file of the kernel.s proc file system, which can.t be replaced' \
  -- convert --patchset "$patches" -o /proc/version "$song"

# The import's folder and patch-set file follow the same rule.
font=${4:-/usr/share/sounds/sf2/TimGM6mb.sf2}
if [[ -f $font ]]; then
  mkdir "$work/s" && make fifo "$work/s/gm"
  check FromSf2OverAFifo 1 '' "$work/s/gm.*not a folder" -- patchset from-sf2 "$font" "$work/s"
  pass FromSf2FifoStays test "$(kind_of "$work/s/gm")" = p
  pass FromSf2LeavesNoStagingFolder bash -c '! compgen -G "$1/.*.sevrak-*"' _ "$work/s"
else
  echo "skip FromSf2: no SoundFont at $font"
fi

exit $((failures > 0))
