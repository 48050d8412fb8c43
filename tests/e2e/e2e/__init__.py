"""What the end-to-end tests share: an X display, a private session and accessibility bus, a
private sandbox per test (TMPDIR, HOME, XDG folders, default applications that record what they
are asked to open), and a handle on one running launcher that is driven by real input.

The launcher's texts (its links, its message boxes) are read through the accessibility tree
(AT-SPI); clicks and keys go through the X server's test extension (xdotool), so they reach the
program the way a user's do.

Paths of the things under test come from the environment, which tests/e2e/CMakeLists.txt sets:
VELMORA_E2E_LAUNCHER, VELMORA_E2E_STUB, VELMORA_E2E_PACK, VELMORA_E2E_PAYLOAD,
VELMORA_E2E_IMAGE, VELMORA_E2E_ICON, VELMORA_E2E_VENDOR_H, and for the layout tests
VELMORA_E2E_STUB_SYSTEM_FONTS and VELMORA_E2E_FONTCONFIG_ARIAL.

The modules, each importing only those above it: inputs, processes, files, users, pixels,
display, session, accessibility, sandbox, packing, launcher, testcase. This package gives the
tests the names they use as e2e.NAME.
"""

from . import session
from .accessibility import application_of, children, descendants, extents_of, name_of, role_of
from .display import send_wm_delete_window, shows_on_screen, transient_for, window_name
from .files import differences, snapshot, tree_of
from .inputs import (
    ENGLISH_LABELS,
    NATIVE,
    ROMANIAN_LABELS,
    UNPACK_NAME,
    WINDOW_SIZE,
    path_of,
    vendor_settings,
    without_engine,
)
from .launcher import Launcher
from .packing import (
    END_RECORD,
    archive_of,
    file_record,
    folder_record,
    pack_launcher,
    read_resource_table,
    write_launcher,
)
from .pixels import decode_image, luminance, read_ppm, screenshot
from .processes import (
    LIMIT,
    describe_processes,
    end_with_us,
    process_alive,
    program_for_users,
    run,
    sanitizer_options,
    stop_process,
    wait_for,
)
from .sandbox import VIEWER_NAME, Sandbox
from .session import Session, main
from .testcase import LauncherTest
from .users import local_users


# The names the test files use.
__all__ = [
    "ENGLISH_LABELS", "LIMIT", "NATIVE", "ROMANIAN_LABELS", "UNPACK_NAME", "VIEWER_NAME", "WINDOW_SIZE",
    "application_of", "archive_of", "children", "decode_image", "descendants", "describe_processes",
    "differences", "end_with_us", "extents_of", "file_record", "folder_record", "Launcher",
    "LauncherTest", "local_users", "luminance", "main", "name_of", "pack_launcher", "path_of",
    "process_alive", "program_for_users", "read_ppm", "read_resource_table", "role_of", "run",
    "Sandbox", "sanitizer_options", "screenshot", "send_wm_delete_window", "Session",
    "shows_on_screen", "snapshot", "stop_process", "transient_for", "tree_of",
    "vendor_settings", "wait_for", "window_name", "without_engine", "write_launcher",
]


def __getattr__(name):
    # SESSION is set by main() and has one home, the session module: read there at each use,
    # e2e.SESSION is the running session rather than a copy taken at import.
    if name == "SESSION":
        return session.SESSION
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
