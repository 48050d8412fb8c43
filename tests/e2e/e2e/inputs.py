"""What the tests are given: the paths of the things under test, which the build passes in the
environment, the vendor's settings, and the labels, names and sizes the launcher should show."""

import os
import re


def path_of(name):
    """The path that the build passed in VELMORA_E2E_<name>; a clear error when it is missing."""
    value = os.environ.get("VELMORA_E2E_" + name, "")
    if not value or not os.path.exists(value):
        raise RuntimeError(
            "VELMORA_E2E_%s is not set or names nothing (%r): run these tests through ctest"
            % (name, value)
        )
    return value


def vendor_settings():
    """The web-site URL, its link text and the support address, from res/vendor.h."""
    with open(path_of("VENDOR_H"), encoding="utf-8") as f:
        text = f.read()
    found = dict(re.findall(r'#define\s+(VELMORA_\w+)\s+"([^"]*)"', text))
    return {
        "site_url": found["VELMORA_VENDOR_SITE_URL"],
        "site_text": found["VELMORA_VENDOR_SITE_TEXT"],
        "email": found["VELMORA_SUPPORT_EMAIL"],
    }


ENGLISH_LABELS = [
    "Velmora Product Info",
    "Install Guide",
    "Install Velmora Server",
    "Install Velmora Client",
    "EXIT",
]
ROMANIAN_LABELS = [
    "Prezentare Velmora",
    "Ghid de instalare",
    "Instalare Server Velmora",
    "Instalare Client Velmora",
    "EXIT",
]
UNPACK_NAME = "_velmora_tmp_"
WINDOW_SIZE = (640, 480)


# Set by CTest for the runs of the native menu: the launchers start as on a machine without
# WebKitGTK (the stand-in VELMORA_E2E_NOENGINE preloaded), and the tests that need the engine
# itself skip.
NATIVE = os.environ.get("VELMORA_E2E_NATIVE") == "1"


def without_engine():
    """The environment in which a launcher finds no web engine and draws its menu natively."""
    return {"LD_PRELOAD": path_of("NOENGINE")}
