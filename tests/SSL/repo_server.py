#!/usr/bin/env python3
"""The repository test server: the repository protocol as the client sees it, over TLS on
127.0.0.N:443, on a real folder store, with a transcript of what it received and fault knobs.

    repo_server.py make-ca DIR                 a throw-away test CA and a second, untrusted one
    repo_server.py start --dir D --address A --ca DIR [--port 443] [--control-port 4443]
    repo_server.py stop --dir D

`start` makes the server's certificates (for A from the test CA, for A from the other CA, and
for the address below A from the test CA), starts the server in the background and returns once
it listens. The server keeps each user's files in D/store/<USER>/, writes its log to
D/server.log and ends by itself when nobody has talked to it for --idle seconds.

A test scripts it over a plain control connection on A:<control-port>, one line per request and
one line per answer ("OK <percent-quoted text>" or "ERR <text>"):

    RESET                      default knobs, no users, empty transcript, open sessions closed
    USER <name> <password>     an account (percent-quoted fields)
    KNOB <name> <value>        a fault knob (percent-quoted value), for connections made later
    TRANSCRIPT                 every event so far, one per line: "<session> <kind> <text>"
                               (kinds: OPEN, TLS, TLS-FAIL, LINE, LOGIN, PAYLOAD <bytes>,
                               REFUSED <why an inventory was refused>, CLOSE)
    WAIT-CLOSED <n> <ms>       waits until n sessions have ended
    DROP                       closes every open session
    QUIT                       ends the server

It writes as the client needs: the prompt first, each reply in one write starting with its
marker, one completing reply per line, nothing unasked.
"""

import argparse
import os
import random
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PROMPT = b"QUOR>\r\n"
LOGIN_PROMPT = b"QUOR LOGIN>\r\n"
MARKERS = [b"QUOR LOGIN>\r\n", PROMPT, b"Receive", b"Authorized"]

DEFAULT_KNOBS = {
    # tls | plain (no TLS: sends the login prompt in clear) | stall-handshake (never answers)
    "mode": "tls",
    # good | other-ca | user-ca | other-address
    "cert": "good",
    # one-write ("Authorized\r\nQUOR>\r\n") | two-writes | prompt-only ("QUOR>\r\n")
    "login_reply": "one-write",
    # one-write (the failure text and the prompt together) | apart (two writes)
    "login_fail": "one-write",
    # seconds before the login is answered; "silent": never answered
    "login_delay": "0",
    "login_silent": "0",
    # close the session right after a successful login
    "drop_after_login": "0",
    # every text reply written in two writes, split inside its marker
    "split_marker": "0",
    # a downloaded file and the closing prompt in one write (the second OK then gets nothing)
    "payload_with_prompt": "0",
    # leave this many bytes of a download out, then close (or stall: keep the session open)
    "short_payload": "0",
    "short_then": "close",
    # seconds between the 16,384-byte pieces of a download (a file's or a chunk's)
    "payload_pace": "0",
    # seconds before each reply to a command; "stall": never reply to commands
    "reply_delay": "0",
    "reply_stall": "0",
    # names listed besides the store's files ("|"-separated)
    "listing_extra": "",
    # "" (normal) | stall (no prompt after the names) | close (names, then the session closed)
    "listing_no_prompt": "",
    # the text of LISTUPDATES2 before its prompt
    "updates": "",
    # ALTERPASSWORD answers that it did not change the password
    "alter_fail": "0",
    # the count a download announces in place of the file's size (any text); no payload follows
    "announce": "",
    # after that bare announcement: "" (go on reading commands) | close (read the client's "OK",
    # then close the session)
    "announce_then": "",
    # UPLOADINV: answer without "SendUp" (nothing read) | after the payload, no "Receive"
    "no_sendup": "0",
    "no_receive": "0",
    # UPLOADINV: this text as the hash list (in place of the chunks that the parsed inventory lists
    # and the store lacks); the count announced for it in place of its length (any text)
    "hash_list": "",
    "hash_list_announce": "",
    # UPLOAD FILEDATA: answer "Upload Fail" to this many sends ("always": to every one)
    "upload_fail": "0",
    # UPLOAD FILEDATA: close the session halfway through the payload of this many sends
    "drop_mid_chunk": "0",
    # UPLOAD FILEDATA: close the session halfway through the payload of every send of the chunk of
    # this name
    "drop_chunk": "",
    # UPLOAD FILEDATA: for this many sends ("always": every one), read half the payload, then take
    # the rest and never reply
    "stall_mid_chunk": "0",
    # UPLOAD FILEDATA: seconds between storing a sent chunk and the reply to its send (keeps a
    # backup running for as long as a test needs it)
    "chunk_reply_delay": "0",
    # VALIDATEINV: "" (judge the store) | missing | corrupt | refused | exception
    "validate": "",
    # DOWNLOAD[PKE] FILEDATA: "" (the stored chunk) | wrong (an archive of other bytes) | raw (a
    # reply of three tokens with the chunk's own bytes) | raw-corrupt (the same, one byte changed) |
    # big (an archive whose entry is 40 MiB)
    "filedata_body": "",
    # DOWNLOAD[PKE] FILEDATA: the count announced in place of the payload's size (any text)
    "filedata_announce": "",
    # DOWNLOAD[PKE] FILEDATA: the chunk of this digest is answered with an archive of other bytes,
    # every time
    "filedata_wrong_chunk": "",
    # DOWNLOAD[PKE] FILEDATA, for this many sends ("always": every one): announce 0 bytes | send
    # the payload 100 bytes short, then close (or stall, as short_then says) | close halfway
    # through the payload
    "filedata_zero": "0",
    "filedata_short": "0",
    "filedata_drop": "0",
}


def quote(text):
    return urllib.parse.quote(text, safe="")


def unquote(text):
    return urllib.parse.unquote(text)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_key_and_csr(key, csr, subject):
    run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-subj", subject, "-out", csr)


def make_ca(folder):
    os.makedirs(folder, exist_ok=True)
    # "user-ca" is put into the current user's ROOT store alone by the test that shows it untrusted.
    for name, subject in (("ca", "/CN=Orvel Test CA"), ("other-ca", "/CN=Orvel Untrusted Test CA"),
                          ("user-ca", "/CN=Orvel Current User Test CA")):
        key = os.path.join(folder, name + ".key")
        pem = os.path.join(folder, name + ".pem")
        if os.path.exists(pem):
            continue
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", pem, "-days", "30", "-subj", subject,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_server_cert(ca_dir, ca_name, address, out_dir, name):
    key = os.path.join(out_dir, name + ".key")
    csr = os.path.join(out_dir, name + ".csr")
    pem = os.path.join(out_dir, name + ".pem")
    ext = os.path.join(out_dir, name + ".ext")
    make_key_and_csr(key, csr, "/CN=" + address)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" % address)
    # A serial of its own: servers of parallel tests sign with the same CA at the same time.
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(ca_dir, ca_name + ".pem"),
        "-CAkey", os.path.join(ca_dir, ca_name + ".key"), "-set_serial", str(random.getrandbits(63)),
        "-days", "30", "-extfile", ext, "-out", pem)
    return pem, key


def address_below(address):
    parts = address.split(".")
    parts[-1] = str(int(parts[-1]) - 1)
    return ".".join(parts)


def safe_name(name):
    return (name and ".." not in name and not any(c in name for c in "\\/:")
            and all(ord(c) >= 0x20 and ord(c) != 0x7F for c in name))


class InventoryRefused(Exception):
    """The inventory is not one the client could load again; the text tells why."""


def inventory_stream(archive):
    """The stream of a zipped inventory: the archive's first member."""
    import io
    import zipfile
    import zlib
    try:
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            members = z.infolist()
            if not members:
                raise InventoryRefused("an archive without members")
            return z.read(members[0])
    except (zipfile.BadZipFile, zipfile.LargeZipFile, OSError, ValueError, NotImplementedError, EOFError,
            RuntimeError, zlib.error) as e:
        raise InventoryRefused("not a readable archive: %s" % e)


def inventory_digests(stream):
    """Reads an inventory stream unit by unit, refusing what the client's loader refuses, and gives
    its distinct chunk digests (upper-case hexadecimal) in the order of the client's chunk index:
    by chain (the first two bytes as a little-endian number), then by first appearance."""
    at = 0
    size = len(stream)

    def need(count):
        if size - at < count:
            raise InventoryRefused("the stream ends inside a unit at byte %d" % at)

    def u16(offset):
        return stream[offset] | (stream[offset + 1] << 8)

    def u32(offset):
        return u16(offset) | (u16(offset + 2) << 16)

    def name_ok(length, wide):
        return (length % 2 == 0 and length <= 512) if wide else length <= 256

    need(2)
    if stream[0:2] != b"OB":
        raise InventoryRefused("no inventory magic")
    at = 2
    lines, line_length = 0, 0
    while lines < 7:
        need(1)
        c = stream[at]
        at += 1
        if c == 0x0A:
            lines += 1
            line_length = 0
        elif lines in (4, 5):
            # The phrase digest and the version lines are kept, in a bounded field.
            if line_length >= 39:
                raise InventoryRefused("header line too long")
            line_length += 1
    need(4)
    entries = u32(at)
    if entries > 0xFFFF:
        raise InventoryRefused("security table larger than its indexes reach")
    at += 4
    for _ in range(entries):
        need(4)
        length = u32(at)
        if length > 60000:
            raise InventoryRefused("security descriptor larger than its field")
        need(4 + length)
        at += 4 + length
    need(6)
    if stream[at:at + 5] != b"<VOL>":
        raise InventoryRefused("no volume marker after the security table")
    at += 6

    chains = {}
    seen = set()
    # The open directories: None outside every volume, else the depth (0 the volume's root).
    depth = None
    while at < size:
        tag = chr(stream[at])
        if tag in "OP":
            wide = tag == "P"
            need(41)
            length = u16(at + 39)
            if not name_ok(length, wide):
                raise InventoryRefused("volume identity too long")
            need(41 + length)
            if depth is not None:
                raise InventoryRefused("volume record inside a directory")
            at += 41 + length
            depth = 0
        elif tag in "GKHL":
            wide = tag in "HL"
            need(25)
            length = u16(at + 23)
            if not name_ok(length, wide):
                raise InventoryRefused("directory name too long")
            need(25 + length)
            if depth is None:
                raise InventoryRefused("directory record outside any volume")
            at += 25 + length
            depth += 1
        elif tag in "CD":
            wide = tag == "D"
            need(33)
            length = u16(at + 31)
            if not name_ok(length, wide):
                raise InventoryRefused("file name too long")
            need(33 + length + 2)
            chunks = u16(at + 33 + length)
            if chunks >= 0x8000:
                raise InventoryRefused("negative chunk count")
            total = 33 + length + 2 + chunks * 20
            need(total)
            if depth is None:
                raise InventoryRefused("file record outside any volume")
            entry = at + 33 + length + 2
            for _ in range(chunks):
                digest = stream[entry + 4:entry + 20]
                if digest not in seen:
                    seen.add(digest)
                    chains.setdefault(digest[0] | (digest[1] << 8), []).append(digest)
                entry += 20
            at += total
        elif tag == "I":
            at += 1
            if depth is None:
                # The stream's end: later bytes are not read.
                break
            depth = None if depth == 0 else depth - 1
        else:
            # Not a tag: passed over.
            at += 1
    if depth is not None:
        raise InventoryRefused("the stream ends inside a directory")
    return [d.hex().upper() for chain in sorted(chains) for d in chains[chain]]


def read_inventory(path):
    """The distinct chunk digests of a stored inventory; InventoryRefused when the client could not
    load it."""
    with open(path, "rb") as f:
        return inventory_digests(inventory_stream(f.read()))


class State:
    """What the test scripted and what the server saw; shared by every session thread."""

    def __init__(self, store):
        self.lock = threading.Condition()
        self.store = store
        self.last_activity = time.monotonic()
        self.reset()

    def reset(self):
        self.knobs = dict(DEFAULT_KNOBS)
        # Knobs that count down across sessions: how many more sends they touch.
        self.countdowns = {}
        self.users = {}
        self.transcript = []
        self.next_session = 1
        self.closed = 0
        self.sessions = {}

    def touch(self):
        self.last_activity = time.monotonic()

    def record(self, session, kind, text=""):
        with self.lock:
            self.transcript.append((session, kind, text))
            self.touch()
            self.lock.notify_all()


class Session:
    """One connection from the client."""

    def __init__(self, state, sock, number, knobs):
        self.state = state
        self.sock = sock
        self.number = number
        self.knobs = knobs
        self.buffer = b""
        self.user = ""

    def knob(self, name):
        return self.knobs[name]

    def record(self, kind, text=""):
        self.state.record(self.number, kind, text)

    def readline(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        text = line.rstrip(b"\r").decode("latin-1")
        self.record("LINE", text)
        return text

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, data):
        """A text reply: one write, or two split inside its first marker."""
        if self.knob("split_marker") == "1":
            for marker in MARKERS:
                at = data.find(marker)
                if at >= 0:
                    cut = at + len(marker) // 2
                    self.sock.sendall(data[:cut])
                    time.sleep(0.1)
                    self.sock.sendall(data[cut:])
                    return
        self.sock.sendall(data)

    def wait_for_close(self):
        while self.sock.recv(65536):
            pass

    def login(self):
        self.send(LOGIN_PROMPT)
        while True:
            line = self.readline()
            if line is None or line == "quit":
                return False
            user, _, password = line.partition("/")
            delay = float(self.knob("login_delay"))
            if delay > 0:
                time.sleep(delay)
            if self.knob("login_silent") == "1":
                self.wait_for_close()
                return False
            with self.state.lock:
                accepted = self.state.users.get(user.upper()) == password and user != ""
            if accepted:
                self.user = user.upper()
                self.record("LOGIN", self.user)
                form = self.knob("login_reply")
                if form == "two-writes":
                    self.send(b"Authorized\r\n")
                    time.sleep(0.1)
                    self.send(PROMPT)
                elif form == "prompt-only":
                    self.send(PROMPT)
                else:
                    self.send(b"Authorized\r\n" + PROMPT)
                return True
            failure = b"Invalid user name or password.\r\n"
            if self.knob("login_fail") == "apart":
                self.send(failure)
                time.sleep(0.1)
                self.send(LOGIN_PROMPT)
            else:
                self.send(failure + LOGIN_PROMPT)

    def user_folder(self):
        return os.path.join(self.state.store, self.user)

    def listing(self):
        folder = self.user_folder()
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        extra = self.knob("listing_extra")
        if extra:
            names += extra.split("|")
        text = "".join(name + "\r\n" for name in names).encode("latin-1")
        ending = self.knob("listing_no_prompt")
        if ending == "close":
            if text:
                self.send(text)
            return False
        if ending == "stall":
            if text:
                self.send(text)
            return True
        self.send(text + PROMPT)
        return True

    def download(self, command):
        parts = command.split(" ")
        name = parts[2] if len(parts) >= 3 else ""
        path = os.path.join(self.user_folder(), name)
        if not safe_name(name) or not os.path.isfile(path):
            self.send(b"File Not Found\r\n" + PROMPT)
            return True
        with open(path, "rb") as f:
            data = f.read()
        announced = self.knob("announce") or str(len(data))
        self.send(("Receive %s %s\r\n" % (name, announced)).encode("latin-1"))
        if self.knob("announce") and self.knob("announce_then") == "close":
            self.readline()
            return False
        if len(data) == 0 or self.knob("announce"):
            return True
        if self.readline() is None:
            return False
        left_out = int(self.knob("short_payload"))
        if left_out > 0:
            self.send_raw(data[:max(len(data) - left_out, 0)])
            if self.knob("short_then") == "stall":
                self.wait_for_close()
            time.sleep(0.2)
            return False
        data = self.send_paced(data)
        if self.knob("payload_with_prompt") == "1":
            self.send_raw(data + PROMPT)
            return self.readline() is not None
        self.send_raw(data)
        if self.readline() is None:
            return False
        self.send(PROMPT)
        return True

    def send_paced(self, data):
        # Sends all but the last 16,384-byte piece at the pace the knob sets; gives back the rest.
        pace = float(self.knob("payload_pace"))
        if pace > 0:
            for at in range(0, len(data) - 16384, 16384):
                self.send_raw(data[at:at + 16384])
                time.sleep(pace)
            data = data[(len(data) - 1) // 16384 * 16384:]
        return data

    def chunk_folder(self):
        folder = os.path.join(self.user_folder(), "DATA")
        os.makedirs(folder, exist_ok=True)
        return folder

    def stored_chunk(self, digest, token):
        """The store's file of a chunk in the form asked for, or None."""
        folder = self.chunk_folder()
        if not token:
            path = os.path.join(folder, digest + ".zip")
            return path if os.path.isfile(path) else None
        prefix = digest + "." + token + "."
        names = sorted(name for name in os.listdir(folder) if name.startswith(prefix))
        return os.path.join(folder, names[0]) if names else None

    @staticmethod
    def chunk_archive(member):
        import io
        import zipfile
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("F", member)
        return out.getvalue()

    def chunk_body(self, path, encrypted):
        """The payload and its reply's form, as the knob filedata_body shapes them."""
        import io
        import zipfile
        with open(path, "rb") as f:
            data = f.read()
        form = self.knob("filedata_body")
        if form == "wrong":
            return self.chunk_archive(b"not the chunk's bytes"), "zip"
        if form == "big":
            return self.chunk_archive(bytes(40 * 1024 * 1024)), "zip"
        if form in ("raw", "raw-corrupt") and not encrypted:
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                member = bytearray(archive.read("F"))
            if form == "raw-corrupt" and member:
                member[len(member) // 2] ^= 0x5A
            return bytes(member), "raw"
        return data, "pke" if encrypted else "zip"

    def download_chunk(self, command):
        parts = command.split(" ")
        pke = parts[0] == "DOWNLOADPKE"
        if len(parts) != (5 if pke else 4) or not safe_name(parts[2]):
            self.send(b"Bad Command.\r\n" + PROMPT)
            return True
        digest, token = parts[2].upper(), parts[3] if pke else ""
        path = self.stored_chunk(digest, token)
        if path is None:
            self.send(b"File Not Found\r\n" + PROMPT)
            return True
        data, form = self.chunk_body(path, bool(token))
        if digest == self.knob("filedata_wrong_chunk").upper():
            data, form = self.chunk_archive(b"not the chunk's bytes"), "zip"
        announced = self.knob("filedata_announce") or str(len(data))
        if self.countdown("filedata_zero"):
            announced = "0"
        if form == "zip":
            header = "Receive %s %s zip\r\n" % (digest, announced)
        elif form == "pke":
            header = "ReceivePKE %s %s\r\n" % (digest, announced)
        else:
            header = "Receive %s %s\r\n" % (digest, announced)
        self.send(header.encode("latin-1"))
        if announced == "0" or self.knob("filedata_announce"):
            return True
        line = self.readline()
        if line is None:
            return False
        if line != "OK":
            return True
        if self.countdown("filedata_short"):
            self.send_raw(data[:max(len(data) - 100, 0)])
            if self.knob("short_then") == "stall":
                self.wait_for_close()
            time.sleep(0.2)
            return False
        if self.countdown("filedata_drop"):
            self.send_raw(data[:len(data) // 2])
            return False
        self.send_raw(self.send_paced(data))
        if self.readline() is None:
            return False
        self.send(PROMPT)
        return True

    def chunk_held(self, digest, token):
        """Whether the store holds the chunk in the form the client can restore."""
        folder = self.chunk_folder()
        if not token:
            return os.path.isfile(os.path.join(folder, digest + ".zip"))
        prefix = digest + "." + token + "."
        return any(name.startswith(prefix) for name in os.listdir(folder))

    def lacking(self, digests, token):
        return [d for d in digests if not self.chunk_held(d, token)]

    def countdown(self, name):
        """True when the knob `name` touches this send (and counts it)."""
        value = self.knob(name)
        if value == "always":
            return True
        with self.state.lock:
            left = self.state.countdowns.get(name, int(value))
            if left <= 0:
                return False
            self.state.countdowns[name] = left - 1
            return True

    def read_payload(self, count):
        while len(self.buffer) < count:
            data = self.sock.recv(min(count - len(self.buffer), 1 << 20))
            if not data:
                return None
            self.buffer += data
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        self.record("PAYLOAD", str(len(data)))
        return data

    def send_list(self, digests, text=None, announce=None):
        """Announces a hash list and sends it after the client's "OK"; a count of 0 gets no more."""
        if text is None:
            text = "".join(d + "|" for d in digests)
        data = text.encode("latin-1")
        self.send(("Receive %s\r\n" % (announce or str(len(data)))).encode("latin-1"))
        announced = announce or str(len(data))
        if not announced.isdigit() or int(announced) == 0:
            # Nothing follows; the client's "OK" to an empty list gets no answer.
            self.quiet_ok = True
            return True
        line = self.readline()
        if line is None:
            return False
        if line != "OK":
            return True
        self.send_raw(data)
        return True

    def upload_inventory(self, command):
        parts = command.split(" ")
        pke = parts[0] == "UPLOADINVPKE"
        if len(parts) != (5 if pke else 4) or not safe_name(parts[2]) or not parts[-1].isdigit():
            self.send(b"Bad Command.\r\n" + PROMPT)
            return True
        name, token, size = parts[2], parts[3] if pke else "", int(parts[-1])
        if self.knob("no_sendup") == "1":
            self.send(b"Upload Refused.\r\n" + PROMPT)
            return True
        self.send(b"SendUp \r\n")
        data = self.read_payload(size)
        if data is None:
            return False
        os.makedirs(self.user_folder(), exist_ok=True)
        with open(os.path.join(self.user_folder(), name), "wb") as f:
            f.write(data)
        try:
            digests = read_inventory(os.path.join(self.user_folder(), name))
        except InventoryRefused as e:
            self.record("REFUSED", str(e))
            self.send(b"Inventory Refused.\r\n" + PROMPT)
            return True
        if self.knob("no_receive") == "1":
            self.send(b"Inventory Refused.\r\n" + PROMPT)
            return True
        given = self.knob("hash_list")
        return self.send_list(self.lacking(digests, token), given or None, self.knob("hash_list_announce") or None)

    def upload_chunk(self, command):
        parts = command.split(" ")
        if len(parts) != 4 or not safe_name(parts[2]) or not parts[3].isdigit():
            self.send(b"Bad Command.\r\n" + PROMPT)
            return True
        name, count = parts[2], int(parts[3])
        path = os.path.join(self.chunk_folder(), name)
        if os.path.exists(path):
            self.send(b"Exists!\r\n")
            return True
        self.send(b"SendUp \r\n")
        if self.countdown("drop_mid_chunk") or name == self.knob("drop_chunk"):
            self.read_payload(count // 2)
            return False
        if self.countdown("stall_mid_chunk"):
            self.read_payload(count // 2)
            self.wait_for_close()
            return False
        data = self.read_payload(count)
        if data is None:
            return False
        if self.countdown("upload_fail") or not self.chunk_sound(name, data):
            self.send(b"Upload Fail\r\n" + PROMPT)
            return True
        # The bytes are written beside the store, never in it, under a name of this session's own: a
        # listing of the store sees whole chunks only, even while a session the client gave up on
        # (a reply that came too late) is still writing the same chunk.
        incoming = os.path.join(os.path.dirname(self.state.store), "incoming")
        os.makedirs(incoming, exist_ok=True)
        handle, temporary = tempfile.mkstemp(dir=incoming)
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
        delay = float(self.knob("chunk_reply_delay"))
        if delay > 0:
            time.sleep(delay)
        self.send(b"OK\r\n" + PROMPT)
        return True

    @staticmethod
    def chunk_sound(name, data):
        """A plain chunk's member hashes to its name; an encrypted chunk's bytes to its last part."""
        import hashlib
        import io
        import zipfile
        pieces = name.split(".")
        if len(pieces) == 2 and pieces[1] == "zip":
            try:
                with zipfile.ZipFile(io.BytesIO(data)) as archive:
                    member = archive.read("F")
            except (zipfile.BadZipFile, KeyError, OSError, ValueError):
                return False
            return hashlib.md5(member).hexdigest().upper() == pieces[0]
        if len(pieces) == 3:
            return hashlib.md5(data).hexdigest().upper() == pieces[2]
        return False

    def validate(self, command):
        parts = command.split(" ")
        pke = parts[0] == "VALIDATEINVPKE"
        if len(parts) != (3 if pke else 2) or not safe_name(parts[1]):
            self.send(b"Bad Command.\r\n" + PROMPT)
            return True
        name, token = parts[1], parts[2] if pke else ""
        path = os.path.join(self.user_folder(), name)
        form = self.knob("validate")
        if form == "missing" or not os.path.isfile(path):
            self.send(b"File Not Found.\r\n" + PROMPT)
            return True
        digests = []
        if not form:
            try:
                with open(path, "rb") as f:
                    stream = inventory_stream(f.read())
            except InventoryRefused as e:
                self.record("REFUSED", str(e))
                form = "corrupt"
        if not form:
            try:
                digests = inventory_digests(stream)
            except InventoryRefused as e:
                self.record("REFUSED", str(e))
                form = "refused"
        if form == "corrupt":
            self.send(b"File Exists!\r\nFile Corrupt!\r\nValidate Inventory Fail!\r\n")
            return True
        if form in ("refused", "exception"):
            text = b"Exception ocurred!\r\n" if form == "exception" else b""
            self.send(b"File Exists!\r\nValid File!\r\n" + text + b"Validate Inventory Fail!\r\n")
            return True
        self.send(b"File Exists!\r\nValid File!\r\nValid Inventory!\r\n")
        line = self.readline()
        if line is None:
            return False
        lacking = self.lacking(digests, token)
        if not lacking and name.endswith(".OBFU.zip"):
            os.replace(path, path[:-len(".OBFU.zip")] + ".OBFV.zip")
        return self.send_list(lacking)

    def alter_password(self, command):
        new_password = command[len("ALTERPASSWORD "):]
        if self.knob("alter_fail") == "1":
            self.send(b"Password Not Changed.\r\n" + PROMPT)
            return
        with self.state.lock:
            self.state.users[self.user] = new_password
        self.send(b"Password Changed.\r\n" + PROMPT)

    def commands(self):
        self.quiet_ok = False
        while True:
            command = self.readline()
            if command is None or command == "quit":
                return
            quiet, self.quiet_ok = self.quiet_ok, False
            if command == "OK" and quiet:
                # The acknowledgement of an empty list: answered with nothing.
                continue
            if self.knob("reply_stall") == "1":
                continue
            delay = float(self.knob("reply_delay"))
            if delay > 0:
                time.sleep(delay)
            if command == "":
                self.send(PROMPT)
            elif command == "LISTINVENTORIES":
                if not self.listing():
                    return
            elif command.startswith("DOWNLOAD FILEDATA ") or command.startswith("DOWNLOADPKE FILEDATA "):
                if not self.download_chunk(command):
                    return
            elif command.startswith("DOWNLOAD USERDATA "):
                if not self.download(command):
                    return
            elif command == "LISTUPDATES2":
                self.send(self.knob("updates").encode("latin-1") + PROMPT)
            elif command.startswith("ALTERPASSWORD "):
                self.alter_password(command)
            elif command.startswith("UPLOADINV USERDATA ") or command.startswith("UPLOADINVPKE USERDATA "):
                if not self.upload_inventory(command):
                    return
            elif command.startswith("UPLOAD FILEDATA "):
                if not self.upload_chunk(command):
                    return
            elif command.startswith("VALIDATEINV ") or command.startswith("VALIDATEINVPKE "):
                if not self.validate(command):
                    return
            elif command == "OK":
                self.send(PROMPT)
            else:
                self.send(b"Unknown Command.\r\n" + PROMPT)

    def run(self):
        if self.login():
            if self.knob("drop_after_login") == "1":
                return
            self.commands()


class Server:
    def __init__(self, args):
        self.args = args
        self.folder = args.dir
        self.state = State(os.path.join(self.folder, "store"))
        os.makedirs(self.state.store, exist_ok=True)
        self.contexts = self.make_contexts()
        self.stopping = threading.Event()

    def make_contexts(self):
        certs = os.path.join(self.folder, "certs")
        os.makedirs(certs, exist_ok=True)
        address = self.args.address
        chains = {
            "good": make_server_cert(self.args.ca, "ca", address, certs, "good"),
            "other-ca": make_server_cert(self.args.ca, "other-ca", address, certs, "other-ca"),
            "user-ca": make_server_cert(self.args.ca, "user-ca", address, certs, "user-ca"),
            "other-address": make_server_cert(self.args.ca, "ca", address_below(address), certs, "other-address"),
        }
        contexts = {}
        for name, (pem, key) in chains.items():
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pem, key)
            contexts[name] = context
        return contexts

    def serve_client(self, sock):
        state = self.state
        with state.lock:
            number = state.next_session
            state.next_session += 1
            knobs = dict(state.knobs)
            state.sessions[number] = sock
        state.record(number, "OPEN")
        reason = ""
        try:
            mode = knobs["mode"]
            if mode == "plain":
                Session(state, sock, number, knobs).send(LOGIN_PROMPT)
                Session(state, sock, number, knobs).wait_for_close()
                return
            if mode == "stall-handshake":
                Session(state, sock, number, knobs).wait_for_close()
                return
            try:
                tls = self.contexts[knobs["cert"]].wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                state.record(number, "TLS-FAIL", str(e))
                return
            with state.lock:
                state.sessions[number] = tls
            state.record(number, "TLS", tls.version() or "")
            Session(state, tls, number, knobs).run()
        except (OSError, ValueError) as e:
            reason = str(e)
        finally:
            try:
                sock.close()
            except OSError:
                pass
            with state.lock:
                state.sessions.pop(number, None)
                state.closed += 1
            state.record(number, "CLOSE", reason)

    def drop_all(self):
        with self.state.lock:
            sessions = list(self.state.sessions.values())
        for sock in sessions:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def control(self, line):
        state = self.state
        words = line.strip().split(" ")
        verb = words[0]
        if verb == "PING":
            return "OK "
        if verb == "RESET":
            self.drop_all()
            with state.lock:
                state.reset()
            return "OK "
        if verb == "USER" and len(words) == 3:
            with state.lock:
                state.users[unquote(words[1]).upper()] = unquote(words[2])
            return "OK "
        if verb == "KNOB" and len(words) in (2, 3):
            if words[1] not in DEFAULT_KNOBS:
                return "ERR unknown knob " + words[1]
            with state.lock:
                state.knobs[words[1]] = unquote(words[2]) if len(words) == 3 else ""
                state.countdowns.pop(words[1], None)
            return "OK "
        if verb == "TRANSCRIPT":
            with state.lock:
                text = "\n".join("%d %s %s" % entry for entry in state.transcript)
            return "OK " + quote(text)
        if verb == "WAIT-CLOSED" and len(words) == 3:
            deadline = time.monotonic() + int(words[2]) / 1000.0
            with state.lock:
                while state.closed < int(words[1]):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return "ERR timeout"
                    state.lock.wait(left)
            return "OK "
        if verb == "DROP":
            self.drop_all()
            return "OK "
        if verb == "QUIT":
            self.stopping.set()
            return "OK "
        return "ERR unknown request"

    def serve_control(self, sock):
        reader = sock.makefile("rb")
        try:
            for raw in reader:
                self.state.touch()
                answer = self.control(raw.decode("latin-1"))
                sock.sendall((answer + "\n").encode("latin-1"))
                if self.stopping.is_set():
                    break
        except OSError:
            pass
        finally:
            sock.close()

    def run(self):
        server = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                server.serve_client(self.request)

        class ControlHandler(socketserver.BaseRequestHandler):
            def handle(self):
                server.serve_control(self.request)

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        socketserver.ThreadingTCPServer.daemon_threads = True
        repository = socketserver.ThreadingTCPServer((self.args.address, self.args.port), Handler)
        control = socketserver.ThreadingTCPServer((self.args.address, self.args.control_port), ControlHandler)
        for listener in (repository, control):
            threading.Thread(target=listener.serve_forever, daemon=True).start()
        with open(os.path.join(self.folder, "ready"), "w") as f:
            f.write(str(os.getpid()))
        signal.signal(signal.SIGTERM, lambda *_: self.stopping.set())
        while not self.stopping.wait(1.0):
            if time.monotonic() - self.state.last_activity > self.args.idle:
                print("idle for %d seconds: ending" % self.args.idle, flush=True)
                break
        for listener in (repository, control):
            listener.shutdown()
            listener.server_close()
        self.drop_all()


def start(args):
    os.makedirs(args.dir, exist_ok=True)
    ready = os.path.join(args.dir, "ready")
    pid_file = os.path.join(args.dir, "server.pid")
    stop(args, quiet=True)
    if os.path.exists(ready):
        os.remove(ready)
    pid = os.fork()
    if pid == 0:
        # The server must not hold CTest's output pipes: CTest waits for them to close.
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        log = os.open(os.path.join(args.dir, "server.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
        try:
            Server(args).run()
        except Exception as e:  # the log tells why it ended
            print("server failed: %r" % e, flush=True)
            os._exit(1)
        os._exit(0)
    os.waitpid(pid, 0)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            print("repository test server on %s:%d" % (args.address, args.port))
            return 0
        time.sleep(0.05)
    sys.stderr.write("the server did not start; see %s\n" % os.path.join(args.dir, "server.log"))
    with open(os.path.join(args.dir, "server.log")) as f:
        sys.stderr.write(f.read())
    return 1


def stop(args, quiet=False):
    pid_file = os.path.join(args.dir, "server.pid")
    if not os.path.exists(pid_file):
        return 0
    with open(pid_file) as f:
        pid = int(f.read().strip() or "0")
    os.remove(pid_file)
    if pid <= 0:
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    if not quiet:
        print("the server did not end by itself: killed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    ca = commands.add_parser("make-ca")
    ca.add_argument("dir")
    begin = commands.add_parser("start")
    begin.add_argument("--dir", required=True)
    begin.add_argument("--address", required=True)
    begin.add_argument("--ca", required=True)
    begin.add_argument("--port", type=int, default=443)
    begin.add_argument("--control-port", type=int, default=4443)
    begin.add_argument("--idle", type=int, default=1800)
    end = commands.add_parser("stop")
    end.add_argument("--dir", required=True)
    args = parser.parse_args()
    if args.command == "make-ca":
        make_ca(args.dir)
        return 0
    if args.command == "start":
        return start(args)
    return stop(args)


if __name__ == "__main__":
    sys.exit(main())
