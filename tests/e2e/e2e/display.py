"""The X display as the tests drive and read it: the pointer, a window's name, whether a window
shows anything, and the close request a window manager sends."""

import ctypes
import os
import subprocess

from .processes import run


def move_pointer(x, y):
    """Moves the pointer and waits until it is there. (xdotool's --sync waits for a motion,
    which never comes when the pointer is there already.)"""
    where = run(["xdotool", "getmouselocation", "--shell"]).stdout.decode().split()
    values = dict(item.split("=", 1) for item in where)
    if (int(values["X"]), int(values["Y"])) != (x, y):
        run(["xdotool", "mousemove", "--sync", str(x), str(y)])


def window_name(window):
    return subprocess.run(
        ["xdotool", "getwindowname", str(window)], capture_output=True
    ).stdout.decode().rstrip("\n")


def transient_for(window):
    """The window that window belongs to (its WM_TRANSIENT_FOR), or None."""
    out = subprocess.run(
        ["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True
    ).stdout.decode()
    # "WM_TRANSIENT_FOR(WINDOW): window id # 0x1200003"
    return int(out.split("#")[-1].strip(), 16) if "#" in out else None


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_wm_delete_window(window):
    """Sends the window the ICCCM close request (WM_PROTOCOLS / WM_DELETE_WINDOW), exactly as a
    window manager does when the user closes the window; bare Xvfb has no window manager."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.POINTER(_XEvent),
    ]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not dpy:
        raise RuntimeError("cannot open the display")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class _XRectangle(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
    ]


def shows_on_screen(window, display=None):
    """True when the window's bounding shape holds any pixel (a window that never set a shape
    is a rectangle): a window with an empty shape is mapped but shows nothing."""
    x11 = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(_XRectangle)
    xext.XShapeGetRectangles.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_int),
    ]
    dpy = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    if not dpy:
        raise RuntimeError("cannot open the display")
    try:
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        rects = xext.XShapeGetRectangles(dpy, window, 0, ctypes.byref(count), ctypes.byref(ordering))
        area = sum(rects[i].width * rects[i].height for i in range(count.value))
        if rects:
            x11.XFree(rects)
        return area > 0
    finally:
        x11.XCloseDisplay(dpy)
