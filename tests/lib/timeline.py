#!/usr/bin/env python3
"""The show's timeline for the scripts, read from show/timeline.h, where it is
written once: frames counted from 0, one drawframe each.

    import timeline; timeline.PHASESTART[5]        # from Python
    eval "$(python3 tests/lib/timeline.py)"        # shell: ${phasestart[5]}

The header's lines that matter are plain: `constexpr std::int32_t NAME = N;`
or `NAME[K] = {N, ...};`. tests/timeline.cpp prints the same from the
compiled header, and CTest compares the two.
"""
import os
import re
import sys

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "show", "timeline.h")


def read(path=HEADER):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    values = {}
    for name, array, body in re.findall(r"constexpr std::int32_t (\w+)(\[\d+\])? = ([^;]*);", text):
        numbers = [int(n) for n in re.findall(r"-?\d+", body)]
        values[name] = numbers if array else numbers[0]
    return values


_values = read()
PHASESTART = _values["phasestart"]
PAIRFRAMES = _values["pairframes"]
MUSICFRAME = _values["musicframe"]
NOISEFRAME = _values["noiseframe"]


def shell():
    return "".join(
        f"{name}=({' '.join(map(str, v))})\n" if isinstance(v, list) else f"{name}={v}\n"
        for name, v in _values.items()
    )


if __name__ == "__main__":
    sys.stdout.write(shell())
