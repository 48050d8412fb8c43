#!/usr/bin/env python3
"""Unpack, cleanup, packing and start-up benchmarks, side by side with the usual tools.

Run through bench/run.sh, which builds the programs first. Every measurement of one tree runs
in one go, the contenders in alternation (the order rotates from round to round), so that the
ratios hold on a machine that others use at the same time. Times are wall-clock medians; peak
memory is the maximum resident set size that wait4() reports for the process and everything
it waited for (the figure /usr/bin/time -v prints as "Maximum resident set size").
"""

import argparse
import hashlib
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS = {}
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SEED = 20240601

# Tree kind -> what the generator makes, the free space the run needs, and how many rounds.
TREES = {
    "shipped": {"what": "shaped like the shipped payload", "space": 200 << 20, "rounds": 11,
                "pack_rounds": 7},
    "small": {"what": "100,000 small files", "space": 2 << 30, "rounds": 7, "pack_rounds": 3},
    "large": {"what": "about 1 GB in 20,000 files", "space": 9 << 30, "rounds": 5,
              "pack_rounds": 3},
    "real": {"what": "the files of seven Debian packages (bench/real-packages.txt)",
             "space": 5 << 30, "rounds": 5, "pack_rounds": 3},
    "logs": {"what": "four 128 MiB service logs", "space": 3 << 30, "rounds": 5,
             "pack_rounds": 1},
}
# The real tree's packages, pinned.
REAL_PACKAGES = os.path.join(HERE, "real-packages.txt")

# The peers that unpack the same tree, as vendors ship them; the launcher's goal is a ratio to
# the fastest of them.
PEERS = ["tar -xzf", "unzip -q", "tar --zstd -3", "tar --zstd -19", "makeself (gzip -9)",
         "makeself --xz", "makeself --zstd -19"]
# Debian's makeself as vendors call it: its default level 9, zstd at -19; the threads only
# shorten the packing (xz and zstd decode one thread either way).
MAKESELF = [("makeself (gzip -9)", ["--gzip"]), ("makeself --xz", ["--xz", "--threads", "0"]),
            ("makeself --zstd -19", ["--zstd", "--complevel", "19", "--threads", "0"])]
# On two processors (taskset): the launcher against the fastest peer there.
TWO_CPUS = ["taskset", "-c", "0,1"]


def log(msg=""):
    print(msg, flush=True)


def die(msg):
    print("bench: " + msg, file=sys.stderr, flush=True)
    sys.exit(1)


# ---- running and timing -------------------------------------------------------------------

class Result:
    def __init__(self, seconds, cpu_seconds, max_rss_kb, stdout):
        self.seconds = seconds
        self.cpu_seconds = cpu_seconds
        self.max_rss_kb = max_rss_kb
        self.stdout = stdout

    def value(self, key):
        """A "key number" line of the program's output."""
        m = re.search(r"^%s (\S+)$" % re.escape(key), self.stdout, re.M)
        return float(m.group(1)) if m else None


def run_timed(cmd, cwd=None, env=None):
    """Runs cmd through velmora-bench-run: wall-clock time and peak memory (wait4)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r") as report:
        p = subprocess.run([TOOLS["run"], report.name] + cmd, stdout=out, stderr=err, cwd=cwd,
                           env=env)
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode(errors="replace")
        if p.returncode != 0:
            die("%s failed (%d): %s" % (" ".join(cmd), p.returncode,
                                        err.read().decode(errors="replace").strip()))
        figures = dict(line.split() for line in report.read().splitlines())
    return Result(int(figures["wall_ns"]) / 1e9, int(figures["cpu_ns"]) / 1e9,
                  int(figures["max_rss_kb"]), stdout)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def warm_file(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def warm_tree(path):
    for dirpath, _, files in os.walk(path):
        for name in files:
            warm_file(os.path.join(dirpath, name))


def remove(path):
    if os.path.lexists(path):
        run(["rm", "-rf", "--", path])


def private_dir(path):
    remove(path)
    os.mkdir(path, 0o700)
    return path


def tree_stats(path):
    files = folders = size = 0
    for dirpath, dirs, names in os.walk(path):
        folders += len(dirs)
        files += len(names)
        for name in names:
            size += os.lstat(os.path.join(dirpath, name)).st_size
    return files, folders, size


def same_tree(a, b):
    return subprocess.run(["diff", "-r", "-q", a, b], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


# ---- figures ------------------------------------------------------------------------------

def med(values):
    return statistics.median(values)


def ms(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds < 1 else "%.2f s" % seconds


def in_unit(seconds, like):
    return "%.1f" % (seconds * 1000) if like < 1 else "%.2f" % seconds


def mb(kb):
    return "%.1f MB" % (kb / 1024)


def spread(values):
    m = med(values)
    return "%s (%s .. %s)" % (ms(m), in_unit(min(values), m), in_unit(max(values), m))


class Goals:
    def __init__(self):
        self.rows = []

    def add(self, name, measured, limit, text):
        ok = measured <= limit
        self.rows.append((name, text, "met" if ok else "MISSED"))
        return ok

    def print(self):
        log("")
        log("== Goals (ratios of medians of this run)")
        width = max(len(r[0]) for r in self.rows) if self.rows else 0
        for name, text, verdict in self.rows:
            log("  %-*s  %-44s %s" % (width, name, text, verdict))


# ---- the machine --------------------------------------------------------------------------

def tool_version(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True).stdout + ""
    except OSError:
        return "missing"
    return out.strip().splitlines()[0] if out.strip() else "?"


def describe_machine(data_dir):
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    fs = subprocess.run(["df", "-hT", data_dir], capture_output=True, text=True).stdout
    fs = fs.strip().splitlines()[-1].split()
    log("== Machine")
    log("  %s, %d CPUs (nproc), %.1f GB memory, %s %s" %
        (cpu, os.cpu_count(), mem_kb / 1048576, platform.system(), platform.release()))
    log("  load at start: %s (uptime)" % " ".join(open("/proc/loadavg").read().split()[:3]))
    log("  data folder %s: %s %s, %s free" % (data_dir, fs[1], fs[0], fs[4]))
    zip_v = re.search(r"Zip \S+", subprocess.run(["zip", "-v"], capture_output=True,
                                                  text=True).stdout)
    log("  %s; %s; %s; %s; zlib %s" % (
        tool_version(["tar", "--version"]), tool_version(["gzip", "--version"]),
        tool_version(["unzip", "-v"]).split(",")[0].split(" of ")[0],
        zip_v.group(0) if zip_v else "zip ?", zlib_version()))
    log("  %s; %s; %s" % (tool_version(["makeself", "--version"]),
                          tool_version(["xz", "--version"]), tool_version(["zstd", "--version"])))
    stub = TOOLS.get("release_stub")
    if stub:
        source = stub + ".source"
        built = open(source).read().strip() if os.path.exists(source) else "?"
        log("  release stub %s, built from %s" % (stub, built))
    log("  page cache: warm for every input (caches cannot be dropped here); sync before "
        "each timed step")


def zlib_version():
    out = subprocess.run(["sh", "-c", "dpkg-query -W -f '${Version}\\n' zlib1g 2>/dev/null"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else "?"


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


# ---- inputs -------------------------------------------------------------------------------

def source_hash():
    with open(os.path.join(HERE, "gentree.cpp"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def ensure_tree(tools, data_dir, kind):
    """The tree of this kind, made again only when the generator or the seed changed."""
    if kind == "real":
        return ensure_real_tree(data_dir)
    tree = os.path.join(data_dir, "trees", kind)
    stamp = tree + ".stamp"
    want = "gentree %s seed %d\n" % (source_hash(), SEED)
    if os.path.isdir(tree) and os.path.exists(stamp) and open(stamp).read() == want:
        return tree
    remove(tree)
    if os.path.exists(stamp):
        os.unlink(stamp)
    os.makedirs(os.path.dirname(tree), exist_ok=True)
    log("  generating the %s tree (seed %d) ..." % (kind, SEED))
    run([tools["gentree"], kind, tree, "--seed", str(SEED)])
    with open(stamp, "w") as f:
        f.write(want)
    return tree


def real_packages():
    """(NAME[:ARCH], VERSION, SHA256) of every line of bench/real-packages.txt."""
    packages = []
    with open(REAL_PACKAGES) as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 3 or not re.fullmatch(r"[0-9a-f]{64}", fields[2]):
                die("%s:%d: not NAME VERSION SHA256" % (REAL_PACKAGES, number))
            packages.append(tuple(fields))
    return packages


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fetch_deb(debs, name, version, sha):
    """The cached .deb of NAME=VERSION (debs/SHA256.deb), fetched with apt-get when missing."""
    path = os.path.join(debs, sha + ".deb")
    if os.path.exists(path) and sha256_of(path) == sha:
        return path
    scratch = os.path.join(debs, "download")
    remove(scratch)
    # World-readable, so that apt's unprivileged download user may write there as well.
    os.makedirs(scratch, 0o755)
    p = subprocess.run(["apt-get", "download", "%s=%s" % (name, version)], cwd=scratch,
                       capture_output=True, text=True)
    got = os.listdir(scratch)
    if p.returncode != 0 or len(got) != 1:
        die("apt-get download %s=%s failed (has the version left the mirror? the list is %s): %s"
            % (name, version, REAL_PACKAGES, (p.stderr or p.stdout).strip()))
    fetched = os.path.join(scratch, got[0])
    if sha256_of(fetched) != sha:
        die("%s=%s: the downloaded %s is not the pinned one (SHA256 %s)" %
            (name, version, got[0], sha))
    os.rename(fetched, path)
    remove(scratch)
    return path


def drop_links(tree):
    for dirpath, dirs, names in os.walk(tree):
        for name in dirs + names:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                os.unlink(path)


def ensure_real_tree(data_dir):
    """The files of the pinned Debian packages, unpacked into one folder; the .debs are kept in
    DATA/debs, and the tree is made again only when the pinned packages changed."""
    tree = os.path.join(data_dir, "trees", "real")
    stamp = tree + ".stamp"
    packages = real_packages()
    pinned = "\n".join(" ".join(fields) for fields in packages).encode()
    want = "real %s, dpkg-deb -x, links left out\n" % hashlib.sha256(pinned).hexdigest()[:16]
    if os.path.isdir(tree) and os.path.exists(stamp) and open(stamp).read() == want:
        return tree
    remove(tree)
    if os.path.exists(stamp):
        os.unlink(stamp)
    debs = os.path.join(data_dir, "debs")
    os.makedirs(debs, exist_ok=True)
    log("  making the real tree from %d Debian packages (%s) ..." % (len(packages),
                                                                   REAL_PACKAGES))
    os.makedirs(tree)
    for name, version, sha in packages:
        run(["dpkg-deb", "-x", fetch_deb(debs, name, version, sha), tree])
    drop_links(tree)
    with open(stamp, "w") as f:
        f.write(want)
    return tree


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


# ---- one tree -----------------------------------------------------------------------------

def rounds_of(steps, rounds):
    """Runs the steps in alternation: every round once each, the starting step moving on."""
    times = {name: [] for name, _ in steps}
    for r in range(rounds):
        k = r % len(steps)
        for name, step in steps[k:] + steps[:k]:
            times[name].append(step(r))
    return times


def bench_tree(tools, data_dir, kind, rounds, pack_rounds, goals):
    shape = TREES[kind]
    log("")
    log("== Tree '%s': %s" % (kind, shape["what"]))
    need = shape["space"]
    if free_bytes(data_dir) < need:
        log("  skipped: %.1f GB free in %s, %.1f GB needed" %
            (free_bytes(data_dir) / 2**30, data_dir, need / 2**30))
        return
    src = ensure_tree(tools, data_dir, kind)
    files, folders, size = tree_stats(src)
    work = os.path.join(data_dir, "work-" + kind)
    remove(work)
    os.makedirs(work)
    varc = os.path.join(work, "tree.varc")
    tgz = os.path.join(work, "tree.tar.gz")
    zipf = os.path.join(work, "tree.zip")
    zst3 = os.path.join(work, "tree.3.tar.zst")
    zst19 = os.path.join(work, "tree.19.tar.zst")
    launcher = os.path.join(work, "tree.launcher")

    # -- packing: velmora-pack archive against tar -czf with gzip -9
    def pack_velmora(_):
        remove(varc)
        os.sync()
        return run_timed([tools["pack"], "archive", src, "-o", varc])

    def pack_tar(_):
        remove(tgz)
        os.sync()
        return run_timed(["tar", "--sort=name", "-C", src, "-I", "gzip -9", "-cf", tgz, "."])

    log("  %d files, %d folders, %d bytes in files; load %s" % (files, folders, size,
                                                                load_average()))
    log("  packing, %d rounds ..." % pack_rounds)
    packed = rounds_of([("velmora-pack archive", pack_velmora), ("tar -czf (gzip -9)", pack_tar)],
                       pack_rounds)
    run(["sh", "-c", 'cd "$1" && zip -9 -r -q "$2" .', "sh", src, zipf])
    for level, path in (("3", zst3), ("19", zst19)):
        run(["tar", "--sort=name", "-C", src, "-I", "zstd -%s -T0" % level, "-cf", path, "."])
    makeselfs = []
    if tools["makeself"]:
        for name, options in MAKESELF:
            path = os.path.join(work, "tree.%s.run" % options[0].lstrip("-"))
            # The script is never run (--noexec): only the unpack is timed.
            run(["makeself", "--quiet"] + options + [src, path, "velmora bench", "true"],
                stdout=subprocess.DEVNULL)
            makeselfs.append((name, path))
    n = int.from_bytes(open(varc, "rb").read(4), "little")

    def make_launcher(stub, path):
        run([tools["pack"], "launcher", "--stub", stub, "--archive", varc, "--lang", "en",
             "--image", os.path.join(ROOT, "res", "background.jpg"),
             "--icon", os.path.join(ROOT, "res", "icon.ico"), "-o", path],
            stdout=subprocess.DEVNULL)

    make_launcher(tools["stub"], launcher)
    # The launcher as users get it: the release stub with this archive, a whole process.
    release = os.path.join(work, "tree.release")
    if tools["release_stub"]:
        make_launcher(tools["release_stub"], release)
    sizes = {"velmora archive": os.path.getsize(varc), "tar.gz (gzip -9)": os.path.getsize(tgz),
             "zip -9": os.path.getsize(zipf), "tar.zst -3": os.path.getsize(zst3),
             "tar.zst -19": os.path.getsize(zst19)}
    for name, path in makeselfs:
        sizes[name] = os.path.getsize(path)

    # -- unpacking, and the two limits
    out = os.path.join(work, "out")

    def fresh_out():
        remove(out)
        os.sync()

    def check(r, got):
        if r == 0 and not same_tree(src, got):
            die("%s does not hold the tree %s" % (got, src))

    def unpack_launcher(r):
        fresh_out()
        private_dir(out)
        warm_file(launcher)
        res = run_timed([tools["unpack"], "unpack", launcher, out])
        check(r, os.path.join(out, "_velmora_tmp_"))
        return res

    def unpack_extract(r):
        fresh_out()
        warm_file(varc)
        res = run_timed([tools["pack"], "extract", varc, "-C", out])
        check(r, out)
        return res

    def unpack_tar(r):
        fresh_out()
        os.mkdir(out)
        warm_file(tgz)
        res = run_timed(["tar", "-xzf", tgz, "-C", out])
        check(r, out)
        return res

    def unpack_zstd(path, prefix=()):
        def step(r):
            fresh_out()
            os.mkdir(out)
            warm_file(path)
            res = run_timed(list(prefix) + ["tar", "--zstd", "-xf", path, "-C", out])
            check(r, out)
            return res
        return step

    def unpack_release(r):
        fresh_out()
        warm_file(release)
        res = run_timed([release, "--extract", out])
        check(r, out)
        return res

    def start_release(_):
        return run_timed([release, "--help"])

    def unpack_makeself(path):
        def step(r):
            fresh_out()
            warm_file(path)
            res = run_timed([path, "--quiet", "--noexec", "--nox11", "--target", out])
            check(r, out)
            return res
        return step

    def unpack_launcher_two(r):
        fresh_out()
        private_dir(out)
        warm_file(launcher)
        res = run_timed(TWO_CPUS + [tools["unpack"], "unpack", launcher, out])
        check(r, os.path.join(out, "_velmora_tmp_"))
        return res

    def pieces_inflate(_):
        remove(out)
        warm_file(varc)
        return run_timed([tools["inflate"], "--pieces", varc])

    def unpack_unzip(r):
        fresh_out()
        warm_file(zipf)
        res = run_timed(["unzip", "-q", zipf, "-d", out])
        check(r, out)
        return res

    def limit_inflate(_):
        remove(out)
        warm_file(varc)
        return run_timed([tools["inflate"], varc])

    def libdeflate_inflate(_):
        remove(out)
        warm_file(varc)
        return run_timed([tools["inflate"], "--libdeflate", varc])

    def limit_copy(r):
        fresh_out()
        warm_tree(src)
        res = run_timed(["cp", "-r", src, out])
        check(r, out)
        return res

    def limit_write(r):
        fresh_out()
        res = run_timed([tools["write"], src, out])
        check(r, out)
        return res

    def limit_write_threads(threads):
        def step(r):
            fresh_out()
            res = run_timed([tools["write"], "--threads", str(threads), src, out])
            check(r, out)
            return res
        return step

    # Creates from more than one thread, by folder: on two, and on every processor allowed.
    cpus = len(os.sched_getaffinity(0))
    create_threads = sorted({2, min(cpus, 8)}) if cpus >= 2 else []

    log("  unpacking, %d rounds ..." % rounds)
    unpacked = rounds_of([
        ("launcher's unpacker", unpack_launcher),
    ] + ([("release launcher --extract", unpack_release),
          ("release launcher --help (its start)", start_release)]
         if tools["release_stub"] else []) + [
        ("velmora-pack extract", unpack_extract),
        ("tar -xzf", unpack_tar),
        ("unzip -q", unpack_unzip),
        ("tar --zstd -3", unpack_zstd(zst3)),
        ("tar --zstd -19", unpack_zstd(zst19)),
    ] + [(name, unpack_makeself(path)) for name, path in makeselfs] + [
        ("launcher's unpacker, 2 CPUs", unpack_launcher_two),
        ("tar --zstd -3, 2 CPUs", unpack_zstd(zst3, TWO_CPUS)),
        ("tar --zstd -19, 2 CPUs", unpack_zstd(zst19, TWO_CPUS)),
        ("decoding by pieces, in memory", pieces_inflate),
    ] + ([("limit: libdeflate, in memory", libdeflate_inflate)] if tools["libdeflate"] else []) + [
        ("zlib's uncompress, in memory", limit_inflate),
        ("limit: cp -r from page cache", limit_copy),
        ("limit: one thread's creates, from memory", limit_write),
    ] + [("limit: creates on %d threads, from memory" % t, limit_write_threads(t))
         for t in create_threads], rounds)
    remove(out)

    # -- Cleanup against rm -rf, each on a tree the launcher's unpacker has just written and
    # synced to disk, as it is by the time the launcher closes.
    target = os.path.join(out, "_velmora_tmp_")

    def cleanup_unpacker(_):
        fresh_out()
        private_dir(out)
        return run_timed([tools["unpack"], "cleanup-synced", launcher, out])

    def cleanup_rm(_):
        fresh_out()
        private_dir(out)
        run_timed([tools["unpack"], "unpack", launcher, out])
        os.sync()
        return run_timed(["rm", "-rf", target])

    def process_start(_):
        return run_timed(["true"])

    log("  cleanup, %d rounds ..." % rounds)
    cleaned = rounds_of([("Cleanup", cleanup_unpacker), ("rm -rf", cleanup_rm),
                         ("process start (true)", process_start)], rounds)

    # -- the figures
    log("")
    log("  %d files, %d folders, %d bytes in files; N = %d; load now %s" %
        (files, folders, size, n, load_average()))
    log("  sizes:  " + ",  ".join("%s %d" % kv for kv in sizes.items()))
    r_size = sizes["velmora archive"] / sizes["tar.gz (gzip -9)"]
    log("          velmora archive / tar.gz = %.3f" % r_size)

    log("  %-42s %-30s %6s  %-10s %s" % ("packing (%d rounds)" % pack_rounds,
                                        "wall: median (min .. max)", "ratio", "cpu", "peak"))
    base = med([r.seconds for r in packed["tar -czf (gzip -9)"]])
    for name, results in packed.items():
        table_row(name, results, base)

    tar = med([r.seconds for r in unpacked["tar -xzf"]])
    # The faster decompression in memory is the lower limit: the launcher's own, libdeflate.
    fastest = ("limit: libdeflate, in memory" if tools["libdeflate"] else
               "zlib's uncompress, in memory")
    inflate = [r.value("inflate_ns") / 1e9 for r in unpacked[fastest]]
    copy = med([r.seconds for r in unpacked["limit: cp -r from page cache"]])
    limit = med(inflate) + copy
    log("  %-42s %-30s %6s  %-10s %s" % ("unpacking (%d rounds)" % rounds,
                                        "wall: median (min .. max)", "/ tar", "cpu", "peak"))
    for name, results in unpacked.items():
        inside = ("inflate_ns" if "in memory" in name else
                  "write_ns" if "from memory" in name else None)
        table_row(name, results, tar, inside)
    table_row("  its Unpack alone, inside the process", unpacked["launcher's unpacker"], tar,
              "unpack_ns")
    log("    %-40s %s" % ("limit sum (decompression + copy)", ms(limit)))
    r_limit = med([r.seconds for r in unpacked["launcher's unpacker"]]) / limit
    r_limit_extract = med([r.seconds for r in unpacked["velmora-pack extract"]]) / limit
    log("    launcher's unpacker / limit sum = %.2f   (velmora-pack extract: %.2f)" %
        (r_limit, r_limit_extract))
    # What no unpacker that stays one thread can beat: its decompression, then its creates.
    creates = med([r.value("write_ns") / 1e9 for r in unpacked["limit: one thread's creates, "
                                                               "from memory"]])
    floor = med(inflate) + creates
    log("    one-thread floor (decompression + creates) %s = %.2f x tar -xzf; the unpacker is "
        "%.2f x that floor" % (ms(floor), floor / tar,
                               med([r.seconds for r in unpacked["launcher's unpacker"]]) / floor))
    for t in create_threads:
        threaded = med([r.value("write_ns") / 1e9 for r in unpacked[
            "limit: creates on %d threads, from memory" % t]])
        log("    creates on %d threads by folder / one thread's creates = %.2f" %
            (t, threaded / creates))
    if tools["release_stub"]:
        log("    release launcher --extract / launcher's unpacker = %.2f" % (
            med([r.seconds for r in unpacked["release launcher --extract"]]) /
            med([r.seconds for r in unpacked["launcher's unpacker"]])))
    peak_unpack = max(r.max_rss_kb for r in unpacked["launcher's unpacker"])
    mapped = sizes["velmora archive"] / 1024
    # Beside N, not as N plus a rest: where the pieces are written as they decode, the N bytes
    # are never held at once.
    log("    peak of the launcher's unpacker %s; N %s, mapped archive %s" %
        (mb(peak_unpack), mb(n / 1024), mb(mapped)))
    # The kernel's two parts of the resident set, each at its own peak (sampled inside the
    # process: VmHWM is their sum at one moment).
    sampled = []
    for _ in range(3):
        remove(out)
        sampled.append(run_timed([tools["unpack"], "unpack-memory", launcher, private_dir(out)]))
    peak_anon = max(r.value("peak_anon_kb") for r in sampled)
    peak_file = max(r.value("peak_file_kb") for r in sampled)
    log("    its peaks by kind (RssAnon, RssFile, sampled every 200 us, 3 runs): anonymous %s "
        "(N %s); file-backed %s (the mapped archive %s, the rest program code)" %
        (mb(peak_anon), mb(n / 1024), mb(peak_file), mb(mapped)))
    cross = subprocess.run(["/usr/bin/time", "-v", tools["unpack"], "unpack", launcher,
                            private_dir(out)], capture_output=True, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", cross.stderr)
    if m:
        log("    (the same under /usr/bin/time -v: maximum resident set size %s)" %
            mb(int(m.group(1))))
    remove(out)

    log("  %-42s %-30s %6s  %-10s" % ("cleanup (%d rounds)" % rounds,
                                     "wall: median (min .. max)", "/ rm", "cpu"))
    rm = med([r.seconds for r in cleaned["rm -rf"]])
    table_row("Cleanup (timed inside the process)", cleaned["Cleanup"], rm, "cleanup_ns",
              "cleanup_cpu_ns", peak=False)
    table_row("rm -rf (a process)", cleaned["rm -rf"], rm, peak=False)
    table_row("process start (true)", cleaned["process start (true)"], rm, peak=False)
    cl = med([r.value("cleanup_ns") / 1e9 for r in cleaned["Cleanup"]])
    rm_work = rm - med([r.seconds for r in cleaned["process start (true)"]])
    r_cl = cl / rm
    log("    Cleanup / rm -rf = %.2f;  Cleanup / (rm -rf less a process start) = %.2f" %
        (r_cl, cl / rm_work))

    # -- goals
    unpacker = med([r.seconds for r in unpacked["launcher's unpacker"]])
    r_unpack = unpacker / tar
    peer = min(med([r.seconds for r in unpacked[name]]) for name in PEERS if name in unpacked)
    peer_two = min(med([r.seconds for r in unpacked[name + ", 2 CPUs"]])
                   for name in ("tar --zstd -3", "tar --zstd -19"))
    unpacker_two = med([r.seconds for r in unpacked["launcher's unpacker, 2 CPUs"]])
    goals.add("%s: unpack <= 0.8 x the fastest peer" % kind, unpacker / peer, 0.8,
              "%.2f" % (unpacker / peer))
    goals.add("%s: unpack on 2 CPUs <= 1.0 x the fastest peer there" % kind,
              unpacker_two / peer_two, 1.0, "%.2f" % (unpacker_two / peer_two))
    r_extract = med([r.seconds for r in unpacked["velmora-pack extract"]]) / unpacker
    if kind == "shipped":
        goals.add("shipped: unpack <= 0.35 x tar -xzf", r_unpack, 0.35, "%.2f" % r_unpack)
    if kind == "small":
        goals.add("small: unpack <= 0.75 x tar -xzf", r_unpack, 0.75, "%.2f" % r_unpack)
    if kind == "large":
        goals.add("large: unpack <= 0.8 x tar -xzf", r_unpack, 0.8, "%.2f" % r_unpack)
        goals.add("large: unpack <= 1.05 x (libdeflate in memory + cp -r)", r_limit, 1.05,
                  "%.2f" % r_limit)
    goals.add("%s: velmora-pack extract <= 1.1 x the unpacker" % kind, r_extract, 1.1,
              "%.2f" % r_extract)
    goals.add("%s: cleanup <= 1.05 x rm -rf" % kind, r_cl, 1.05,
              "%.2f (%.2f against rm -rf less a process start)" % (r_cl, cl / rm_work))
    goals.add("%s: archive <= 1.0 x tar.gz -9" % kind, r_size, 1.0, "%.3f" % r_size)
    goals.add("%s: unpack peak anonymous <= 64 MB" % kind, peak_anon / 1024, 64.0,
              "%.1f MB (N %.1f MB, file-backed %.1f MB)" % (peak_anon / 1024, n / 2**20,
                                                           peak_file / 1024))
    remove(work)


def table_row(name, results, base, inside=None, inside_cpu=None, peak=True):
    """One line: wall-clock median and spread, ratio to base, cpu time, peak memory."""
    if inside:
        values = [r.value(inside) / 1e9 for r in results]
    else:
        values = [r.seconds for r in results]
    if inside_cpu:
        cpu = med([r.value(inside_cpu) / 1e9 for r in results])
    elif inside:
        cpu = None  # the process's own figure would include what lies outside the timed part
    else:
        cpu = med([r.cpu_seconds for r in results])
    line = "    %-40s %-30s %6.2f  %-10s" % (name, spread(values), med(values) / base,
                                            ms(cpu) if cpu is not None else "")
    if peak:
        line += " " + mb(max(r.max_rss_kb for r in results))
    log(line.rstrip())


# ---- writing a launcher -------------------------------------------------------------------

def bench_launcher_writer(tools, data_dir, windows_stub, other_packs, rounds):
    """velmora-pack launcher --payload for a 200 MB payload of random bytes (the archive is then
    as large as the payload, the case for memory), with a Linux stub and with the Windows stub,
    beside velmora-pack archive of the same tree; other builds of velmora-pack in the same
    rounds."""
    log("")
    log("== Writing a launcher: a 200 MB payload of random bytes")
    tree = os.path.join(data_dir, "trees", "launcher-200mb")
    if not os.path.isdir(tree):
        os.makedirs(tree)
        with open(os.path.join(tree, "setup.exe"), "wb") as f:
            f.write(b"MZ bench installer\n")
        import random
        generator = random.Random(SEED)
        with open(os.path.join(tree, "data.bin"), "wb") as f:
            for _ in range(200):
                f.write(generator.randbytes(1 << 20))
    warm_tree(tree)
    out = private_dir(os.path.join(data_dir, "launcher-out"))
    picture = os.path.join(ROOT, "res", "background.jpg")
    icon = os.path.join(ROOT, "res", "icon.ico")
    packs = [("velmora-pack", tools["pack"])] + [
        ("velmora-pack (%s)" % path, path) for path in other_packs]
    steps = []
    for name, pack in packs:
        steps.append(("%s archive" % name, lambda _, pack=pack: run_timed(
            [pack, "archive", tree, "-o", os.path.join(out, "a.bin")])))
        stubs = [("Linux stub", tools["stub"])]
        if windows_stub:
            stubs.append(("Windows stub", windows_stub))
        for stub_name, stub in stubs:
            target = os.path.join(out, "setup.exe" if stub == windows_stub else "setup")
            steps.append(("%s launcher, %s" % (name, stub_name),
                          lambda _, pack=pack, stub=stub, target=target: run_timed(
                              [pack, "launcher", "--stub", stub, "--payload", tree, "--lang",
                               "en", "--image", picture, "--icon", icon, "-o", target])))
    results = rounds_of(steps, rounds)
    base = med([r.seconds for r in results[steps[0][0]]])
    log("  %-42s %-30s %6s  %-10s %s" % ("(%d rounds)" % rounds, "wall: median (min .. max)",
                                        "ratio", "cpu", "peak"))
    for name, _ in steps:
        table_row(name, results[name], base)
    remove(out)


# ---- micro-benchmarks ---------------------------------------------------------------------

def bench_micro(tools, quick):
    log("")
    log("== Micro-benchmarks (Google Benchmark)")
    args = [tools["micro"], "--benchmark_min_time=%s" % ("0.05" if quick else "0.5")]
    p = subprocess.run(args, capture_output=True, text=True)
    if p.returncode != 0:
        die("micro-benchmarks failed: " + p.stderr.strip())
    for line in p.stdout.splitlines():
        log("  " + line)


# ---- start-up -----------------------------------------------------------------------------

def display_range():
    """(first, last) of VELMORA_XVFB_DISPLAYS (FIRST-LAST), else of scripts/xvfb-displays: the
    one place that names the display numbers of private X servers."""
    text = os.environ.get("VELMORA_XVFB_DISPLAYS", "")
    if not text:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                            "xvfb-displays")
        with open(path, encoding="utf-8") as f:
            text = next(l.strip() for l in f if l.strip() and not l.lstrip().startswith("#"))
    first, _, last = text.partition("-")
    if not first.isdigit() or not (last or first).isdigit():
        die("the X display range %r is not FIRST-LAST (VELMORA_XVFB_DISPLAYS)" % text)
    return int(first), int(last or first)


def free_display():
    first, last = display_range()
    for n in range(first, last + 1):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return ":%d" % n
    die("no free X display number between :%d and :%d" % (first, last))


class Xvfb:
    def __init__(self, display):
        self.display = display
        self.proc = None

    def __enter__(self):
        # -noreset: the probe below is the last client to leave, and a server that resets
        # then is not there for a program that connects at that moment.
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=self.display)
        for _ in range(100):
            if subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return self
            time.sleep(0.1)
        die("Xvfb %s did not start" % self.display)

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def bench_startup(tools, launcher, rounds, goals, data_dir, display, others=(), noengine=None):
    log("")
    log("== Start-up: from the start of the program to its menu page drawn, under Xvfb")
    if not tools.get("drawn"):
        log("  skipped: velmora-bench-drawn was not built (GTK, WebKitGTK, X11, gdk-pixbuf)")
        return
    image = os.path.join(ROOT, "res", "background.jpg")
    have_launcher = launcher and os.access(launcher, os.X_OK)
    if not have_launcher:
        log("  the launcher %s is not built: only the bare window is measured" % launcher)
    scratch = os.path.join(data_dir, "startup")
    remove(scratch)
    os.makedirs(scratch)
    display = display or free_display()
    with Xvfb(display):
        base_env = dict(os.environ, DISPLAY=display)

        def drawn(cmd, env, shot):
            res = run_timed([tools["drawn"], "--image", image, "--shot", shot, "--"] + cmd,
                            env=env)
            if "close terminated" in res.stdout:
                log("  note: %s did not close on WM_DELETE_WINDOW; terminated" % cmd[0])
            return res

        def bare(r):
            return drawn([tools["webview"], image], base_env,
                         os.path.join(scratch, "bare.png"))

        def real(r, program=launcher, native=False):
            tmp = private_dir(os.path.join(scratch, "tmp%d" % r))
            env = dict(base_env, TMPDIR=tmp)
            name = "launcher" if program == launcher else os.path.basename(program)
            if native:
                # As on a machine without WebKitGTK: the launcher draws its menu itself.
                env["LD_PRELOAD"] = noengine
                name += "-native"
            res = drawn([program], env, os.path.join(scratch, name + ".png"))
            left = os.listdir(tmp)
            if left:
                log("  note: the launcher left %s in its TMPDIR" % left)
            remove(tmp)
            return res

        def other(path):
            return lambda r: real(r, path)

        steps = [("bare WebKitGTK window", bare)]
        if have_launcher:
            steps.append(("launcher", real))
        have_native = have_launcher and noengine and os.path.exists(noengine)
        if have_native:
            steps.append(("launcher, native menu", lambda r: real(r, native=True)))
        elif have_launcher:
            log("  no %s: the native menu is not measured" % noengine)
        for path in others:
            steps.append((os.path.basename(path), other(path)))
        log("  display %s; one untimed start of each first, then %d rounds ..." % (display, rounds))
        for _, step in steps:
            step(-1)
        got = rounds_of(steps, rounds)
    for name, results in got.items():
        values = [r.value("drawn_ms") / 1000 for r in results]
        mapped = [r.value("mapped_ms") / 1000 for r in results]
        peak = max(r.value("peak_rss_kb") for r in results)
        procs = results[0].value("processes")
        log("    %-24s drawn %-30s window shown %s   peak %s over %d processes" %
            (name, spread(values), ms(med(mapped)), mb(peak), procs))
        log("    %-24s while the menu shows: rss %s, pss %s (medians)" %
            ("", mb(med([r.value("rss_kb") for r in results])),
             mb(med([r.value("pss_kb") for r in results]))))
        detail = re.search(r"^rss (.*)$", results[-1].stdout, re.M)
        if detail:
            log("    %-24s (pid:name:kB, last round: %s)" % ("", detail.group(1).strip()))
    if have_launcher:
        ratio = (med([r.value("drawn_ms") for r in got["launcher"]]) /
                 med([r.value("drawn_ms") for r in got["bare WebKitGTK window"]]))
        log("    launcher / bare window = %.2f" % ratio)
        for path in others:
            name = os.path.basename(path)
            if name in got:
                log("    launcher / %s = %.2f" % (name, (
                    med([r.value("drawn_ms") for r in got["launcher"]]) /
                    med([r.value("drawn_ms") for r in got[name]]))))
        goals.add("start-up: menu drawn <= 1.05 x bare window", ratio, 1.05, "%.2f" % ratio)
        if "launcher, native menu" in got:
            log("    native menu / launcher with the engine = %.2f" % (
                med([r.value("drawn_ms") for r in got["launcher, native menu"]]) /
                med([r.value("drawn_ms") for r in got["launcher"]])))
    log("  screenshots of the last drawn frames: %s" % scratch)


# ---- main ---------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="build folder with the bench programs")
    ap.add_argument("--data", default="/work/bench-data",
                    help="scratch folder for the trees (reused from run to run)")
    ap.add_argument("--quick", action="store_true",
                    help="3 rounds, no large tree unless --trees names it, short micro-benchmarks")
    ap.add_argument("--trees",
                    help="comma-separated: shipped,small,large,real,logs (default: all)")
    ap.add_argument("--rounds", type=int, help="rounds of every unpack and cleanup comparison")
    ap.add_argument("--pack-rounds", type=int, help="rounds of the packing comparison")
    ap.add_argument("--no-micro", action="store_true", help="leave out the micro-benchmarks")
    ap.add_argument("--startup", action="store_true", help="only the start-up benchmark")
    ap.add_argument("--other-launcher", action="append", default=[], metavar="PATH",
                    help="another build of the launcher, started in turn with the others "
                         "(a before and after comparison; repeatable)")
    ap.add_argument("--no-startup", action="store_true", help="leave out the start-up benchmark")
    ap.add_argument("--launcher", default=os.path.join(ROOT, "build", "velmora-setup"),
                    help="the launcher to start (default: build/velmora-setup)")
    ap.add_argument("--display", help="X display for Xvfb (default: the first free of scripts/xvfb-displays)")
    ap.add_argument("--noengine",
                    default=os.path.join(ROOT, "build", "tests", "noengine", "velmora-noengine.so"),
                    help="the tests' stand-in for a machine without WebKitGTK, preloaded to "
                         "time the native menu (default: the one of build/)")
    ap.add_argument("--clean", action="store_true", help="remove the generated trees afterwards")
    ap.add_argument("--launcher-writer", action="store_true",
                    help="only the peak memory and time of velmora-pack launcher")
    ap.add_argument("--windows-stub", default=os.path.join(ROOT, "build-win32",
                                                           "velmora-setup-stub.exe"),
                    help="the Windows stub for --launcher-writer (left out when missing)")
    ap.add_argument("--release-stub",
                    default=os.path.join(ROOT, "build-release-stub", "velmora-setup-stub"),
                    help="the release stub for the row of the launcher as users get it (left "
                         "out when missing: bash scripts/build-release-stub.sh -j4)")
    ap.add_argument("--other-pack", action="append", default=[], metavar="PATH",
                    help="another velmora-pack for --launcher-writer, in the same rounds")
    args = ap.parse_args()

    b = os.path.abspath(args.build)
    tools = TOOLS
    tools.update({
        "run": os.path.join(b, "bench", "velmora-bench-run"),
        "gentree": os.path.join(b, "bench", "velmora-bench-gentree"),
        "unpack": os.path.join(b, "bench", "velmora-bench-unpack"),
        "inflate": os.path.join(b, "bench", "velmora-bench-inflate"),
        "write": os.path.join(b, "bench", "velmora-bench-write"),
        "micro": os.path.join(b, "bench", "velmora-bench-micro"),
        "pack": os.path.join(b, "tools", "velmora-pack", "velmora-pack"),
    })
    for name, path in tools.items():
        if not os.access(path, os.X_OK):
            die("%s is not built (%s)" % (name, path))
    for name, prog in (("webview", "velmora-bench-webview"), ("drawn", "velmora-bench-drawn")):
        path = os.path.join(b, "bench", prog)
        tools[name] = path if os.access(path, os.X_OK) else None
    tools["libdeflate"] = "libdeflate" in subprocess.run(
        [tools["inflate"], "--engines"], capture_output=True, text=True).stdout.split()
    for prog in ("tar", "gzip", "zip", "unzip", "cp", "diff", "/usr/bin/time"):
        if not shutil.which(prog):
            die("%s is missing (Debian packages: tar gzip zip unzip coreutils diffutils time)" % prog)

    data_dir = os.path.abspath(args.data)
    os.makedirs(data_dir, exist_ok=True)
    # Any small file serves as the launcher's stub: the unpacker reads only the resources.
    tools["stub"] = os.path.join(data_dir, "stub")
    with open(tools["stub"], "wb") as f:
        f.write(b"velmora bench stub\n")

    tools["makeself"] = shutil.which("makeself")
    if not tools["makeself"]:
        log("bench: makeself is missing (Debian package makeself): its rows are left out")
    tools["release_stub"] = (os.path.abspath(args.release_stub)
                             if os.access(args.release_stub, os.X_OK) else None)
    if not tools["release_stub"]:
        log("bench: no release stub %s (bash scripts/build-release-stub.sh -j4): its row is "
            "left out" % args.release_stub)
    describe_machine(data_dir)
    goals = Goals()
    if args.startup:
        bench_startup(tools, args.launcher, args.rounds or 7, goals, data_dir, args.display,
                      args.other_launcher, args.noengine)
        goals.print()
        return
    if args.launcher_writer:
        stub = args.windows_stub if os.path.isfile(args.windows_stub) else None
        bench_launcher_writer(tools, data_dir, stub, args.other_pack, args.rounds or 3)
        return
    kinds = args.trees.split(",") if args.trees else (
        ["shipped", "small"] if args.quick else ["shipped", "small", "large", "real", "logs"])
    for kind in kinds:
        if kind not in TREES:
            die("unknown tree %s" % kind)
        shape = TREES[kind]
        rounds = args.rounds or (3 if args.quick else shape["rounds"])
        pack_rounds = args.pack_rounds or (min(3, rounds) if args.quick else shape["pack_rounds"])
        bench_tree(tools, data_dir, kind, rounds, pack_rounds, goals)
    if not args.no_micro:
        bench_micro(tools, args.quick)
    if not args.no_startup:
        bench_startup(tools, args.launcher, args.rounds or (3 if args.quick else 7), goals,
                      data_dir, args.display, args.other_launcher, args.noengine)
    goals.print()
    log("")
    log("load at the end: %s" % load_average())
    if args.clean:
        remove(os.path.join(data_dir, "trees"))


if __name__ == "__main__":
    main()
