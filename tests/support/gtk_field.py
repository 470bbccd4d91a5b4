#!/usr/bin/python3
# A GTK 3 text field for tests in a Wayland session: writes its whole text to the file named by
# the first argument at every change, and says "ready" when shown, "active" when the compositor
# makes it the active window and "focused" when it gets the keyboard (which a seat with no
# keyboard never gives). The window fills the screen's work area: a click anywhere on it reaches
# it.
import os
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

out = sys.argv[1]
window = Gtk.Window(title='hq-gtk-field')
entry = Gtk.Entry()


def changed(field):
    with open(out + '.tmp', 'w', encoding='utf-8') as f:
        f.write(field.get_text())
    # Whole texts only: a reader never sees one half written.
    os.replace(out + '.tmp', out)


def say(word):
    print(word, flush=True)


def state_changed(_, event):
    if event.changed_mask & event.new_window_state & Gdk.WindowState.FOCUSED:
        say('active')


entry.connect('changed', changed)
window.connect('focus-in-event', lambda *_: say('focused'))
window.connect('window-state-event', state_changed)
window.connect('map-event', lambda *_: say('ready'))
window.connect('destroy', Gtk.main_quit)
window.add(entry)
window.maximize()
window.show_all()
Gtk.main()
