#!/usr/bin/env python3
"""Turns quellor_bench's JSON output into real-time-factor tables.

usage: summarise.py RUN.json [SSE2-RUN.json]

RUN.json is a run with the widest kernels the processor has; the optional
second run was made with QUELLOR_KERNELS=sse2. The first table gives the
engine at each factor against the floor the framework's oversampler set (its
passes alone, "old floor") and the same passes through the chain's own
oversampler ("own floor"); the second each factor's oversampler up and down,
framework against own; then the remaining cases."""
import json
import sys

names = {0: "Off", 1: "2x", 2: "4x", 3: "8x", 4: "16x", 5: "32x", 6: "64x", 7: "128x"}


def load(path):
    rtf, labels = {}, {}
    for b in json.load(open(path))["benchmarks"]:
        rtf[b["name"]] = b.get("rtf", 0.0)
        labels[b["name"]] = b.get("label", "")
    return rtf, labels


def ratio(a, b):
    return a / b if b else 0.0


runs = [load(p) for p in sys.argv[1:3]]
rtf, labels = runs[0]
second = runs[1][0] if len(runs) > 1 else None
setName = next((l for n, l in labels.items() if n.startswith("Engine/") and l), "own")
secondName = "sse2"

head = f"| rate | mode | factor | old floor | own floor ({setName}) | engine ({setName}) | engine / old floor |"
rule = "|---|---|---|---|---|---|---|"
if second:
    head += f" own floor ({secondName}) | engine ({secondName}) |"
    rule += "---|---|"
print("Real-time factors (seconds of stereo audio per second of one core).\n")
print(head)
print(rule)
for name, value in rtf.items():
    if not name.startswith("Engine/"):
        continue
    _, rate, index, render = name.split("/")[:4]
    old = rtf.get(name.replace("Engine/", "Floor/"), 0.0)
    own = rtf.get(name.replace("Engine/", "OwnFloor/"), 0.0)
    mode = "render" if render == "1" else "live"
    row = f"| {rate} | {mode} | {names[int(index)]} | {old:.1f} | {own:.1f} | {value:.1f} | {ratio(value, old):.2f} |"
    if second:
        row += f" {second.get(name.replace('Engine/', 'OwnFloor/'), 0.0):.1f} | {second.get(name, 0.0):.1f} |"
    print(row)

print("\nOne oversampler up and down, 48 kHz, 512-sample blocks.\n")
head = f"| factor | framework | own ({setName}) | speed-up |"
rule = "|---|---|---|---|"
if second:
    head += f" own ({secondName}) | speed-up ({secondName}) |"
    rule += "---|---|"
print(head)
print(rule)
for exponent in range(1, 8):
    framework = rtf.get(f"UpDown/{exponent}/0", 0.0)
    own = rtf.get(f"UpDown/{exponent}/1", 0.0)
    if not framework:
        continue
    row = f"| {names[exponent]} | {framework:.1f} | {own:.1f} | {ratio(own, framework):.1f}x |"
    if second:
        ownSecond = second.get(f"UpDown/{exponent}/1", 0.0)
        row += f" {ownSecond:.1f} | {ratio(ownSecond, second.get(f'UpDown/{exponent}/0', 0.0)):.1f}x |"
    print(row)

print()
print("| case | " + setName + " |" + (f" {secondName} |" if second else ""))
print("|---|---|" + ("---|" if second else ""))
for name, value in rtf.items():
    if name.split("/")[0] in ("Limiter", "Meters", "RenderDemo"):
        print(f"| {name} | {value:.1f} |" + (f" {second.get(name, 0.0):.1f} |" if second else ""))
