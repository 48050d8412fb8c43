"""Another local user against the unpack folder, with real users (tests/e2e/users.sh): the
victim's launcher runs as the victim, the attacker's moves as the attacker. The attacker plants
folders and a setup.exe of their own where the candidates are, swaps folders while the launcher
unpacks, and squats the folders that root uses under su. In every case nothing of the
attacker's runs (their setup.exe writes a marker when it runs), nothing of the victim's is
written or deleted outside the unpack folder, and "Install Velmora Server" starts the real
installer from the folder that the launcher took.

These tests need root, to start programs as the two users; otherwise they skip."""

import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e

SERVER_ARGS = ["main.xnq", "-server", "lang=en"]

# Run as the attacker: a folder at argv[1] with mode argv[2] holding a setup.exe that appends a
# line to the marker file argv[3] when it runs; argv[2] "link:TARGET" makes a symbolic link to
# TARGET instead, "file" a plain file.
PLANT = r"""
import os, sys
path, how, marker = sys.argv[1:4]
if how.startswith("link:"):
    os.symlink(how[5:], path)
elif how == "file":
    with open(path, "w") as f:
        f.write("the attacker's\n")
else:
    os.mkdir(path)
    os.chmod(path, int(how, 8))
    program = os.path.join(path, "setup.exe")
    with open(program, "w") as f:
        f.write('#!/bin/sh\necho "$(id -un) ran $0 $*" >> %s\n' % marker)
    os.chmod(program, 0o777)
"""

# Run as the attacker: moves the folder argv[1] aside and argv[2] into its place; prints the
# error that stopped it, or "swapped".
SWAP = r"""
import os, sys
victims, planted = sys.argv[1:3]
try:
    os.rename(victims, victims + ".old")
    os.rename(planted, victims)
    print("swapped")
except OSError as error:
    print(type(error).__name__)
"""

# Run as the attacker, in a folder they may write (argv[1]), until the file argv[3] exists (60 s
# at most): whenever something not theirs is at the candidate's name it is moved aside and their
# planted folder argv[2] put in its place; otherwise the planted folder flips in and out of the
# name. Prints, as JSON, every entry below argv[1] that was ever seen not to be the attacker's.
RACE = r"""
import json, os, sys, time
shared, planted, stop = sys.argv[1:4]
target = os.path.join(shared, "_velmora_tmp_")
me = os.getuid()
foreign = set()
loops = swaps = 0
deadline = time.monotonic() + 60
print("racing", flush=True)
while not os.path.exists(stop) and time.monotonic() < deadline:
    loops += 1
    for dirpath, dirnames, filenames in os.walk(shared):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            try:
                if os.lstat(full).st_uid != me:
                    foreign.add(os.path.relpath(full, shared))
            except OSError:
                pass
    try:
        theirs = os.lstat(target).st_uid != me
    except FileNotFoundError:
        theirs = None
    try:
        if theirs:
            os.rename(target, os.path.join(shared, "moved-%d" % swaps))
            swaps += 1
            os.rename(planted, target)
        elif theirs is None:
            os.rename(planted, target)
        else:
            os.rename(target, planted)
    except OSError:
        pass
print(json.dumps({"foreign": sorted(foreign), "loops": loops, "swaps": swaps}))
"""


class OtherUsersTest(e2e.LauncherTest):
    """The two users, a folder for the markers of planted programs, and the attacker's moves."""

    @classmethod
    def setUpClass(cls):
        cls.team, cls.victim, cls.attacker = e2e.local_users()
        # A display that admits its own user alone (X authorization) cannot show their windows.
        if cls.victim.run(["xdpyinfo"], env={"DISPLAY": e2e.SESSION.display}).returncode != 0:
            raise unittest.SkipTest("the display %s admits no other local user" % e2e.SESSION.display)
        # The markers of planted programs and the attacker's stop files: anyone may write here.
        cls.markers = tempfile.mkdtemp(prefix="velmora-e2e-markers-")
        cls.names = itertools.count()
        os.chmod(cls.markers, 0o1777)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.markers, ignore_errors=True)

    def shared_folder(self, mode, gid=0):
        """A folder of root's with the given mode and group, like /tmp (1777) or a team's
        folder (2770)."""
        folder = tempfile.mkdtemp(prefix="velmora-e2e-shared-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chown(folder, 0, gid)
        os.chmod(folder, mode)
        return folder

    def marker(self):
        """A file name in the markers folder that nothing has used yet (a planted setup.exe
        that runs makes its marker file)."""
        return os.path.join(self.markers, "%d" % next(self.names))

    def as_attacker(self, script, *args, user=None):
        result = (user or self.attacker).run([sys.executable, "-c", script, *args], timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout.decode().strip()

    def plant(self, path, how, marker, user=None):
        self.as_attacker(PLANT, path, how, marker, user=user)

    def assert_not_run(self, marker):
        if os.path.exists(marker):
            with open(marker) as f:
                self.fail("the planted setup.exe ran: %s" % f.read())

    def install_runs_the_real_installer(self, box, launcher, unpack):
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        self.assert_setup_started(record, unpack, SERVER_ARGS)



class OtherUsers(OtherUsersTest):
    def test_a_folder_that_a_group_shares_is_not_taken(self):
        # TMPDIR is a team's folder (root:team 2770) and both users are in the team: the
        # candidate in it could be moved by the attacker, so it is not taken, whether the
        # attacker has put a folder there first or not; the runtime folder takes the payload,
        # where the attacker can neither move it nor put anything in its place.
        for planted in (False, True):
            with self.subTest(attackers_folder_there_first=planted):
                shared = self.shared_folder(0o2770, self.team)
                marker = self.marker()
                candidate = os.path.join(shared, e2e.UNPACK_NAME)
                if planted:
                    self.plant(candidate, "777", marker)
                decoy = os.path.join(shared, "decoy")
                self.plant(decoy, "777", marker)
                box = e2e.Sandbox(self, runtime_dir=True, user=self.victim)
                before, shared_before = box.snapshot(), e2e.snapshot(shared)
                box, launcher = self.start_menu(box, env={"TMPDIR": shared})
                unpack = os.path.join(box.runtime, e2e.UNPACK_NAME)
                self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
                self.assertEqual(e2e.snapshot(shared), shared_before, "nothing made in it")
                self.assertEqual(self.as_attacker(SWAP, unpack, decoy), "PermissionError")
                self.install_runs_the_real_installer(box, launcher, unpack)
                launcher.close()
                self.assertEqual(box.snapshot(), before)
                self.assertEqual(e2e.snapshot(shared), shared_before)
                self.assert_not_run(marker)

    def test_swapping_folders_while_the_launcher_unpacks(self):
        # The attacker races in a folder they may write, moving away whatever of the victim's
        # shows up at the candidate's name and flipping their own folder in and out of it, for
        # the whole start: the launcher never takes that folder, so nothing of the victim's
        # ever shows up there, and the payload goes to the victim's runtime folder.
        for name, mode, gid in (("a team's folder", 0o2770, self.team),
                                ("a folder everyone may write", 0o777, 0)):
            with self.subTest(shared=name):
                shared = self.shared_folder(mode, gid)
                marker = self.marker()
                planted = os.path.join(shared, "planted")
                self.plant(planted, "777", marker)
                stop = self.marker()
                racer = subprocess.Popen(
                    [sys.executable, "-c", RACE, shared, planted, stop],
                    stdout=subprocess.PIPE, **self.attacker.popen_args())
                self.addCleanup(lambda p=racer: p.poll() is None and (p.kill(), p.wait()))
                self.assertEqual(racer.stdout.readline().strip(), b"racing")
                box = e2e.Sandbox(self, runtime_dir=True, user=self.victim)
                before = box.snapshot()
                box, launcher = self.start_menu(box, env={"TMPDIR": shared})
                with open(stop, "w"):
                    pass
                report = json.loads(racer.communicate(timeout=60)[0])
                self.assertGreater(report["loops"], 1, report)
                self.assertEqual(report["foreign"], [], "the victim's entries in the shared folder")
                unpack = os.path.join(box.runtime, e2e.UNPACK_NAME)
                self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
                self.install_runs_the_real_installer(box, launcher, unpack)
                launcher.close()
                self.assertEqual(box.snapshot(), before)
                self.assert_not_run(marker)

    def test_root_under_su_takes_nothing_inside_the_users_folders(self):
        # Root's launcher after a plain su keeps the user's XDG_RUNTIME_DIR, and the user has
        # squatted the candidate in the machine's temporary folder: root takes neither, and
        # unpacks into its own cache folder.
        tmp = self.shared_folder(0o1777)
        marker = self.marker()
        self.plant(os.path.join(tmp, e2e.UNPACK_NAME), "755", marker)
        users = e2e.Sandbox(self, runtime_dir=True, user=self.attacker)
        box = e2e.Sandbox(self)
        before, users_before, tmp_before = box.snapshot(), users.snapshot(), e2e.snapshot(tmp)
        box, launcher = self.start_menu(
            box, env={"TMPDIR": tmp, "XDG_RUNTIME_DIR": users.runtime})
        unpack = os.path.join(box.cache, e2e.UNPACK_NAME)
        self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
        self.assertEqual(users.snapshot(), users_before, "nothing made in the user's folders")
        self.assertEqual(e2e.snapshot(tmp), tmp_before)
        self.install_runs_the_real_installer(box, launcher, unpack)
        launcher.close()
        self.assertEqual(box.snapshot(), before)
        self.assertEqual(users.snapshot(), users_before)
        self.assertEqual(e2e.snapshot(tmp), tmp_before)
        self.assert_not_run(marker)

    def test_a_squatted_temporary_folder_leaves_the_cache(self):
        # The attacker was first at the candidate's name in the machine's temporary folder and
        # the victim has no runtime folder: the victim's menu comes from the cache folder.
        for name, how in (
            ("a folder everyone may write, with a setup.exe", "777"),
            ("a folder only the attacker may write, with a setup.exe", "755"),
            ("a symbolic link to a folder of the attacker's", "link:attackers"),
            ("a symbolic link to a folder of the victim's", "link:victims"),
            ("a file", "file"),
        ):
            with self.subTest(squat=name):
                tmp = self.shared_folder(0o1777)
                marker = self.marker()
                box = e2e.Sandbox(self, user=self.victim)
                victims = os.path.join(box.home, "Documents")
                os.mkdir(victims, 0o700)
                os.chown(victims, self.victim.uid, self.victim.gid)
                attackers = os.path.join(tmp, "attackers")
                self.plant(attackers, "777", marker)
                target = {"link:attackers": "link:" + attackers, "link:victims": "link:" + victims}
                self.plant(os.path.join(tmp, e2e.UNPACK_NAME), target.get(how, how), marker)
                before, tmp_before = box.snapshot(), e2e.snapshot(tmp)
                box, launcher = self.start_menu(box, env={"TMPDIR": tmp})
                unpack = os.path.join(box.cache, e2e.UNPACK_NAME)
                self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
                self.assertEqual(e2e.snapshot(tmp), tmp_before)
                self.install_runs_the_real_installer(box, launcher, unpack)
                launcher.close()
                self.assertEqual(box.snapshot(), before)
                self.assertEqual(e2e.snapshot(tmp), tmp_before)
                self.assert_not_run(marker)



# Run as the attacker: points the link argv[1] at argv[2] anew.
REPOINT = r"""
import os, sys
link, target = sys.argv[1:3]
os.symlink(target, link + ".new")
os.rename(link + ".new", link)
"""


class PathsHandedToPrograms(OtherUsersTest):
    """What the victim's launcher hands to the installer and the viewer names the unpack folder
    by its real path, checked to still lead to the folder it holds, so no link another user
    points elsewhere, and no rename of the victim's own, leads a start or an open elsewhere."""

    def test_a_temporary_folder_reached_through_another_users_link(self):
        # TMPDIR is a link of the attacker's (in a folder everyone may write) to a folder of the
        # victim's: the folder is taken by its real path, and once the attacker points the link
        # at a copy of their own, the installer and the guide are still the victim's.
        tmp = self.shared_folder(0o1777)
        marker = self.marker()
        box = e2e.Sandbox(self, user=self.victim)
        victims = os.path.join(box.home, "vtmp")
        os.mkdir(victims, 0o700)
        os.chown(victims, self.victim.uid, self.victim.gid)
        attackers = os.path.join(tmp, "attackers")
        self.plant(attackers, "777", marker)
        self.plant(os.path.join(attackers, e2e.UNPACK_NAME), "777", marker)
        link = os.path.join(tmp, "vtmp-link")
        self.plant(link, "link:" + victims, marker)
        box, launcher = self.start_menu(box, env={"TMPDIR": link})
        unpack = os.path.join(victims, e2e.UNPACK_NAME)
        self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
        self.as_attacker(REPOINT, link, attackers)
        self.install_runs_the_real_installer(box, launcher, unpack)
        launcher.click_link("Velmora Product Info")
        (opened,) = self.wait_handler_records(box, 1)
        self.assertEqual(opened["args"], [os.path.join(unpack, "doc_en", "Velmora - Product info.pdf")])
        launcher.close()
        self.assertFalse(os.path.exists(unpack))
        self.assert_not_run(marker)

    def test_the_unpack_folder_renamed_and_a_link_put_in_its_place(self):
        # The victim's own slip while the menu is up: the folder renamed, a link to it at its
        # name. Nothing is started or opened through the link; the install says it cannot.
        box = e2e.Sandbox(self, user=self.victim)
        box, launcher = self.start_menu(box)
        moved = box.unpack_dir + ".moved"
        self.victim.run(["mv", box.unpack_dir, moved], check=True)
        self.victim.run(["ln", "-s", moved, box.unpack_dir], check=True)
        before = launcher.links()
        launcher.click_link("Install Velmora Server")
        shown = launcher.wait_message_box()
        self.assertEqual(len(shown.texts), 1, shown)
        self.assertTrue(shown.texts[0].startswith("Cannot start "), shown)
        self.assertTrue(shown.texts[0].endswith("/setup.exe"), shown)
        launcher.close_box("Return")
        launcher.click_link("Velmora Product Info")
        # The page's own record of the clicks: the status text comes and the menu stays.
        self.assert_menu_unchanged(launcher, before)
        launcher.close()
        self.assertEqual(box.setup_records(), [], "setup.exe started through the link")
        self.assertEqual(box.handler_records(), [], "the guide opened through the link")

    def test_a_umask_that_masks_everything_for_an_ordinary_user(self):
        # A umask of 0777: the victim's folders are still made owner-only, so the payload
        # unpacks, the installer runs, and the launcher leaves nothing behind.
        box = e2e.Sandbox(self, user=self.victim)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, preexec=lambda: os.umask(0o777))
        launcher.wait_window()
        launcher.wait_menu()
        self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])
        self.assertEqual(os.stat(box.unpack_dir).st_mode & 0o7777, 0o700)
        self.install_runs_the_real_installer(box, launcher, box.unpack_dir)
        launcher.close()
        self.assertEqual(box.snapshot(), before)

    def test_a_user_without_a_cache_folder_gets_one_when_the_others_are_taken(self):
        # The machine's temporary candidate is squatted, the victim has no runtime folder and
        # never had a cache folder: one is made, private, and takes the payload.
        tmp = self.shared_folder(0o1777)
        marker = self.marker()
        self.plant(os.path.join(tmp, e2e.UNPACK_NAME), "777", marker)
        box = e2e.Sandbox(self, user=self.victim)
        os.rmdir(box.cache)
        box, launcher = self.start_menu(box, env={"TMPDIR": tmp})
        self.assertEqual(os.stat(box.cache).st_mode & 0o7777, 0o700)
        self.assertEqual(os.stat(box.cache).st_uid, self.victim.uid)
        unpack = os.path.join(box.cache, e2e.UNPACK_NAME)
        self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
        self.install_runs_the_real_installer(box, launcher, unpack)
        launcher.close()
        self.assertEqual(os.listdir(box.cache), [], "the cache folder stays, empty")
        self.assert_not_run(marker)


if __name__ == "__main__":
    e2e.main(shared=True)
