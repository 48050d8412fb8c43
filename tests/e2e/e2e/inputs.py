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
# WebKitGTK (the stand-in of tests/noengine preloaded), and the tests that need the engine
# itself skip.
NATIVE = os.environ.get("VELMORA_E2E_NATIVE") == "1"


# Set by CTest for the runs on an older engine: "4.0", the launchers find no WebKitGTK 4.1 and
# load 4.0 (libwebkit2gtk-4.0-37); "before-2.40", they find none of the calls that 2.40 added.
OLDER_ENGINE = os.environ.get("VELMORA_E2E_ENGINE", "")


def without_engine():
    """The environment in which a launcher finds no web engine and draws its menu natively:
    VELMORA_E2E_NOENGINE_PRELOAD, the stand-in (after a sanitizer runtime that must come
    first)."""
    preload = os.environ.get("VELMORA_E2E_NOENGINE_PRELOAD", "")
    missing = [p for p in preload.split(":") if not os.path.exists(p)]
    if not preload or missing:
        raise RuntimeError("VELMORA_E2E_NOENGINE_PRELOAD names nothing (%r): run these tests "
                           "through ctest" % preload)
    return {"LD_PRELOAD": preload}


def with_older_engine():
    """The environment in which a launcher finds the older engine OLDER_ENGINE names."""
    if OLDER_ENGINE == "4.0":
        return dict(without_engine(), VELMORA_NOENGINE_PREFIX="libwebkit2gtk-4.1")
    calls = ("webkit_web_view_evaluate_javascript", "webkit_navigation_action_get_frame_name",
             "webkit_web_view_call_async_javascript_function_finish")
    return dict(without_engine(), VELMORA_NOENGINE_PREFIX="none",
                VELMORA_NOENGINE_HIDE=",".join(calls))
