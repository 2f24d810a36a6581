#!/usr/bin/env bash
# Times whole runs, as users meet them (start-up, both files, exit), with
# hyperfine, and prints ratios and page counts:
#   - scorvert against the I/O floor (bench/io_floor.c: read the MUS file,
#     write as many bytes as the MIDI file holds) and against wildmidi -x, a
#     one-pass converter, on the dense 65535-byte score and on a large song:
#     on a RAM disk (/dev/shm), where the programs' own work shows plainly,
#     and on the disk, writing new files and overwriting the earlier ones (on
#     ext4 truncating a file that the previous run wrote waits for that
#     file's writeback, which every program pays alike, and scorvert syncs
#     a file that replaces one before renaming it over the name);
#   - a run that owns a terminal, as at a shell prompt (bench/on_terminal.c:
#     standard input a new pseudo-terminal, never pressed), against the same
#     run with standard input on /dev/null;
#   - the verbose listing of the dense score written to a file, against cat
#     copying the same text;
#   - folder runs of WADs of 1000 and 20000 tiny songs, for the time a song
#     takes as their number grows;
#   - -M of Freedoom's largest MIDI lump and of dense MIDI files of 16, 32,
#     48 and 64 KiB, against the I/O floor (read the MIDI file, write as many
#     bytes as the MUS file holds), on the RAM disk, beside two marks of what
#     any converter costs: the decode floor (bench/decode_floor.c: the I/O
#     floor plus one plain pass over every event, no merge, no time map, no
#     checks), and -M of a file of one note, which costs a run's fixed work
#     (start-up, checks, the file made under a hidden name and renamed);
#   - the minor page faults and peak resident memory of each program.
# Installs hyperfine and wildmidi (Debian) when they are missing. hyperfine's
# warnings about outliers are left out: the rounds are there for them.
#
# The runs of each comparison are split into rounds, so that what the
# machine does meanwhile falls on all commands alike; the ratio shown is the
# median over the rounds of the ratios of medians.
#
#   bench/whole-runs.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v wildmidi >/dev/null || missing+=(wildmidi)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null ||
    { $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null; }
fi

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSCORVERT_TESTS=OFF -DSCORVERT_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target scorvert make_scores >/dev/null
for helper in io_floor decode_floor run_usage on_terminal; do cc -O2 -o "$build/$helper" "bench/$helper.c"; done
rounds=20
scorvert=$(realpath "$build/scorvert")
floor=$(realpath "$build/io_floor")
decode=$(realpath "$build/decode_floor")

disk=$(mktemp -d "$PWD/$build/runs.XXXXXX")
ram=$(mktemp -d /dev/shm/scorvert-runs.XXXXXX)
trap 'rm -rf "$disk" "$ram"' EXIT

# The floor, scorvert and wildmidi on $score in folder $2, as round $1, with
# $3 run before each run.
time_three() {
  hyperfine -N -w 5 -r "$((runs / rounds))" --style none --export-json "$disk/$1.json" --prepare "$3" \
    -n floor "$floor $2/$score.mus $2/floor.mid $bytes" \
    -n scorvert "$scorvert -T160 $2/$score.mus $2/ours.mid" \
    -n wildmidi "wildmidi -x $2/peer.mid $2/$score.mus" >/dev/null 2>&1
}

for score in dense song; do
  "$build/make_scores" "$score" "$disk/$score.mus"
  cp "$disk/$score.mus" "$ram/$score.mus"
  "$scorvert" -T160 "$disk/$score.mus" "$disk/$score.mid" >/dev/null
  bytes=$(stat -c %s "$disk/$score.mid")
  echo "$bytes" >"$disk/$score.bytes"
  for round in $(seq "$rounds"); do
    for place in ram disk; do
      dir=${!place}
      time_three "$score.$place.$round" "$dir" "rm -f $dir/peer.mid $dir/ours.mid $dir/floor.mid"
    done
    # Over the earlier files: scorvert syncs a file that replaces one before
    # its rename, which costs on the disk and nothing on the RAM disk.
    time_three "$score.over.$round" "$disk" "rm -f $disk/peer.mid"
    time_three "$score.ramover.$round" "$ram" "rm -f $ram/peer.mid"
  done
done

for round in $(seq "$rounds"); do
  hyperfine -N -w 5 -r "$((runs / rounds))" --style none --export-json "$disk/terminal.$round.json" \
    -n null "$build/on_terminal -n $scorvert $ram/dense.mus $ram/null.mid" \
    -n terminal "$build/on_terminal $scorvert $ram/dense.mus $ram/terminal.mid" >/dev/null 2>&1
done

# Folder runs of many tiny songs, for the time a song takes as their number grows.
for songs in 1000 20000; do "$build/make_scores" wad "$songs" "$ram/songs$songs.wad"; done
for round in $(seq 5); do
  hyperfine -N -w 1 -r 3 --style none --export-json "$disk/songs.$round.json" --prepare "rm -rf $ram/songs" \
    -n 1000 "$scorvert $ram/songs1000.wad $ram/songs/" \
    -n 20000 "$scorvert $ram/songs20000.wad $ram/songs/" >/dev/null 2>&1
done

# -M: the largest MIDI lump of Freedoom's, and dense files of four sizes.
/usr/bin/python3 - "$ram/largest.mid" <<'PYTHON'
import struct, sys
data = open("/usr/share/games/doom/freedoom2.wad", "rb").read()
count, offset = struct.unpack("<ii", data[4:12])
lumps = [struct.unpack("<ii8s", data[offset + 16 * i:offset + 16 * i + 16]) for i in range(count)]
largest = max((l for l in lumps if data[l[0]:l[0] + 4] == b"MThd"), key=lambda l: l[1])
open(sys.argv[1], "wb").write(data[largest[0]:largest[0] + largest[1]])
PYTHON
midis="largest"
for kib in 16 32 48 64; do "$build/make_scores" midi $((kib * 1024)) "$ram/m$kib.mid"; midis="$midis m$kib"; done
# One note of a quarter at 96 ticks a quarter.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\100\140\200\74\0\0\377\57\0' >"$ram/note.mid"
for midi in $midis note; do
  "$scorvert" -Q -M "$ram/$midi.mid" "$ram/$midi.mus" >/dev/null
  musBytes=$(stat -c %s "$ram/$midi.mus")
  for round in $(seq "$rounds"); do
    hyperfine -N -w 5 -r "$((runs / rounds))" --style none --export-json "$disk/tomus-$midi.$round.json" \
      -n floor "$floor $ram/$midi.mid $ram/floor.mus $musBytes" \
      -n decode "$decode $ram/$midi.mid $ram/decode.mus $musBytes" \
      -n scorvert "$scorvert -Q -M $ram/$midi.mid $ram/ours.mus" >/dev/null 2>&1
  done
done

"$scorvert" -v "$disk/dense.mus" "$disk/listing.mid" >"$disk/listing.txt"
for round in $(seq "$rounds"); do
  hyperfine -N -w 2 -r "$((runs / rounds / 5 + 2))" --style none --export-json "$disk/listing.$round.json" \
    --output="$disk/copy.txt" \
    -n cat "cat $disk/listing.txt" \
    -n scorvert "$scorvert -v $disk/dense.mus $disk/listing.mid" >/dev/null 2>&1
done

/usr/bin/python3 - "$disk" "$ram" "$scorvert" "$floor" "$build" "$rounds" <<'EOF'
import json, os, statistics, subprocess, sys

disk, ram, scorvert, floor, build, rounds = sys.argv[1:6] + [int(sys.argv[6])]

def ratio(name, top, bottom, rounds=rounds):
    ratios = []
    for round in range(1, rounds + 1):
        with open(os.path.join(disk, f"{name}.{round}.json")) as f:
            medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
        ratios.append(medians[top] / medians[bottom])
    return statistics.median(ratios)

def usage(*arguments, output_file=None):
    """Peak resident memory in MiB and minor page faults, the median of 9 runs."""
    runs = []
    for _ in range(9):
        if output_file and os.path.exists(output_file):
            os.remove(output_file)  # new files, as in the timed runs
        output = subprocess.run([os.path.join(build, "run_usage"), *arguments], capture_output=True, text=True,
                                check=True).stdout.split()
        runs.append((int(output[0]) / 1024, int(output[1])))
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)

for score in ("dense", "song"):
    for name, how in ((f"{score}.ram", "RAM disk, new files"), (f"{score}.disk", "disk, new files"),
                      (f"{score}.over", "disk, overwriting"), (f"{score}.ramover", "RAM disk, overwriting")):
        print(f"{score:5} ({how:21}): scorvert {ratio(name, 'scorvert', 'floor'):.2f}x the I/O floor, "
              f"{ratio(name, 'scorvert', 'wildmidi'):.2f}x wildmidi -x "
              f"(wildmidi {ratio(name, 'wildmidi', 'floor'):.2f}x the floor)")
print(f"dense, a run that owns a terminal: {ratio('terminal', 'terminal', 'null'):.2f}x the run without one")
print(f"verbose listing of dense to a file: {ratio('listing', 'scorvert', 'cat'):.2f}x cat of the same text")
print(f"a folder run of 20000 tiny songs: {ratio('songs', '20000', '1000', rounds=5) / 20:.2f}x the time a song "
      f"of one of 1000")
for midi in ("largest", "m16", "m32", "m48", "m64", "note"):
    size = os.path.getsize(os.path.join(ram, f"{midi}.mid"))
    print(f"-M of {midi:7} ({size:6} bytes): {ratio(f'tomus-{midi}', 'scorvert', 'floor'):.2f}x the I/O floor "
          f"(the decode floor {ratio(f'tomus-{midi}', 'decode', 'floor'):.2f}x)")
for score in ("dense", "song"):
    mus, out = os.path.join(ram, f"{score}.mus"), os.path.join(ram, "usage.mid")
    with open(os.path.join(disk, f"{score}.bytes")) as f:
        bytes = f.read().strip()
    ours = usage(scorvert, "-T160", mus, out, output_file=out)
    verbose = usage(scorvert, "-v", mus, out, output_file=out)
    base = usage(floor, mus, out, bytes, output_file=out)
    peer = usage("/usr/bin/wildmidi", "-x", out, mus, output_file=out)
    print(f"{score:5} page faults: scorvert {ours[1]:.0f} (verbose {verbose[1]:.0f}), the I/O floor {base[1]:.0f}, "
          f"wildmidi -x {peer[1]:.0f}; peak memory: scorvert {ours[0]:.1f} MiB (verbose {verbose[0]:.1f}), "
          f"the floor {base[0]:.1f} MiB, wildmidi {peer[0]:.1f} MiB")
EOF
