#!/usr/bin/python3
"""An SFTP server that misbehaves on purpose, for what OpenSSH will not do on demand.

    scripted_sftp_server.py MODE

Serves one folder in memory to the user "ana" with the password "secreto" on a free port of
127.0.0.1, prints the port on the first line of its output and serves until it is killed.

MODE:
  short    answers every read with at most 1000 bytes
  long     answers reads with more bytes than asked
  names    lists entries whose names cannot be joined to the folder
  silent   stops answering SFTP requests after the first read
"""
import os
import socket
import sys
import threading

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface
from paramiko.sftp import SFTP_OK, SFTP_NO_SUCH_FILE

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


class Server(SFTPServerInterface):
    def open(self, path, flags, attr):
        if path != "/data.bin":
            return SFTP_NO_SUCH_FILE
        return Handle()

    def list_folder(self, path):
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
        if path in ("/", "."):
            attributes.st_mode = 0o040755
        return attributes

    lstat = stat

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


def serve(connection, host_key):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", SFTPServer, Server)
    transport.start_server(server=Authentication())


def main():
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
