"""Installers of the kinds vendors ship, started from the menu: a shell script that changes into
its own folder by "$0", a Python one that opens a file next to __file__, and the ELF sample
each see where they lie; what cannot be started at all (a Windows program, a script without
"#!", no setup.exe) shows "Cannot start " with its path, and the menu goes on."""

import json
import os
import shutil
import signal
import tempfile

import e2e

SH_INSTALLER = b"""#!/bin/sh
cd "$(dirname "$0")" || exit 1
listed=$(ls server/README.txt)
printf '{"kind": "sh", "argv0": "%s", "cwd": "%s", "listed": "%s"}\\n' \\
    "$0" "$(pwd -P)" "$listed" >> "$VELMORA_E2E_INSTALLER_RECORD"
"""

PYTHON_INSTALLER = b"""#!/usr/bin/python3
import json, os, sys
with open(os.path.join(os.path.dirname(__file__), "main.xnq"), "rb") as f:
    script = f.read()
record = {"kind": "python", "file": __file__, "argv0": sys.argv[0], "cwd": os.getcwd(),
          "read": len(script)}
with open(os.environ["VELMORA_E2E_INSTALLER_RECORD"], "a") as f:
    f.write(json.dumps(record) + "\\n")
"""

# Stays, as the program it becomes, with what it inherited.
HELD_INSTALLER = b"""#!/bin/sh
printf '{"kind": "held", "pid": %d}\\n' $$ >> "$VELMORA_E2E_INSTALLER_RECORD"
exec sleep 120
"""

# Leaves a GUI running in the background, which holds a file of the folder, and ends.
GUI_INSTALLER = b"""#!/bin/sh
cd "$(dirname "$0")" || exit 1
/bin/sh -c 'printf "{\\"kind\\": \\"gui\\", \\"pid\\": %d}\\n" $$ >> "$VELMORA_E2E_INSTALLER_RECORD"
exec sleep 120' < server/README.txt &
"""

# Starts a service (a session of its own, the double fork of setsid -f), which holds main.xnq and
# the folder's lock it inherited, and ends.
SERVICE_INSTALLER = b"""#!/bin/sh
cd "$(dirname "$0")" || exit 1
setsid -f /bin/sh -c 'printf "{\\"kind\\": \\"service\\", \\"pid\\": %d}\\n" $$ >> "$VELMORA_E2E_INSTALLER_RECORD"
exec sleep 120' < main.xnq
"""

# What cannot be started at all on Linux: (name, what setup.exe holds; None: there is none).
CANNOT_START = [
    ("a Windows program", b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00PE\x00\x00"),
    ("a script without #!", b"cd \"$(dirname \"$0\")\"\necho installing\n"),
    ("no setup.exe", None),
]


class Installers(e2e.LauncherTest):
    def launcher_with(self, setup):
        """A launcher packed from the demo payload with setup.exe holding setup (None: none)."""
        folder = os.path.join(self.scratch, "payload-%d" % len(os.listdir(self.scratch)))
        shutil.copytree(e2e.path_of("PAYLOAD"), folder)
        os.unlink(os.path.join(folder, "setup.exe"))
        if setup is not None:
            with open(os.path.join(folder, "setup.exe"), "wb") as f:
                f.write(setup)
        return e2e.pack_launcher(folder + ".launcher", payload=folder)

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velmora-e2e-payloads-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def start(self, setup):
        box = e2e.Sandbox(self)
        record = os.path.join(box.records, "installer.jsonl")
        env = {"VELMORA_E2E_INSTALLER_RECORD": record}
        box, launcher = self.start_menu(box, program=self.launcher_with(setup), env=env)
        return box, launcher, record

    def read_records(self, record, count):
        def read():
            try:
                with open(record) as f:
                    lines = f.read().split("\n")[:-1]
            except FileNotFoundError:
                return []
            return len(lines) >= count and [json.loads(line) for line in lines]

        return e2e.wait_for(read, e2e.LIMIT, "%d record(s) of the installer" % count)

    def test_scripts_see_the_folder_where_they_lie(self):
        for setup, kind in ((SH_INSTALLER, "sh"), (PYTHON_INSTALLER, "python")):
            with self.subTest(kind=kind):
                box, launcher, record = self.start(setup)
                launcher.click_link("Install Velmora Server")
                (seen,) = self.read_records(record, 1)
                folder = os.path.realpath(box.unpack_dir)
                self.assertEqual(seen["argv0"], os.path.join(folder, "setup.exe"))
                self.assertEqual(seen["cwd"], folder)
                if kind == "sh":
                    self.assertEqual(seen["listed"], "server/README.txt")
                else:
                    self.assertEqual(seen["file"], os.path.join(folder, "setup.exe"))
                    self.assertGreater(seen["read"], 0, "main.xnq read next to __file__")
                self.assertEqual(launcher.message_boxes(), [])
                launcher.close()
                self.assertEqual(os.listdir(box.tmp), [])

    def test_the_elf_installer_gets_its_own_path(self):
        box, launcher = self.start_menu()
        launcher.click_link("Install Velmora Client")
        (seen,) = self.wait_setup_records(box, 1)
        self.assertEqual(seen["argv"][0], os.path.join(os.path.realpath(box.unpack_dir), "setup.exe"))
        launcher.close()

    def test_programs_get_only_the_descriptors_they_need(self):
        # The installer: the standard three and the folder's lock, read while it runs and the
        # web view is up; the viewer: the standard three.
        box, launcher, record = self.start(HELD_INSTALLER)
        launcher.click_link("Install Velmora Server")
        (seen,) = self.read_records(record, 1)
        box.pids_to_end.append(seen["pid"])
        e2e.wait_for(
            lambda: os.path.basename(os.readlink("/proc/%d/exe" % seen["pid"])) == "sleep",
            15,
            "the installer to be the program it became",
        )
        fds = {}
        for name in os.listdir("/proc/%d/fd" % seen["pid"]):
            fds[int(name)] = os.readlink("/proc/%d/fd/%s" % (seen["pid"], name))
        self.assertEqual(
            sorted(fd for fd in fds if fd > 2 and fds[fd] != os.path.realpath(box.unpack_dir)),
            [],
            "only the folder's lock beside the standard descriptors: %r" % fds,
        )
        self.assertEqual(len(fds), 4, fds)
        launcher.click_link("Velmora Product Info")
        (viewer,) = self.wait_handler_records(box, 1)
        self.assertEqual(viewer["fds"], [0, 1, 2])
        os.kill(seen["pid"], signal.SIGKILL)
        launcher.close()

    def test_a_gui_the_installer_leaves_running_keeps_the_files_until_it_ends(self):
        box, launcher, record = self.start(GUI_INSTALLER)
        launcher.click_link("Install Velmora Server")
        (gui,) = self.read_records(record, 1)
        box.pids_to_end.append(gui["pid"])
        # Once the installer has ended, the launcher is its GUI's parent.
        e2e.wait_for(lambda: parent_of(gui["pid"]) == launcher.pid, e2e.LIMIT,
                     "the GUI to be the launcher's child")
        unpacked = e2e.snapshot(box.unpack_dir)
        launcher.press("Escape")
        e2e.wait_for(lambda: launcher.windows(name=".", visible=True) == [], e2e.LIMIT, "no window")
        self.assertEqual(e2e.snapshot(box.unpack_dir), unpacked, "nothing is removed meanwhile")
        self.assertIsNone(launcher.proc.poll(), "the launcher waits for the GUI")
        os.kill(gui["pid"], signal.SIGTERM)
        launcher.assert_ended_cleanly()
        self.assertEqual(os.listdir(box.tmp), [])

    def test_a_service_is_not_waited_for_and_blocks_no_later_launcher(self):
        # The temporary folder is the only candidate. After EXIT it is gone, although the
        # service still holds a file of it and its old lock; the next launcher makes it anew.
        box = e2e.Sandbox(self)
        box.block_cache()
        record = os.path.join(box.records, "installer.jsonl")
        program = self.launcher_with(SERVICE_INSTALLER)
        env = {"VELMORA_E2E_INSTALLER_RECORD": record}
        box, first = self.start_menu(box, program=program, env=env)
        first.click_link("Install Velmora Server")
        (service,) = self.read_records(record, 1)
        box.pids_to_end.append(service["pid"])
        first.click_link("EXIT")
        first.assert_ended_cleanly()
        self.assertTrue(e2e.process_alive(service["pid"]), "the service runs on")
        self.assertEqual(os.listdir(box.tmp), [])
        box, second = self.start_menu(box, program=program, env=env)
        self.assertEqual(e2e.differences(box.unpack_dir, os.path.join(self.scratch, "payload-0")), [])
        second.close()
        self.assertEqual(os.listdir(box.tmp), [])

    def test_what_ends_while_the_launcher_runs_leaves_no_zombie(self):
        # The launcher is the subreaper of what its installers leave: the installer itself, a
        # service that ends, a viewer that ends are all reaped while it runs.
        box, launcher, record = self.start(SERVICE_INSTALLER)
        launcher.click_link("Install Velmora Server")
        (service,) = self.read_records(record, 1)
        box.pids_to_end.append(service["pid"])
        e2e.wait_for(lambda: parent_of(service["pid"]) == launcher.pid, 15,
                     "the service to be the launcher's child once the installer has ended")
        os.kill(service["pid"], signal.SIGTERM)
        launcher.click_link("Velmora Product Info")
        (viewer,) = self.wait_handler_records(box, 1)
        for what, pid in (("the service", service["pid"]), ("the viewer", viewer["pid"])):
            e2e.wait_for(lambda: not os.path.exists("/proc/%d" % pid), 20,
                         "%s to be reaped once it ended" % what)
        launcher.running_or_fail()
        launcher.close()

    def test_what_cannot_start_says_so_and_the_menu_goes_on(self):
        for name, setup in CANNOT_START:
            with self.subTest(installer=name):
                box, launcher, record = self.start(setup)
                before = launcher.links()
                launcher.click_link("Install Velmora Server")
                shown = launcher.wait_message_box()
                path = os.path.join(box.unpack_dir, "setup.exe")
                self.assertEqual((shown.texts, list(shown.buttons)), (["Cannot start " + path], ["OK"]))
                self.assertEqual(shown.caption, "Error", "the box's kind (its icon)")
                window = launcher.box_window()
                self.assertEqual(e2e.window_name(window), "Error")
                self.assertEqual(e2e.transient_for(window), launcher.window, "owned by the window")
                launcher.close_box("Return")
                e2e.wait_for(lambda: launcher.message_boxes() == [], e2e.LIMIT, "the box to go")
                self.assert_menu_unchanged(launcher, before)
                launcher.close()
                self.assertEqual(os.listdir(box.tmp), [])


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


if __name__ == "__main__":
    e2e.main()
