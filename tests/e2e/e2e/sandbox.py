"""The sandbox of one test: private folders, default applications that record what they are
asked to open, the records of setup.exe, and the environment a launcher starts with there."""

import json
import os
import re
import shutil
import tempfile

from . import session
from .files import snapshot
from .inputs import NATIVE, OLDER_ENGINE, UNPACK_NAME, with_older_engine, without_engine
from .processes import end_process, processes_in_session, sanitizer_options
from .users import chown_tree


RECORDER = r'''#!/usr/bin/python3
# Stands in for the user's PDF viewer, mail program and web browser: appends what it was asked
# to open to the record file, one JSON line; with a hold time it keeps the file open that long.
import json, os, sys, time
def open_descriptors():
    fds = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.readlink("/proc/self/fd/" + name)  # the listing's own is closed by now
            fds.append(int(name))
        except OSError:
            pass
    return sorted(fds)
record = {"pid": os.getpid(), "kind": sys.argv[1], "args": sys.argv[2:], "cwd": os.getcwd(),
          "gl_cache_off": os.environ.get("MESA_SHADER_CACHE_DISABLE"), "fds": open_descriptors()}
held = []
hold = float(os.environ.get("VELMORA_E2E_HANDLER_HOLD", "0"))
if hold > 0:
    held = [open(a, "rb") for a in sys.argv[2:] if os.path.isfile(a)]
fd = os.open(os.environ["VELMORA_E2E_HANDLER_RECORD"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
os.write(fd, (json.dumps(record) + "\n").encode())
os.close(fd)
time.sleep(hold)
'''


VIEWER_NAME = "Velmora Test Viewer"
VIEWER_DESKTOP = "velmora-e2e-viewer.desktop"


def machine_pdf_applications():
    """The desktop files of the machine's own applications for PDF files."""
    names = []
    for share in ("/usr/local/share", "/usr/share"):
        folder = os.path.join(share, "applications")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            try:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    if re.search(r"^MimeType=.*\bapplication/pdf\b", f.read(), re.M):
                        names.append(name)
            except OSError:
                continue
    return names


class Sandbox:
    """Private folders for one test: TMPDIR (0700), HOME, the XDG folders with default
    applications that record what they are given, and an optional private XDG_RUNTIME_DIR; all
    of them the given user's (a User), when one is given."""

    def __init__(self, test, runtime_dir=False, user=None, pdf_handler=True):
        self.root = tempfile.mkdtemp(prefix="velmora-e2e-")
        test.addCleanup(self._remove)
        self.tmp = self._make("tmp")
        self.home = self._make("home")
        self.config = self._make("home/.config")
        self.data = self._make("home/.local/share")
        self.cache = self._make("home/.cache")
        self.records = self._make("records")
        self.runtime = self._make("run") if runtime_dir else None
        self.setup_record = os.path.join(self.records, "setup.rec")
        self.handler_record = os.path.join(self.records, "handlers.jsonl")
        self._install_handlers(pdf_handler)
        self.pids_to_end = []
        self.sessions = []
        self.user = user
        if user is not None:
            chown_tree(self.root, user)

    def _make(self, rel):
        path = os.path.join(self.root, rel)
        os.makedirs(path, 0o700, exist_ok=True)
        os.chmod(path, 0o700)
        return path

    def _remove(self):
        # Whatever the launchers left running goes first, so that nothing writes into the
        # sandbox while it is removed.
        for pid in self.pids_to_end:
            end_process(pid)
        for sid in self.sessions:
            for pid in processes_in_session(sid):
                end_process(pid)
        shutil.rmtree(self.root, ignore_errors=True)

    def _install_handlers(self, pdf_handler):
        """With pdf_handler false, no application opens PDF files, not even one of the
        machine's; an application that the user may choose instead ("viewer") is installed."""
        recorder = os.path.join(self.root, "recorder.py")
        with open(recorder, "w") as f:
            f.write(RECORDER)
        apps = self._make("home/.local/share/applications")
        desktop = (
            "[Desktop Entry]\nType=Application\nName=Recorder %s\n"
            "Exec=/usr/bin/python3 %s %s %s\nMimeType=%s\nNoDisplay=true\n"
        )
        if pdf_handler:
            with open(os.path.join(apps, "velmora-e2e-pdf.desktop"), "w") as f:
                f.write(desktop % ("pdf", recorder, "pdf", "%f", "application/pdf;"))
        else:
            with open(os.path.join(apps, VIEWER_DESKTOP), "w") as f:
                f.write(
                    "[Desktop Entry]\nType=Application\nName=%s\n"
                    "Exec=/usr/bin/python3 %s viewer %%f\n" % (VIEWER_NAME, recorder)
                )
        with open(os.path.join(apps, "velmora-e2e-url.desktop"), "w") as f:
            f.write(
                desktop
                % (
                    "url",
                    recorder,
                    "url",
                    "%u",
                    "x-scheme-handler/mailto;x-scheme-handler/https;x-scheme-handler/http;",
                )
            )
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write(
                "[Default Applications]\n"
                + ("application/pdf=velmora-e2e-pdf.desktop\n" if pdf_handler else "")
                + "x-scheme-handler/mailto=velmora-e2e-url.desktop\n"
                "x-scheme-handler/https=velmora-e2e-url.desktop\n"
                "x-scheme-handler/http=velmora-e2e-url.desktop\n"
            )
            if not pdf_handler:
                machine = machine_pdf_applications()
                if machine:
                    f.write("[Removed Associations]\napplication/pdf=%s;\n" % ";".join(machine))

    def snapshot(self):
        """Everything in the sandbox that the launcher could touch, less what the tests write:
        the records and the logs."""
        return snapshot(
            self.root,
            leave_out=["records"] + [n for n in os.listdir(self.root) if n.startswith("launcher-")],
        )

    @property
    def unpack_dir(self):
        return os.path.join(self.tmp, UNPACK_NAME)

    def block_cache(self):
        """Makes the user's cache folder, the last mapped candidate's parent, one that others
        could write into: no candidate below it is taken."""
        os.chmod(self.cache, 0o770)

    def env(self, extra=None):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "DISPLAY": session.SESSION.display,
            "DBUS_SESSION_BUS_ADDRESS": session.SESSION.bus_address,
            "AT_SPI_BUS_ADDRESS": session.SESSION.a11y_address,
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            # The GL library's shader cache, shared by every program that draws, is not the
            # launcher's: one for the whole session keeps it out of the sandbox.
            "MESA_SHADER_CACHE_DIR": os.path.join(session.SESSION.root, "mesa-shader-cache"),
            "VELMORA_SETUP_RECORD": self.setup_record,
            "VELMORA_SETUP_RECORD_ONLY": "1",
            "VELMORA_E2E_HANDLER_RECORD": self.handler_record,
        }
        if self.runtime:
            env["XDG_RUNTIME_DIR"] = self.runtime
        # FONTCONFIG_FILE names the only fonts the launchers see (tests/CMakeLists.txt).
        if "FONTCONFIG_FILE" in os.environ:
            env["FONTCONFIG_FILE"] = os.environ["FONTCONFIG_FILE"]
        env.update(sanitizer_options(for_users=self.user is not None))
        if NATIVE:
            env.update(without_engine())
        elif OLDER_ENGINE:
            env.update(with_older_engine())
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    # What the started programs recorded

    def setup_records(self):
        """The complete records of setup.exe, each {'pid', 'cwd', 'argv'}, in the file's order;
        the record still being written, if any, is left out."""
        try:
            with open(self.setup_record, "rb") as f:
                text = f.read().decode("utf-8", "surrogateescape")
        except FileNotFoundError:
            return []
        lines = text.split("\n")[:-1]  # whole lines only
        records = []
        at = 0
        while at < len(lines):
            head = lines[at : at + 4]
            if len(head) < 4:
                break
            fields = dict(line.split("=", 1) for line in head[1:])
            argc = int(fields["argc"])
            record = lines[at : at + 4 + argc + 1]
            if len(record) < 4 + argc + 1:
                break
            if head[0] != "velmora-setup-record" or record[-1] != "end":
                raise AssertionError("a malformed record of setup.exe: %r" % record)
            argv = dict(line.split("=", 1) for line in record[4:-1])
            records.append(
                {
                    "pid": int(fields["pid"]),
                    "cwd": unescape(fields["cwd"]),
                    "argv": [unescape(argv["argv[%d]" % i]) for i in range(argc)],
                }
            )
            at += len(record)
        return records

    def handler_records(self):
        """The complete records of the default applications, one JSON line each, in the file's
        order; a line still being written (no line feed yet) is left out."""
        try:
            with open(self.handler_record, "rb") as f:
                lines = f.read().split(b"\n")[:-1]
        except FileNotFoundError:
            return []
        return [json.loads(line.decode("utf-8")) for line in lines]


def unescape(value):
    return re.sub(r"\\(.)", lambda m: {"\\": "\\", "n": "\n", "r": "\r"}[m.group(1)], value)
