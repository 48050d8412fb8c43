"""Processes: bounded waits on a condition, programs of the tests' own tied to this process and
ended again, the processes of a launcher's session, and what a launcher run as another local
user needs (the sanitizer's options, copies of programs that user can reach). Owns the cache of
those copies."""

import atexit
import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


# How long a wait on something that must happen may take before it counts as a fault: a
# limit, not a time it is expected to take, wide enough for a machine busy with other work.
LIMIT = 60


def wait_for(probe, timeout, what, interval=0.05):
    """Polls probe until it returns something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def end_with_us():
    """For a child process: a SIGTERM when this test process dies, so that nothing it started
    outlives it (the launcher takes SIGTERM as a close and cleans up)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, **kwargs)


def session_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[3])
    except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
        return None


def processes_in_session(sid):
    """The live processes of session sid: the launcher starts one of its own, and its helpers,
    installers and default applications stay in it."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and session_of(int(entry)) == sid and process_alive(int(entry)):
            pids.append(int(entry))
    return pids


def process_alive(pid):
    """True while pid is a process that has not ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in ("Z", "X")


def describe_processes(pids):
    names = []
    for pid in sorted(pids):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                names.append("%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
        except FileNotFoundError:
            pass
    return ", ".join(names)


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace").strip()
    except OSError:
        return "?"


def _socket_peers():
    """The unix sockets of the machine by inode: the path each is bound to, where it has one."""
    peers = {}
    for line in _read("/proc/net/unix").splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 8:
            peers[fields[6]] = fields[7]
    return peers


def describe_descriptors(pid):
    """What the process has open, one per line: files by path, sockets with the path of theirs
    when bound (a bus's or the display's socket is bound on the far side, so only the count of
    sockets tells those)."""
    peers = _socket_peers()
    lines = []
    folder = "/proc/%d/fd" % pid
    try:
        fds = sorted(os.listdir(folder), key=int)
    except OSError:
        return "  (gone)"
    for fd in fds:
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        inode = re.match(r"socket:\[(\d+)\]", target)
        if inode and inode.group(1) in peers:
            target += " " + peers[inode.group(1)]
        lines.append("  %s -> %s" % (fd, target))
    return "\n".join(lines)


def describe_threads(pid):
    """Where each thread of the process stands, for a wait that timed out: its name, its kernel
    wait and system call, and, where gdb is installed, its stack; then its open descriptors."""
    parts = []
    for tid in sorted(os.listdir("/proc/%d/task" % pid) if process_alive(pid) else [], key=int):
        task = "/proc/%d/task/%s/" % (pid, tid)
        parts.append("thread %s %s: wchan %s, syscall %s" % (
            tid, _read(task + "comm"), _read(task + "wchan"), _read(task + "syscall")))
    if not parts:
        return "process %d has ended" % pid
    if shutil.which("gdb"):
        try:
            out = subprocess.run(
                ["gdb", "-p", str(pid), "-batch", "-nx", "-iex", "set auto-load python-scripts off",
                 "-ex", "set pagination off", "-ex", "thread apply all bt"],
                capture_output=True, timeout=120, stdin=subprocess.DEVNULL).stdout
            parts.append(out.decode(errors="replace").strip())
        except subprocess.TimeoutExpired:
            parts.append("(gdb took over 120 s)")
    parts.append("descriptors of %d:\n%s" % (pid, describe_descriptors(pid)))
    return "\n".join(parts)


def stop_process(proc):
    """Ends a program of the tests' own as its user would: SIGTERM, then SIGKILL after 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_process(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    wait_for(lambda: not process_alive(pid), LIMIT, "process %d to end" % pid)


_PROGRAMS_FOR_USERS = {}


def sanitizer_options(for_users=False):
    """The options through which a sanitizer build of the launcher reports; its findings fail
    the test. For another user the suppressions file goes along as a copy that user can read."""
    options = {n: os.environ[n] for n in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
               if n in os.environ}
    if for_users and "LSAN_OPTIONS" in options:
        options["LSAN_OPTIONS"] = re.sub(
            r"(^|:)suppressions=([^:]+)",
            lambda m: m.group(1) + "suppressions=" + program_for_users(m.group(2)),
            options["LSAN_OPTIONS"])
    return options


def program_for_users(program):
    """A copy of the file (a program, or a file it reads) that every local user can reach: the
    build tree may lie in a folder of root's own (a clone in /root). A launcher carries
    everything in its one file."""
    if program not in _PROGRAMS_FOR_USERS:
        folder = tempfile.mkdtemp(prefix="velmora-e2e-programs-")
        os.chmod(folder, 0o755)
        atexit.register(shutil.rmtree, folder, True)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755 if os.access(program, os.X_OK) else 0o644)
        _PROGRAMS_FOR_USERS[program] = copy
    return _PROGRAMS_FOR_USERS[program]
