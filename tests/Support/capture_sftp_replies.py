#!/usr/bin/python3
"""Records real replies of OpenSSH's sftp-server, one file per reply, for the parser's fuzzing
corpus. Talks to the server over its standard input and output, in a temporary folder.

    capture_sftp_replies.py OUTPUT-FOLDER
"""
import os
import struct
import subprocess
import sys
import tempfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp()
os.makedirs(os.path.join(work, "carpeta"))
with open(os.path.join(work, "datos.bin"), "wb") as f:
    f.write(bytes(range(256)) * 40)
with open(os.path.join(work.encode(), b"caf\xe9.txt"), "wb") as f:
    f.write(b"x")

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)
next_id = 1


def send(kind, payload, with_id=True):
    global next_id
    body = bytes([kind]) + (struct.pack(">I", next_id) if with_id else b"") + payload
    server.stdin.write(struct.pack(">I", len(body)) + body)
    server.stdin.flush()
    next_id += 1


def reply(name):
    length = struct.unpack(">I", server.stdout.read(4))[0]
    contents = server.stdout.read(length)
    with open(os.path.join(out, name), "wb") as f:
        f.write(contents)
    return contents


def string(value):
    if isinstance(value, str):
        value = value.encode()
    return struct.pack(">I", len(value)) + value


send(1, struct.pack(">I", 3), with_id=False)
reply("version")
send(200, string("limits@openssh.com"))
reply("extended-limits")
send(11, string(work))
handle = reply("handle-dir")[9:]
send(12, string(handle))
reply("name-listing")
send(12, string(handle))
reply("status-eof")
send(4, string(handle))
reply("status-ok")
send(17, string(os.path.join(work, "datos.bin")))
reply("attrs")
send(3, string(os.path.join(work, "datos.bin")) + struct.pack(">II", 1, 0))
handle = reply("handle-file")[9:]
send(5, string(handle) + struct.pack(">QI", 0, 4096))
reply("data")
send(17, string(os.path.join(work, "no-existe")))
reply("status-no-such-file")
send(16, string("."))
reply("name-realpath")
server.stdin.close()
server.wait()
