"""Time and peak memory of handing 10^6 numbers from Python to tensor, canvas and convert.

Run with:  PYTHONPATH=build python3.12 bench/bench_python_input.py

Each case runs in a fresh interpreter: the list is built first, then the
call is timed (CPU time of the process, and wall time), and the peak resident memory during the call is compared with
the memory held just before it, so the list itself is not counted. The flat
native array of 10^6 numbers is 8 MB (doubles or 64-bit integers).
"""
import subprocess
import sys

N = 10**6

CASE = r"""
import sys, time, uptarvik
n = int(sys.argv[2])

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

data = {
    "ints": lambda: list(range(n)),
    "floats": lambda: [i * 0.5 for i in range(n)],
    "bools": lambda: [i % 3 == 0 for i in range(n)],
    "int rows": lambda: [list(range(r * 1000, r * 1000 + 1000)) for r in range(n // 1000)],
    "floats after an int": lambda: [1] + [i * 0.5 for i in range(n - 1)],
}
kind, method = sys.argv[1].split(":")
values = data[kind]()
env = uptarvik.Env()
open("/proc/self/clear_refs", "w").write("5")   # starts the peak afresh
before = status("VmRSS")
start, wall = time.process_time(), time.perf_counter()
result = getattr(env, method)(values)
seconds, wall = time.process_time() - start, time.perf_counter() - wall
print(seconds, wall, status("VmHWM") - before)
"""


def main():
    print(f"{'data':<22}{'method':<9}{'CPU s':>8}{'wall s':>8}{'peak MB beyond the list':>26}")
    for kind in ("ints", "floats", "bools", "int rows", "floats after an int"):
        for method in ("tensor", "canvas", "convert"):
            if method == "convert" and kind == "int rows":
                continue
            done = subprocess.run([sys.executable, "-c", CASE, kind + ":" + method, str(N)],
                                  capture_output=True, text=True, check=True)
            seconds, wall, peak = done.stdout.split()
            print(f"{kind:<22}{method:<9}{float(seconds):>8.3f}{float(wall):>8.3f}{int(peak) / 2**20:>26.1f}")


if __name__ == "__main__":
    main()
