#!/usr/bin/python3
"""Runs a command and prints its wall time in milliseconds and its peak RSS in KiB."""
import os
import resource
import subprocess
import sys
import time

start = time.monotonic()
result = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
elapsed = (time.monotonic() - start) * 1000
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
if result.returncode != 0:
    sys.exit(f"measure: {sys.argv[1]} failed with {result.returncode}")
print(f"{elapsed:.0f} {peak}")
