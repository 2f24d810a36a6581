#!/usr/bin/env bash
# Times whole runs, as users meet them (start-up, both files, exit), with
# hyperfine, and prints the ratios:
#   - scorvert against the I/O floor (bench/io_floor.c: read the MUS file,
#     write as many bytes as the MIDI file holds) on the dense 65535-byte
#     score and on a large song;
#   - scorvert against wildmidi -x, a one-pass converter, on both;
#   - the verbose listing of the dense score written to a file, against cat
#     copying the same text;
#   - the same with scorvert and the floor overwriting their earlier output,
#     as wildmidi -x will not (its output is always removed first): on ext4
#     truncating a file and closing it again starts its writeback at once;
#   - the peak resident memory of each scorvert run.
# Installs hyperfine and wildmidi (Debian) when they are missing.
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
cc -O2 -o "$build/io_floor" bench/io_floor.c
cc -O2 -o "$build/peak_rss" bench/peak_rss.c
rounds=5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scorvert=$build/scorvert

for score in dense song; do
  "$build/make_scores" "$score" "$work/$score.mus"
  "$scorvert" -T160 "$work/$score.mus" "$work/$score.mid" >/dev/null
  bytes=$(stat -c %s "$work/$score.mid")
  for round in $(seq "$rounds"); do
    hyperfine -N -w 20 -r "$((runs / rounds))" --style none --export-json "$work/$score.$round.json" \
      --prepare "rm -f $work/peer.mid $work/ours.mid $work/floor.mid" \
      -n floor "$build/io_floor $work/$score.mus $work/floor.mid $bytes" \
      -n scorvert "$scorvert -T160 $work/$score.mus $work/ours.mid" \
      -n wildmidi "wildmidi -x $work/peer.mid $work/$score.mus" >/dev/null
    hyperfine -N -w 20 -r "$((runs / rounds))" --style none --export-json "$work/$score.over.$round.json" \
      --prepare "rm -f $work/peer.mid" \
      -n floor "$build/io_floor $work/$score.mus $work/floor.mid $bytes" \
      -n scorvert "$scorvert -T160 $work/$score.mus $work/ours.mid" \
      -n wildmidi "wildmidi -x $work/peer.mid $work/$score.mus" >/dev/null
  done
done

"$scorvert" -v "$work/dense.mus" "$work/listing.mid" >"$work/listing.txt"
for round in $(seq "$rounds"); do
  hyperfine -N -w 5 -r "$((runs / rounds / 5 + 2))" --style none --export-json "$work/listing.$round.json" \
    --output="$work/copy.txt" \
    -n cat "cat $work/listing.txt" \
    -n scorvert "$scorvert -v $work/dense.mus $work/listing.mid" >/dev/null
done

/usr/bin/python3 - "$work" "$scorvert" "$build" "$rounds" <<'EOF'
import json, os, statistics, subprocess, sys

work, scorvert, build, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def ratio(name, top, bottom):
    ratios = []
    for round in range(1, rounds + 1):
        with open(os.path.join(work, f"{name}.{round}.json")) as f:
            medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
        ratios.append(medians[top] / medians[bottom])
    return statistics.median(ratios)

def peak_mib(*arguments):
    output = subprocess.run([os.path.join(build, "peak_rss"), *arguments], capture_output=True, text=True,
                            check=True).stdout
    return int(output.split()[-1]) / 1024

for score in ("dense", "song"):
    for name, how in ((score, "new files"), (score + ".over", "overwriting")):
        print(f"{score:5} ({how:11}): scorvert {ratio(name, 'scorvert', 'floor'):.2f}x the I/O floor, "
              f"{ratio(name, 'scorvert', 'wildmidi'):.2f}x wildmidi -x "
              f"(wildmidi {ratio(name, 'wildmidi', 'floor'):.2f}x the floor)")
print(f"verbose listing of dense to a file: {ratio('listing', 'scorvert', 'cat'):.2f}x cat of the same text")
dense, peak = os.path.join(work, "dense.mus"), os.path.join(work, "peak.mid")
print(f"peak resident memory on dense: {peak_mib(scorvert, '-T160', dense, peak):.1f} MiB, "
      f"{peak_mib(scorvert, '-v', dense, peak):.1f} MiB verbose "
      f"(the I/O floor: {peak_mib(os.path.join(build, 'io_floor'), dense, peak, '1'):.1f} MiB)")
EOF
