#!/usr/bin/python3
"""A Secret Service on the session bus that never keeps a key.

It answers like a keyring daemon whose user has no default keyring yet: the
default collection is missing, so storing asks to create one through a
prompt. The mode file in STATE_DIR says what happens then, read on every call:

  prompt   the prompt is shown and never answered (until the client dismisses it)
  refuse   the prompt is dismissed at once, as when the user cancels
  silent   no call of the service is ever answered

Each call's name is appended to STATE_DIR/calls.log; STATE_DIR/ready appears
once the bus name is owned.

Usage: fake_secret_service.py STATE_DIR   (DBUS_SESSION_BUS_ADDRESS names the bus)
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
PROMPT = "org.freedesktop.Secret.Prompt"
COLLECTION = "org.freedesktop.Secret.Collection"
PROPERTIES = "org.freedesktop.DBus.Properties"
NO_OBJECT = dbus.ObjectPath("/")


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class NoSuchObject(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


class FakeSecrets(dbus.service.FallbackObject):
    def __init__(self, bus, state_dir):
        super().__init__(bus, ROOT)
        self.state_dir = state_dir
        self.unanswered = []  # kept so that the calls stay open
        self.prompts = 0

    def mode(self):
        try:
            with open(os.path.join(self.state_dir, "mode")) as f:
                return f.read().strip() or "prompt"
        except OSError:
            return "prompt"

    def answer(self, name, reply, *values):
        with open(os.path.join(self.state_dir, "calls.log"), "a") as f:
            f.write(name + "\n")
        if self.mode() == "silent":
            self.unanswered.append(reply)
            return False
        reply(*values)
        return True

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}",
                         async_callbacks=("reply", "error"), rel_path_keyword="rel")
    def GetAll(self, interface, reply, error, rel=None):
        props = {"Collections": dbus.Array([], signature="o")} if interface == SERVICE and rel == "/" else {}
        self.answer("GetAll " + interface, reply, dbus.Dictionary(props, signature="sv"))

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        self.answer("Get " + name, reply, dbus.Array([], signature="o", variant_level=1))

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo",
                         async_callbacks=("reply", "error"))
    def OpenSession(self, algorithm, value, reply, error):
        if algorithm != "plain" and self.mode() != "silent":
            error(NotSupported("only plain sessions"))
            return
        self.answer("OpenSession", reply, dbus.String("", variant_level=1),
                    dbus.ObjectPath(ROOT + "/session/1"))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao",
                         async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        self.answer("SearchItems", reply, dbus.Array([], signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o",
                         async_callbacks=("reply", "error"))
    def ReadAlias(self, name, reply, error):
        self.answer("ReadAlias " + name, reply, NO_OBJECT)

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo",
                         async_callbacks=("reply", "error"))
    def CreateCollection(self, properties, alias, reply, error):
        self.prompts += 1
        self.answer("CreateCollection " + alias, reply, NO_OBJECT,
                    dbus.ObjectPath("%s/prompt/%d" % (ROOT, self.prompts)))

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo",
                         async_callbacks=("reply", "error"))
    def CreateItem(self, properties, secret, replace, reply, error):
        # No collection was ever made, so there is nothing to put an item in.
        if self.answer("CreateItem", lambda: None):
            error(NoSuchObject("no such collection"))

    @dbus.service.method(PROMPT, in_signature="s", out_signature="",
                         async_callbacks=("reply", "error"), rel_path_keyword="rel")
    def Prompt(self, window_id, reply, error, rel=None):
        if self.answer("Prompt", reply) and self.mode() == "refuse":
            GLib.idle_add(self.dismiss, rel)

    @dbus.service.method(PROMPT, in_signature="", out_signature="",
                         async_callbacks=("reply", "error"), rel_path_keyword="rel")
    def Dismiss(self, reply, error, rel=None):
        if self.answer("Dismiss", reply):
            GLib.idle_add(self.dismiss, rel)

    def dismiss(self, rel):
        # A collection prompt's result is the collection's path, "/" for none.
        self.Completed(True, dbus.ObjectPath("/", variant_level=1), rel=rel)
        return False

    @dbus.service.signal(PROMPT, signature="bv", rel_path_keyword="rel")
    def Completed(self, dismissed, result, rel=None):
        pass


def main():
    state_dir = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    service = FakeSecrets(bus, state_dir)
    open(os.path.join(state_dir, "ready"), "w").close()
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del name, service


if __name__ == "__main__":
    main()
