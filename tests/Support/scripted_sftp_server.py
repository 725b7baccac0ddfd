#!/usr/bin/python3
"""An SFTP server that misbehaves on purpose, for what OpenSSH will not do on demand.

    scripted_sftp_server.py MODE

Serves one folder in memory to the user "ana" with the password "secreto" on a free port of
127.0.0.1, prints the port on the first line of its output and serves until it is killed.

With SCRIPTED_SFTP_TRANSPORT_LOG, Paramiko's own log goes there (how each session ended).

MODE:
  short    answers every read with at most 1000 bytes
  long     answers reads with more bytes than asked
  names    lists entries whose names cannot be joined to the folder, beside ok.txt
  silent   stops answering SFTP requests after the first read
  types    lists entries whose permissions and long names disagree on what they are, and links
           whose targets cannot be read
  files    serves the folder SCRIPTED_SFTP_ROOT from the disk, without posix-rename@openssh.com;
           with SCRIPTED_SFTP_READ_LOG, each read's offset and length go there, one per line
  files-fail   the same, but the third write of a file fails
  files-die    the same, but the server process ends at the third write of a file
  files-replacing   the same, but a rename replaces what holds the new name, as rename(2) does
  files-in-order   the same, but a write that begins past the file's end is refused, as some
               servers that store files as streams do
  files-cut    the same, but the first connection that renames a ".part" file onto a name whose
               old file was moved aside is dropped instead (the replace cut between its steps)

Modes that speak the SFTP bytes themselves, for replies no real server sends:
  raw-status-then-close   refuses the first listing with "no such file", then closes the channel
  raw-wrong-id            answers a listing with the id of a request never made
  raw-truncated           answers a listing with a handle longer than its packet
  raw-oversized           announces a reply of 2 GiB
  raw-mute                answers nothing after the version
  raw-names               lists names as bytes: Latin-1, 0xff, and one with a NUL inside
  raw-limits              answers limits@openssh.com with limits of 1 byte and serves the file
                          /data.bin; with SCRIPTED_SFTP_READ_LOG, each read's and write's
                          offset and length go there ("read 0 32768"), one per line
"""
import struct
import os
import socket
import sys
import threading

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface
from paramiko.sftp import SFTP_FAILURE, SFTP_OK, SFTP_NO_SUCH_FILE

MODE = sys.argv[1]
CONTENTS = bytes((i * 7 + i // 251) & 0xFF for i in range(600000))


class Handle(SFTPHandle):
    def __init__(self):
        super().__init__()
        self.reads = 0

    def read(self, offset, length):
        self.reads += 1
        if MODE == "silent" and self.reads > 1:
            threading.Event().wait()  # never answers
        if offset >= len(CONTENTS):
            return b""
        if MODE == "short":
            length = min(length, 1000)
        if MODE == "long":
            length += 100
        return CONTENTS[offset:offset + length]

    def stat(self):
        return self.attributes()

    @staticmethod
    def attributes():
        attributes = SFTPAttributes()
        attributes.st_size = len(CONTENTS)
        attributes.st_mode = 0o100644
        return attributes


class Listed(SFTPAttributes):
    """An entry with a long name of its own, whatever its permissions say."""

    def __init__(self, name, mode, long_name):
        super().__init__()
        self.filename = name
        self.st_size = 0
        self.st_mode = mode
        self.long_name = long_name

    def _as_text(self):
        return self.long_name


# name: permissions, long name, what a STAT of it answers (None: it fails)
TYPES = {
    "file-typed, long name d": (0o100755, "drwxr-xr-x 1 u u 0 Jan 1 00:00 x", 0o100755),
    "untyped, long name d": (0o000755, "drwxr-xr-x 1 u u 0 Jan 1 00:00 x", 0o040755),
    "plain file": (0o100644, "-rw-r--r-- 1 u u 0 Jan 1 00:00 x", 0o100644),
    "link to a folder": (0o120777, "lrwxrwxrwx 1 u u 0 Jan 1 00:00 x", 0o040755),
    "link to a file": (0o120777, "drwxrwxrwx 1 u u 0 Jan 1 00:00 x", 0o100644),
    "dead link, long name d": (0o120777, "drwxrwxrwx 1 u u 0 Jan 1 00:00 x", None),
    "dead link, long name l": (0o120777, "lrwxrwxrwx 1 u u 0 Jan 1 00:00 x", None),
}


class Server(SFTPServerInterface):
    def open(self, path, flags, attr):
        if path != "/data.bin" and not (MODE == "names" and path.endswith("/ok.txt")):
            return SFTP_NO_SUCH_FILE
        return Handle()

    def list_folder(self, path):
        if MODE == "types":
            return [Listed(name, mode, long_name) for name, (mode, long_name, _) in TYPES.items()]
        names = ["ok.txt"]
        if MODE == "names":
            names += ["", "../../etc/passwd", "a/b"]
        entries = []
        for name in names:
            attributes = Handle.attributes()
            attributes.filename = name
            entries.append(attributes)
        return entries

    def stat(self, path):
        attributes = Handle.attributes()
        if MODE == "types" and path.lstrip("/") in TYPES:
            target = TYPES[path.lstrip("/")][2]
            if target is None:
                return SFTP_NO_SUCH_FILE
            attributes.st_mode = target
            return attributes
        if path in ("/", "."):
            attributes.st_mode = 0o040755
        return attributes

    lstat = stat

    def canonicalize(self, path):
        return "/" + path.strip("/")


ROOT = os.environ.get("SCRIPTED_SFTP_ROOT", "")
READ_LOG = os.environ.get("SCRIPTED_SFTP_READ_LOG", "")
CUT = {"done": False}


def errno_status(error):
    return SFTPServer.convert_errno(error.errno)


class DiskHandle(SFTPHandle):
    def __init__(self, flags, path, stream):
        super().__init__(flags)
        self.path = path
        self.readfile = stream
        self.writefile = stream
        self.writes = 0

    def read(self, offset, length):
        if READ_LOG:
            with open(READ_LOG, "a") as log:
                log.write("%d %d\n" % (offset, length))
        return super().read(offset, length)

    def write(self, offset, data):
        self.writes += 1
        if self.writes == 3 and MODE == "files-fail":
            return SFTP_FAILURE
        if self.writes == 3 and MODE == "files-die":
            os._exit(3)
        if MODE == "files-in-order" and offset > os.fstat(self.writefile.fileno()).st_size:
            return SFTP_FAILURE
        return super().write(offset, data)

    def stat(self):
        return SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))

    def chattr(self, attr):
        if attr.st_mode is not None:
            os.chmod(self.path, attr.st_mode & 0o7777)
        return SFTP_OK


class DiskServer(SFTPServerInterface):
    """A folder on the disk, as a plain SFTP version 3 server without extensions serves it."""

    @staticmethod
    def real(path):
        return os.path.join(ROOT, path.lstrip("/"))

    def open(self, path, flags, attr):
        try:
            descriptor = os.open(self.real(path), flags, 0o644)
        except OSError as error:
            return errno_status(error)
        mode = "r+b" if flags & os.O_RDWR else ("wb" if flags & os.O_WRONLY else "rb")
        return DiskHandle(flags, self.real(path), os.fdopen(descriptor, mode))

    def list_folder(self, path):
        try:
            entries = []
            for name in os.listdir(self.real(path)):
                attributes = SFTPAttributes.from_stat(os.lstat(os.path.join(self.real(path), name)))
                attributes.filename = name
                entries.append(attributes)
            return entries
        except OSError as error:
            return errno_status(error)

    def stat(self, path):
        try:
            return SFTPAttributes.from_stat(os.stat(self.real(path)))
        except OSError as error:
            return errno_status(error)

    def lstat(self, path):
        try:
            return SFTPAttributes.from_stat(os.lstat(self.real(path)))
        except OSError as error:
            return errno_status(error)

    def mkdir(self, path, attr):
        try:
            os.mkdir(self.real(path))
        except OSError as error:
            return errno_status(error)
        return SFTP_OK

    def remove(self, path):
        try:
            os.remove(self.real(path))
        except OSError as error:
            return errno_status(error)
        return SFTP_OK

    def rename(self, old, new):
        # Version 3 renames never onto an existing name; some servers' do all the same.
        if MODE != "files-replacing" and os.path.lexists(self.real(new)):
            return SFTP_FAILURE
        if (MODE == "files-cut" and not CUT["done"] and old.endswith(".part")
                and os.path.lexists(self.real(old + ".old"))):
            CUT["done"] = True
            # The socket itself, at once: not even the answer to this request goes out.
            CUT["transport"].sock.shutdown(socket.SHUT_RDWR)
            return SFTP_FAILURE
        try:
            os.rename(self.real(old), self.real(new))
        except OSError as error:
            return errno_status(error)
        return SFTP_OK

    def canonicalize(self, path):
        return "/" + path.strip("/")


class Authentication(paramiko.ServerInterface):
    def check_auth_password(self, username, password):
        if (username, password) == ("ana", "secreto"):
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class RawSftp(paramiko.SubsystemHandler):
    """Speaks SFTP version 3 by hand, misbehaving as MODE says."""

    def start_subsystem(self, name, transport, channel):
        self.channel = channel
        requests = 0
        while True:
            packet = self.read_packet()
            if packet is None:
                return
            kind = packet[0]
            if kind == 1:  # INIT
                extensions = b""
                if MODE == "raw-limits":
                    extensions = self.string(b"limits@openssh.com") + self.string(b"1")
                self.send(bytes([2]) + struct.pack(">I", 3) + extensions)
                continue
            request_id = struct.unpack(">I", packet[1:5])[0]
            requests += 1
            if MODE == "raw-mute":
                continue
            if MODE == "raw-status-then-close":
                if requests > 1:
                    channel.close()
                    return
                self.status(request_id, 2, b"No such file")
            elif MODE == "raw-wrong-id":
                self.send(bytes([102]) + struct.pack(">I", request_id + 1000) + self.string(b"h"))
            elif MODE == "raw-truncated":
                self.send(bytes([102]) + struct.pack(">I", request_id) + struct.pack(">I", 200) + b"h")
            elif MODE == "raw-oversized":
                channel.sendall(struct.pack(">I", 0x7FFFFFFF) + bytes([102]))
            elif MODE == "raw-limits":
                self.serve_limited(kind, request_id, packet[5:])
            elif MODE == "raw-names":
                if kind == 11:  # OPENDIR
                    self.send(bytes([102]) + struct.pack(">I", request_id) + self.string(b"d"))
                elif kind == 12 and requests == 2:  # the first READDIR
                    names = [b"ok.txt", b"caf\xe9.txt", b"\xff", b"nul\x00byte"]
                    body = struct.pack(">I", len(names))
                    for entry in names:
                        body += self.string(entry) + self.string(b"-rw-r--r-- 1 u u 1 Jan 1 " + entry)
                        body += struct.pack(">IQI", 0x5, 1, 0o100644)  # size and permissions
                    self.send(bytes([104]) + struct.pack(">I", request_id) + body)
                elif kind == 12:
                    self.status(request_id, 1, b"End of file")
                else:
                    self.status(request_id, 0, b"Success")

    def serve_limited(self, kind, request_id, fields):
        if kind == 200:  # EXTENDED: limits@openssh.com, as every field 1
            self.send(bytes([201]) + struct.pack(">IQQQQ", request_id, 1, 1, 1, 1))
        elif kind == 3:  # OPEN
            self.send(bytes([102]) + struct.pack(">I", request_id) + self.string(b"h"))
        elif kind in (5, 6):  # READ, WRITE: handle, offset, then a length or the data
            handle_length = struct.unpack(">I", fields[:4])[0]
            offset, length = struct.unpack(">QI", fields[4 + handle_length:16 + handle_length])
            if READ_LOG:
                with open(READ_LOG, "a") as log:
                    log.write("%s %d %d\n" % ("read" if kind == 5 else "write", offset, length))
            if kind == 6:
                self.status(request_id, 0, b"Success")
            elif offset >= len(CONTENTS):
                self.status(request_id, 1, b"End of file")
            else:
                self.send(bytes([103]) + struct.pack(">I", request_id)
                          + self.string(CONTENTS[offset:offset + length]))
        else:
            self.status(request_id, 0, b"Success")

    def read_packet(self):
        header = self.read_exactly(4)
        if header is None:
            return None
        return self.read_exactly(struct.unpack(">I", header)[0])

    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.channel.recv(count - len(data))
            if not piece:
                return None
            data += piece
        return data

    def send(self, body):
        self.channel.sendall(struct.pack(">I", len(body)) + body)

    def status(self, request_id, code, message):
        self.send(bytes([101]) + struct.pack(">II", request_id, code) + self.string(message) + self.string(b""))

    @staticmethod
    def string(value):
        return struct.pack(">I", len(value)) + value


class RememberingSftp(SFTPServer):
    """Keeps the transport of the session it serves, for files-cut to drop."""

    def start_subsystem(self, name, transport, channel):
        CUT["transport"] = transport
        super().start_subsystem(name, transport, channel)


def serve(connection, host_key):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    if MODE.startswith("raw-"):
        transport.set_subsystem_handler("sftp", RawSftp)
    else:
        transport.set_subsystem_handler("sftp", RememberingSftp,
                                        DiskServer if MODE.startswith("files") else Server)
    transport.start_server(server=Authentication())


def main():
    if os.environ.get("SCRIPTED_SFTP_TRANSPORT_LOG"):
        paramiko.util.log_to_file(os.environ["SCRIPTED_SFTP_TRANSPORT_LOG"], level="DEBUG")
    host_key = paramiko.Ed25519Key.from_private_key_file(os.environ["SCRIPTED_SFTP_HOST_KEY"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, host_key), daemon=True).start()


main()
