#!/usr/bin/env python3
"""Turns quellor_bench's JSON output into the real-time-factor table:
the engine at each factor, its floor (the framework oversampler passes alone)
and the engine's speed as a fraction of that floor."""
import json
import sys

names = {0: "Off", 1: "2x", 2: "4x", 3: "8x", 4: "16x", 5: "32x", 6: "64x", 7: "128x"}
data = json.load(open(sys.argv[1]))
rtf = {}
for b in data["benchmarks"]:
    rtf[b["name"]] = b.get("rtf", 0.0)

print("| rate | mode | factor | engine (x real time) | floor (x real time) | engine / floor |")
print("|---|---|---|---|---|---|")
for name, value in rtf.items():
    if not name.startswith("Engine/"):
        continue
    _, rate, index, render = name.split("/")[:4]
    floor = rtf.get(name.replace("Engine/", "Floor/"), 0.0)
    mode = "render" if render == "1" else "live"
    ratio = value / floor if floor else 0.0
    print(f"| {rate} | {mode} | {names[int(index)]} | {value:.1f} | {floor:.1f} | {ratio:.2f} |")
for name, value in rtf.items():
    if name.split("/")[0] in ("Limiter", "Meters", "RenderDemo"):
        print(f"| {name} | | | {value:.1f} | | |")
