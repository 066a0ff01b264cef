#!/usr/bin/env python3
"""A user service manager for a test's own session bus that answers
Manager.ListUnitsByPatterns only when told: it owns org.freedesktop.systemd1,
touches FOLDER/asked when a call comes, and answers it once FOLDER/release
exists, with each UNIT=STATE given as a loaded unit. Runs until killed."""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER = "org.freedesktop.systemd1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, folder, units):
        super().__init__(bus, "/org/freedesktop/systemd1")
        self.folder = folder
        self.units = units

    @dbus.service.method(MANAGER, in_signature="asas", out_signature="a(ssssssouso)",
                         async_callbacks=("reply", "error"))
    def ListUnitsByPatterns(self, states, patterns, reply, error):
        with open(os.path.join(self.folder, "asked"), "a", encoding="utf-8") as out:
            out.write(" ".join(patterns) + "\n")
        listed = [(name, "", "loaded", state, state, "", dbus.ObjectPath("/org/freedesktop/systemd1/unit/x"),
                   dbus.UInt32(0), "", dbus.ObjectPath("/"))
                  for name, state in self.units if name in patterns]

        def answer_when_released():
            if not os.path.exists(os.path.join(self.folder, "release")):
                return True
            reply(dbus.Array(listed, signature="(ssssssouso)"))
            return False

        GLib.timeout_add(20, answer_when_released)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    units = [tuple(pair.split("=", 1)) for pair in sys.argv[2:]]
    manager = Manager(bus, sys.argv[1], units)
    name = dbus.service.BusName("org.freedesktop.systemd1", bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
