#!/usr/bin/python3
# Clicks at a point of a GNOME session's screen through mutter's remote-desktop pointer, as a
# user's mouse would: mutter gives the keyboard to a window the user clicks, where a window that
# merely opens after others may not get it. Arguments: X Y WIDTH HEIGHT (the point and the
# screen's size, in pixels). Prints "clicked" once mutter took every event.
#
# Without a screen-cast stream mutter moves its pointer only relatively: it is pushed into the
# bottom-right corner (the top-left one is the Overview's hot corner) and moved back from there.
import sys

from gi.repository import Gio, GLib

BUS_NAME = 'org.gnome.Mutter.RemoteDesktop'
SESSION_INTERFACE = 'org.gnome.Mutter.RemoteDesktop.Session'
# linux/input-event-codes.h
BTN_LEFT = 0x110

x, y, width, height = (int(value) for value in sys.argv[1:5])
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                         5000, None)


session = call('/org/gnome/Mutter/RemoteDesktop', BUS_NAME, 'CreateSession').unpack()[0]
call(session, SESSION_INTERFACE, 'Start')
try:
    # The first event of a new session may be lost: the push into the corner is sent twice.
    for _ in range(2):
        call(session, SESSION_INTERFACE, 'NotifyPointerMotionRelative',
             GLib.Variant('(dd)', (2.0 * width, 2.0 * height)))
    call(session, SESSION_INTERFACE, 'NotifyPointerMotionRelative',
         GLib.Variant('(dd)', (float(x - (width - 1)), float(y - (height - 1)))))
    for pressed in (True, False):
        call(session, SESSION_INTERFACE, 'NotifyPointerButton', GLib.Variant('(ib)', (BTN_LEFT, pressed)))
finally:
    call(session, SESSION_INTERFACE, 'Stop')
print('clicked', flush=True)
