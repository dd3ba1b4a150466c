"""Draws the benchmark's charts from the JSON that bench/suite.py writes beside its table.

    python bench/chart.py [RESULTS] [--out DIR]

RESULTS defaults to /tmp/velto-bench/full/latest.json, DIR to docs/ (`make bench` and
`make bench-quick` draw them at the end of the run). Two charts:

- benchmark.png: for each case, each peer's time over velto's on a log axis, a bar from 1 (velto)
  to the ratio: right of 1 velto is faster. One colour per library and mode.
- benchmark_memory.png: peak RSS of each read case, velto included. Only from a full run: a quick
  run's peak RSS is the high mark of a process that went through every case, so it is not drawn.

Needs matplotlib, which is in the benchmark's environment only.
"""

import argparse
import json
import os
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter  # noqa: E402

TITLES = {
    "read": "CsvReader.read",
    "session": "a session: one process reads the same file four times and keeps every frame",
    "scan_schema": "scan_schema",
    "cleaning": "cleaning operations",
    "export": "exports to NumPy and lists, Frame.from_dict",
    "interchange": "to pyarrow, pickle round trip",
    "dates": "dates and timestamps to pyarrow and NumPy",
    "pipeline": "read, clean and export",
}

# Colour pairs: the darker one for a library's one-thread (or only) mode, the lighter one for its
# other mode, so that a library's two rows sit together in the legend.
PAIRS = {"velto": 7, "pandas": 0, "pyarrow": 1, "polars": 2, "duckdb": 4, "numpy": 5}
SECOND_MODES = {"default", "nullable"}
BAR = 0.8        # bar thickness, in slots
SLOT = 0.17      # inches per bar slot
GAP = 0.6        # slots between two cases


def colour(library, mode):
    pair = PAIRS.get(library, 3)
    return plt.get_cmap("tab20")(2 * pair + (mode in SECOND_MODES))


def label(library, mode):
    names = {"nullable": "numpy_nullable dtypes", "": ""}
    return f"{library} {names.get(mode, mode)}".strip()


def ratio_text(ratio):
    return f"{ratio:.2f}x" if ratio < 10 else f"{ratio:.0f}x"


def caption(data):
    lines = [f"{data['date']}; {data['machine']}", f"peers: {data['peers']}",
             f"{data['inputs']}"]
    if data["quick"]:
        lines.append("quick run: small inputs, one repetition, a smoke test rather than a "
                     "measurement")
    return "\n".join(lines)


def save(fig, path):
    """Writes the PNG under a name of this process's own, then renames it into place."""
    path.parent.mkdir(parents=True, exist_ok=True)
    part = path.with_name(f".{path.name}.{os.getpid()}.part")
    fig.savefig(part, format="png", dpi=100)
    plt.close(fig)
    os.replace(part, path)
    print(f"wrote {path}")


def ratios(case):
    """The case's peers as (library, mode, ratio or None for a failure); empty if velto failed."""
    ours = next(r for r in case["results"] if r["library"] == "velto")
    if "error" in ours:
        return []
    return [(r["library"], r["mode"], None if "error" in r else r["seconds"] / ours["seconds"])
            for r in case["results"] if r["library"] != "velto"]


def sections(data):
    grouped = {}
    for case in data["cases"]:
        grouped.setdefault(case["section"], []).append(case)
    return grouped


def draw_times(data, path):
    grouped = {name: [(case, ratios(case)) for case in cases]
               for name, cases in sections(data).items()}
    slots = {name: sum(max(len(bars), 1) + GAP for _, bars in cases)
             for name, cases in grouped.items()}
    # A first row of its own holds the legend, so that the sections below share it.
    heights = [0.55] + [slots[name] * SLOT + 0.9 for name in grouped]
    fig, axes = plt.subplots(len(heights), 1, squeeze=False, layout="constrained",
                             figsize=(11, sum(heights) + 1.4),
                             gridspec_kw={"height_ratios": heights})
    seen = {}
    for ax, (name, cases) in zip(axes[1:, 0], grouped.items()):
        y, ticks, names, values = 0.0, [], [], [1.0]
        for case, bars in cases:
            top = y
            for library, mode, ratio in bars:
                if ratio is None:
                    ax.text(1, y, " failed", va="center", fontsize=7, color="dimgray")
                else:
                    key = (library, mode)
                    seen[key] = ax.barh(y, ratio - 1, left=1, height=BAR, color=colour(*key))
                    ax.text(ratio, y, f" {ratio_text(ratio)} ", va="center",
                            ha="left" if ratio >= 1 else "right", fontsize=7)
                    values.append(ratio)
                y += 1
            if not bars:
                # A case of velto alone (measured against another velto case) has no bar either.
                failed = any("error" in r for r in case["results"] if r["library"] == "velto")
                ax.text(1, y, " velto failed" if failed else " velto only", va="center",
                        fontsize=7, color="dimgray")
                y += 1
            ticks.append((top + y - 1) / 2)
            names.append(case["name"])
            y += GAP
        ax.set_yticks(ticks, names, fontsize=8)
        ax.set_ylim(y - GAP / 2, -GAP)
        ax.set_xscale("log")
        ax.set_xlim(min(values) / 2.2, max(values) * 2.2)
        ax.xaxis.set_major_locator(LogLocator(base=10, subs=(1, 2, 5)))
        ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:g}x"))
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.tick_params(axis="x", labelsize=8)
        ax.grid(axis="x", which="major", color="0.88", linewidth=0.6)
        ax.set_axisbelow(True)
        ax.axvline(1, color="black", linewidth=0.9)
        ax.set_title(TITLES.get(name, name), fontsize=9.5, loc="left", pad=4)
    axes[-1, 0].set_xlabel("peer time / velto time (log scale): right of 1x, velto is faster",
                           fontsize=9)
    handles = sorted(seen.items(), key=lambda item: (PAIRS.get(item[0][0], 9),
                                                     item[0][1] in SECOND_MODES))
    axes[0, 0].axis("off")
    axes[0, 0].legend([h for _, h in handles], [label(*key) for key, _ in handles],
                      loc="center", ncol=4, fontsize=8.5, frameon=False)
    fig.suptitle("velto against its peers: each peer's time relative to velto's", fontsize=11)
    fig.supxlabel(caption(data), fontsize=7.5, x=0.01, ha="left", color="0.25")
    save(fig, path)


def draw_memory(data, path):
    cases = sections(data).get("read", [])
    rows = sum(len(case["results"]) + GAP for case in cases)
    fig, ax = plt.subplots(figsize=(10, rows * SLOT + 2.0), layout="constrained")
    y, ticks, seen = 0.0, [], {}
    for case in cases:
        top = y
        for result in case["results"]:
            key = (result["library"], result["mode"])
            if "error" in result:
                ax.text(0, y, " failed", va="center", fontsize=7, color="dimgray")
            else:
                mb = result["rss"] / 1e6
                seen[key] = ax.barh(y, mb, height=BAR, color=colour(*key))
                ax.text(mb, y, f" {mb:.0f} MB", va="center", fontsize=7)
            y += 1
        ticks.append((top + y - 1) / 2)
        y += GAP
    ax.set_yticks(ticks, [case["name"] for case in cases], fontsize=8)
    ax.set_ylim(y - GAP / 2, -GAP)
    ax.set_xlim(0, ax.get_xlim()[1] * 1.12)
    ax.set_xlabel("peak resident memory of the process that read the file (MB)", fontsize=9)
    ax.tick_params(axis="x", labelsize=8)
    ax.grid(axis="x", color="0.88", linewidth=0.6)
    ax.set_axisbelow(True)
    handles = sorted(seen.items(), key=lambda item: (item[0][0] != "velto",
                                                     PAIRS.get(item[0][0], 9),
                                                     item[0][1] in SECOND_MODES))
    ax.legend([h for _, h in handles], [label(*key) for key, _ in handles], fontsize=8,
              loc="upper left", bbox_to_anchor=(1.01, 1), frameon=False)
    ax.set_title("Peak memory of each CSV read (one fresh process per read)", fontsize=11)
    fig.supxlabel(caption(data), fontsize=7.5, x=0.01, ha="left", color="0.25")
    save(fig, path)


def draw(results, out):
    """Draws both charts from the JSON file `results` into the directory `out`."""
    data = json.loads(Path(results).read_text())
    draw_times(data, out / "benchmark.png")
    if data["quick"]:
        print("no memory chart from a quick run (its peak RSS is per process, not per case)")
    elif not any(case["section"] == "read" for case in data["cases"]):
        print("no memory chart: the run had no read case")
    else:
        draw_memory(data, out / "benchmark_memory.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="?", default="/tmp/velto-bench/full/latest.json")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parents[1] / "docs"))
    args = parser.parse_args()
    draw(args.results, Path(args.out))


if __name__ == "__main__":
    main()
