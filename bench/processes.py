"""What the benchmarks read of a running program's processes in /proc."""


def tree(pid):
    """The process and all its descendants (a browser's web and network processes)."""
    pids = [pid]
    for p in pids:
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pids.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def kib(pid, field):
    """A memory figure of /proc/<pid>/status ("VmHWM", "VmRSS"), in KiB; 0 once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
