#!/usr/bin/env bash
# Times whole runs, as users meet them (start-up, both files, exit), with
# hyperfine, and prints the ratios:
#   - scorvert against the I/O floor (bench/io_floor.c: read the MUS file,
#     write as many bytes as the MIDI file holds) on the dense 65535-byte
#     score and on a large song;
#   - scorvert against wildmidi -x, a one-pass converter, on both;
#   - the verbose listing of the dense score written to a file, against cat
#     copying the same text;
#   - the peak resident memory of each scorvert run.
# Installs hyperfine and wildmidi (Debian) when they are missing.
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
cc -O2 -o "$build/io_floor" bench/io_floor.c

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scorvert=$build/scorvert

for score in dense song; do
  "$build/make_scores" "$score" "$work/$score.mus"
  "$scorvert" -T160 "$work/$score.mus" "$work/$score.mid" >/dev/null
  bytes=$(stat -c %s "$work/$score.mid")
  hyperfine -N -w 50 -r "$runs" --style none --export-json "$work/$score.json" --prepare "rm -f $work/peer.mid $work/ours.mid $work/floor.mid" \
    -n floor "$build/io_floor $work/$score.mus $work/floor.mid $bytes" \
    -n scorvert "$scorvert -T160 $work/$score.mus $work/ours.mid" \
    -n wildmidi "wildmidi -x $work/peer.mid $work/$score.mus" >/dev/null
done

"$scorvert" -v "$work/dense.mus" "$work/listing.mid" >"$work/listing.txt"
hyperfine -N -w 10 -r "$((runs / 5 + 1))" --style none --export-json "$work/listing.json" --output="$work/copy.txt" \
  -n cat "cat $work/listing.txt" \
  -n scorvert "$scorvert -v $work/dense.mus $work/listing.mid" >/dev/null

/usr/bin/python3 - "$work" "$scorvert" <<'EOF'
import json, os, sys

work, scorvert = sys.argv[1], sys.argv[2]

def medians(name):
    with open(os.path.join(work, name + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}

def peak_kib(arguments):
    # posix_spawn, so that the figure is the program's alone, not a forked copy of this one.
    null = os.open(os.devnull, os.O_WRONLY)
    pid = os.posix_spawn(arguments[0], arguments, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, _, usage = os.wait4(pid, 0)
    os.close(null)
    return usage.ru_maxrss

for score in ("dense", "song"):
    m = medians(score)
    print(f"{score:5}: scorvert {m['scorvert'] / m['floor']:.2f}x the I/O floor, "
          f"{m['scorvert'] / m['wildmidi']:.2f}x wildmidi -x (wildmidi {m['wildmidi'] / m['floor']:.2f}x the floor)")
m = medians("listing")
print(f"verbose listing of dense to a file: {m['scorvert'] / m['cat']:.2f}x cat of the same text")
dense = os.path.join(work, "dense.mus")
normal = peak_kib([scorvert, "-T160", dense, os.path.join(work, "peak.mid")])
verbose = peak_kib([scorvert, "-v", dense, os.path.join(work, "peak.mid")])
print(f"peak resident memory on dense: {normal / 1024:.1f} MiB, {verbose / 1024:.1f} MiB verbose")
EOF
