#!/usr/bin/env python3
"""Lists the processes that carry NAME=VALUE in their environment, one "PID COMMAND" a line.

    .ci/processes.py NAME=VALUE [PID...]      (the PIDs given are left out)

A run marks every process it starts by exporting a variable of its own; children inherit it
however far down, and keep it when they leave their parent (as wineserver does), so this finds
what is left of the run, and nothing else. Processes that cannot be read (another user's, when
not root) are passed over. Exits 0 whether or not any is found.
"""
import os
import sys

mark = sys.argv[1].encode()
skip = {int(p) for p in sys.argv[2:]} | {os.getpid(), os.getppid()}
for pid in sorted(int(p) for p in os.listdir("/proc") if p.isdigit()):
    if pid in skip:
        continue
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            if mark not in f.read().split(b"\0"):
                continue
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        continue  # ended meanwhile, or not ours to read
    print(pid, command or "[exiting]")
