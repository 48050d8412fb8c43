"""The local users of the tests' own, which tests/e2e/users.sh makes for the suite, and how to
run programs as them and give them files."""

import os
import subprocess
import unittest


class User:
    """A local user of the tests' own (tests/e2e/users.sh makes them for the suite)."""

    def __init__(self, name):
        import grp
        import pwd

        entry = pwd.getpwnam(name)
        self.name = name
        self.uid = entry.pw_uid
        self.gid = entry.pw_gid
        self.groups = [g.gr_gid for g in grp.getgrall() if name in g.gr_mem]

    def popen_args(self):
        """What subprocess needs to run a program as this user, with this user's groups alone."""
        return {"user": self.uid, "group": self.gid, "extra_groups": self.groups}

    def run(self, argv, **kwargs):
        """Runs argv as this user and returns the completed process (output captured)."""
        return subprocess.run(argv, capture_output=True, **self.popen_args(), **kwargs)


def local_users():
    """(team group id, victim, attacker): two local users who share the team group, from
    VELMORA_E2E_USERS ("GROUP VICTIM ATTACKER", which CTest sets). The tests that need them skip
    unless this process runs as root, which alone can start programs as them."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root, to run launchers as two other local users")
    names = os.environ.get("VELMORA_E2E_USERS", "").split()
    if len(names) != 3:
        raise RuntimeError("VELMORA_E2E_USERS is not set: run these tests through ctest")
    import grp

    try:
        team = grp.getgrnam(names[0]).gr_gid
        return team, User(names[1]), User(names[2])
    except KeyError as error:
        raise RuntimeError("the test users are missing (tests/e2e/users.sh add): %s" % error)


def chown_tree(root, user):
    """Gives root and everything below it to user, as if the user had made it."""
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            os.lchown(name, user.uid, user.gid)
