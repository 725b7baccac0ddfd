#!/usr/bin/python3
"""A drop target that takes files as a desktop's file manager does, for the drag-out tests.

    xdnd_drop_target.py --mode direct-save|uri-list --folder DIR [--address URI]
                        --from X,Y [--at X,Y]

It maps an XDND-aware window at --at (top left, 300x300), prints "ready", and once it reads a
line on its standard input moves the pointer with XTest from --from onto its window, the button
held, and lets go there. On the drop:

- direct-save: expects "XdndDirectSave0" among the offered types, reads the proposed name from
  the source window, writes back file://DIR/name there (or --address as given), converts the
  selection to XdndDirectSave0 and prints "answer X" with what the source answered;
- uri-list: converts the selection to text/uri-list, copies every listed local file into DIR
  and prints "copied N" (N the number of files copied).

Either way it prints "offered T1 T2 …" with the types of the drag and "finished" once it sent
XdndFinished, and exits. Errors go to standard error with exit status 1.
"""

import argparse
import os
import shutil
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol
from Xlib.ext import xtest

XDND_VERSION = 5


def point(text):
    x, y = text.split(",")
    return int(x), int(y)


class Target:
    def __init__(self, args):
        self.args = args
        self.d = display.Display()
        self.atoms = {}
        screen = self.d.screen()
        x, y = args.at
        self.window = screen.root.create_window(
            x, y, 300, 300, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=screen.white_pixel,
            event_mask=X.PropertyChangeMask | X.StructureNotifyMask)
        self.window.change_property(self.atom("XdndAware"), Xatom.ATOM, 32, [XDND_VERSION])
        self.window.set_wm_name("Destino de prueba")
        self.window.map()
        self.d.sync()
        self.source = None
        self.types = []
        self.dropped = None
        self.done = False

    def atom(self, name):
        if name not in self.atoms:
            self.atoms[name] = self.d.intern_atom(name)
        return self.atoms[name]

    def name(self, atom):
        return self.d.get_atom_name(atom)

    def send(self, kind, data):
        window = self.d.create_resource_object("window", self.source)
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atom(kind), data=(32, data + [0] * (5 - len(data))))
        window.send_event(event, event_mask=0)
        self.d.flush()

    def handle(self, event):
        if event.type != X.ClientMessage:
            return
        kind = self.name(event.client_type)
        values = event.data[1]
        if kind == "XdndEnter":
            self.source = values[0]
            if values[1] & 1:
                source = self.d.create_resource_object("window", self.source)
                listed = source.get_full_property(self.atom("XdndTypeList"), Xatom.ATOM)
                atoms = list(listed.value) if listed else []
            else:
                atoms = [a for a in values[2:5] if a]
            self.types = [self.name(a) for a in atoms]
            print("offered " + " ".join(self.types), flush=True)
        elif kind == "XdndPosition":
            self.source = values[0]
            self.send("XdndStatus", [self.window.id, 1, 0, 0, self.atom("XdndActionCopy")])
        elif kind == "XdndDrop":
            self.source = values[0]
            self.dropped = values[2]

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while self.d.pending_events():
                self.handle(self.d.next_event())
            time.sleep(0.005)

    def drag(self):
        (fx, fy), (tx, ty) = self.args.source, self.args.at
        tx, ty = tx + 150, ty + 150
        xtest.fake_input(self.d, X.MotionNotify, x=fx, y=fy)
        self.d.sync()
        self.pump(0.2)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        self.d.sync()
        self.pump(0.2)
        steps = 25
        for step in range(1, steps + 1):
            xtest.fake_input(self.d, X.MotionNotify,
                             x=fx + (tx - fx) * step // steps, y=fy + (ty - fy) * step // steps)
            self.d.sync()
            self.pump(0.03)
        # A hand stays a moment over the folder before it lets go.
        self.pump(self.args.linger)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()
        deadline = time.monotonic() + 10
        while self.dropped is None and time.monotonic() < deadline:
            self.pump(0.05)
        if self.dropped is None:
            fail("no XdndDrop")

    def convert(self, target):
        result = self.atom("QUORVEL_DROP_RESULT")
        self.window.convert_selection(self.atom("XdndSelection"), self.atom(target), result,
                                      self.dropped)
        self.d.flush()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    value = self.window.get_full_property(result, X.AnyPropertyType)
                    return bytes(value.value) if value else b""
                self.handle(event)
            time.sleep(0.005)
        fail("no SelectionNotify for " + target)

    def direct_save(self):
        if "XdndDirectSave0" not in self.types:
            fail("XdndDirectSave0 not offered")
        source = self.d.create_resource_object("window", self.source)
        plain = self.atom("text/plain")
        proposed = source.get_full_property(self.atom("XdndDirectSave0"), plain)
        if not proposed or not proposed.value:
            fail("no proposed name on the source window")
        name = bytes(proposed.value)
        print("proposed " + name.decode("utf-8", "replace"), flush=True)
        address = self.args.address
        if address is None:
            path = os.path.join(self.args.folder.encode(), name)
            address = "file://" + urllib.parse.quote(path)
        source.change_property(self.atom("XdndDirectSave0"), plain, 8, address.encode())
        self.d.flush()
        answer = self.convert("XdndDirectSave0")
        print("answer " + (answer.decode("latin-1") if answer is not None else "none"),
              flush=True)
        return answer == b"S"

    def uri_list(self):
        listed = self.convert("text/uri-list")
        copied = 0
        for line in (listed or b"").decode().splitlines():
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            address = urllib.parse.urlparse(line)
            if address.scheme != "file":
                continue
            path = urllib.parse.unquote(address.path)
            shutil.copy(path, os.path.join(self.args.folder, os.path.basename(path)))
            copied += 1
        print("copied %d" % copied, flush=True)
        return copied > 0

    def run(self):
        print("ready", flush=True)
        sys.stdin.readline()
        self.drag()
        accepted = self.direct_save() if self.args.mode == "direct-save" else self.uri_list()
        self.send("XdndFinished",
                  [self.window.id, 1 if accepted else 0,
                   self.atom("XdndActionCopy") if accepted else 0])
        print("finished", flush=True)
        self.pump(0.2)


def fail(message):
    print(message, file=sys.stderr, flush=True)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["direct-save", "uri-list"], required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--address")
    parser.add_argument("--from", dest="source", type=point, required=True)
    parser.add_argument("--at", type=point, default=(700, 300))
    parser.add_argument("--linger", type=float, default=0.3)
    Target(parser.parse_args()).run()


if __name__ == "__main__":
    main()
