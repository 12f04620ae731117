"""Where a timed phase's wall time went, on a shared Linux machine.

A phase of one thread's work (the store calls, the close) takes

    wall = the thread's processor time + its time runnable but waiting
           for a core + its time blocked (disk, locks, other threads)

read from the kernel's own counters (/proc/thread-self/schedstat) at the
phase's start and end. Beside them, what the whole machine went through
meanwhile: the pressure stall totals (/proc/pressure/io and cpu: how long
some task waited for the disk or for a core), the dirty and writeback page
cache at the start (what other writers left for the disk to do), and what
this process wrote (/proc/self/io). Two runs of one build that differ by a
second tell from these whether the second went to waiting for a core, to
the disk, or to the work itself.

    clock = PhaseClock()
    ... the phase ...
    figures = clock.stop()      # a dict of plain numbers, for JSON
"""

from __future__ import annotations

import glob
import os
import time

_HZ = os.sysconf("SC_CLK_TCK")


def _read(path: str) -> str:
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _schedstat(path: str) -> tuple[int, int]:
    """(nanoseconds on a core, nanoseconds runnable and waiting)."""
    parts = _read(path).split()
    return (int(parts[0]), int(parts[1])) if len(parts) >= 2 else (0, 0)


def _threads_wait_ns() -> dict:
    """{thread id: nanoseconds runnable and waiting} of this process's threads."""
    return {p.split("/")[4]: _schedstat(p)[1] for p in glob.glob("/proc/self/task/*/schedstat")}


def _pressure_us(kind: str) -> dict:
    """{"some": total us, "full": total us} of /proc/pressure/<kind>."""
    out = {}
    for line in _read(f"/proc/pressure/{kind}").splitlines():
        fields = line.split()
        if fields:
            total = [f for f in fields if f.startswith("total=")]
            if total:
                out[fields[0]] = int(total[0][6:])
    return out


def _meminfo_kb(*names: str) -> dict:
    out = {}
    for line in _read("/proc/meminfo").splitlines():
        key, _, rest = line.partition(":")
        if key in names:
            out[key] = int(rest.split()[0])
    return out


def _thread_stat() -> tuple[int, int, int]:
    """The calling thread's (user ticks, system ticks, minor faults)."""
    fields = _read("/proc/thread-self/stat").rpartition(")")[2].split()
    # After the name: state is field 3, minflt 10, utime 14, stime 15.
    return (int(fields[11]), int(fields[12]), int(fields[7])) if len(fields) > 12 else (0, 0, 0)


def _machine_ticks() -> tuple[int, int]:
    """(busy ticks, steal ticks) of all the machine's processors."""
    fields = _read("/proc/stat").split("\n", 1)[0].split()[1:]
    if len(fields) < 8:
        return 0, 0
    user, nice, system, _idle, _iowait, irq, softirq, steal = map(int, fields[:8])
    return user + nice + system + irq + softirq + steal, steal


def _io() -> dict:
    out = {}
    for line in _read("/proc/self/io").splitlines():
        key, _, rest = line.partition(":")
        out[key] = int(rest)
    return out


class PhaseClock:
    def __init__(self):
        self.mem = _meminfo_kb("Dirty", "Writeback")
        self.load = os.getloadavg()[0]
        self.start = self._sample()

    @staticmethod
    def _sample() -> dict:
        run, wait = _schedstat("/proc/thread-self/schedstat")
        io = _io()
        utime, stime, minflt = _thread_stat()
        busy, steal = _machine_ticks()
        return {"utime": utime, "stime": stime, "minflt": minflt, "busy": busy, "steal": steal,"wall": time.perf_counter(), "thread_cpu": time.thread_time(), "proc_cpu": time.process_time(),
                "thread_run_ns": run, "thread_wait_ns": wait, "threads_wait_ns": _threads_wait_ns(),
                "io": _pressure_us("io"), "cpu": _pressure_us("cpu"),
                "write_bytes": io.get("write_bytes", 0), "wchar": io.get("wchar", 0)}

    def stop(self) -> dict:
        a, b = self.start, self._sample()
        wall = b["wall"] - a["wall"]
        # The kernel's run time and Python's thread_time() are the same
        # clock; schedstat's is taken so that run and wait add up exactly.
        run = (b["thread_run_ns"] - a["thread_run_ns"]) / 1e9
        wait = (b["thread_wait_ns"] - a["thread_wait_ns"]) / 1e9
        return {
            "wall_s": wall,
            "thread_cpu_s": run,
            "thread_runq_s": wait,
            "thread_blocked_s": max(0.0, wall - run - wait),
            "proc_cpu_s": b["proc_cpu"] - a["proc_cpu"],
            # Threads that ended during the phase are not counted; those
            # that started in it count whole.
            "threads_runq_s": sum(w - a["threads_wait_ns"].get(t, 0) for t, w in b["threads_wait_ns"].items()) / 1e9,
            "io_some_s": (b["io"].get("some", 0) - a["io"].get("some", 0)) / 1e6,
            "io_full_s": (b["io"].get("full", 0) - a["io"].get("full", 0)) / 1e6,
            "cpu_some_s": (b["cpu"].get("some", 0) - a["cpu"].get("some", 0)) / 1e6,
            "thread_sys_share": (b["stime"] - a["stime"]) / max(1, b["utime"] - a["utime"] + b["stime"] - a["stime"]),
            "thread_minflt": b["minflt"] - a["minflt"],
            # Processors the whole machine kept busy meanwhile, on average.
            "machine_busy": (b["busy"] - a["busy"]) / _HZ / wall if wall > 0 else 0.0,
            "steal_s": (b["steal"] - a["steal"]) / _HZ,
            "write_mb": (b["write_bytes"] - a["write_bytes"]) / 1e6,
            "dirty_mb_at_start": self.mem.get("Dirty", 0) / 1024,
            "writeback_mb_at_start": self.mem.get("Writeback", 0) / 1024,
            "load_at_start": self.load,
        }
