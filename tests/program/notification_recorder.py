#!/usr/bin/env python3
"""A notification service for a test's own session bus: owns
org.freedesktop.Notifications and appends each Notify call to FILE as one
tab-separated line: app name, replaces id, icon, summary, body, the
desktop-entry hint. Runs until killed."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.path = path
        self.next_id = 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "test", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        fields = [app, str(replaces), icon, summary, body, str(hints.get("desktop-entry", ""))]
        with open(self.path, "a", encoding="utf-8") as out:
            out.write("\t".join(fields) + "\n")
        return self.next_id

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    recorder = Recorder(bus, sys.argv[1])
    GLib.MainLoop().run()
    del name, recorder


if __name__ == "__main__":
    main()
