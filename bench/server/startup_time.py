#!/usr/bin/env python3
"""Time from starting the server process to its first accepted TCP connection.

Usage: startup_time.py BINARY PORT [RUNS]
Prints one line per run (milliseconds) and the median. The binary is started
with -open=false on 127.0.0.1:PORT and killed after each run.
"""
import socket
import statistics
import subprocess
import sys
import time


def one_run(binary, port):
    start = time.perf_counter()
    proc = subprocess.Popen([binary, "-open=false", "-port", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.connect(("127.0.0.1", port))
                return (time.perf_counter() - start) * 1000.0
            except (ConnectionRefusedError, OSError):
                if proc.poll() is not None:
                    raise SystemExit(f"server exited with status {proc.returncode}")
                if time.perf_counter() - start > 5:
                    raise SystemExit("server did not accept within 5 s")
            finally:
                s.close()
    finally:
        proc.kill()
        proc.wait()


def main():
    binary, port = sys.argv[1], int(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    times = []
    for _ in range(runs):
        times.append(one_run(binary, port))
        time.sleep(0.05)
    for t in times:
        print(f"run {t:.2f} ms")
    print(f"median {statistics.median(times):.2f} ms")


if __name__ == "__main__":
    main()
