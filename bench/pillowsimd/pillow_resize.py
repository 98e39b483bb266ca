"""Times Pillow's core resize (no alpha premultiplication) on one case.

usage: pillow_resize.py SW SH DW DH MIN_SECONDS
Prints the shortest thread CPU time of one call, in seconds (the machine
may be shared: CPU time and the best of many runs are the least disturbed).
"""
import os
import sys
import time

from PIL import Image

sw, sh, dw, dh = (int(a) for a in sys.argv[1:5])
min_seconds = float(sys.argv[5])
im = Image.frombytes("RGBA", (sw, sh), os.urandom(sw * sh * 4)).im
im.resize((dw, dh), 1, (0, 0, sw, sh))  # warm-up
times = []
start = time.perf_counter()
while len(times) < 5 or time.perf_counter() - start < min_seconds:
    t0 = time.thread_time()
    im.resize((dw, dh), 1, (0, 0, sw, sh))
    times.append(time.thread_time() - t0)
print(min(times))
