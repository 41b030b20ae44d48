#!/usr/bin/python3 -I
"""A fake companion app for the tests: the phone side of the line protocol over loopback.

Two ways to start it:

  fakecompanion.py --scenario DIR --url URL --listen-fd FD
      one session for URL on a socket that already listens (the fake adb starts it so on
      "am broadcast ... -d URL"; the socket listens before adb returns).
  fakecompanion.py --scenario DIR --control PORT
      the WiFi control server on 127.0.0.1:PORT (0 picks a free port); prints "control PORT"
      on standard output once it listens. Each control connection sends one session URL; the
      answer is "0" + Base64 of a reason (refusal) or "1", after which the URL's port listens
      for the session's data connection.

The session's kind follows the URL's path: /device-info ("$hello:" with the device-information
line), /download ("$dload:" and "$sucmd:"), /upload ("$file:" and "$sucmd:").

DIR/companion.json (all keys optional) sets the scenario:
  info          the device-information line of "$hello:"
  ready_delay   seconds: connections accepted within this time of the first one never get
                "$ready:" (a slow app: the first attempts fail, a later one succeeds)
  never_ready   accept connections but never send "$ready:"
  silent        send "$ready:" and then nothing more
  refuse        a reason: the control server refuses every session with it; a USB session
                answers "$error:" with it in place of "$ready:"
  root_denied   every "$sucmd:" answers exit code 1
  dd_fail       a list of phone paths: a root dd copy to one of them answers exit code 1
  dd_short      a list of phone paths: a root dd copy to one of them writes the first half of
                the source and answers exit code 1 (a full disk)
  sucmd_fail    a list of shell patterns (fnmatch, over the whole command text): a root
                command matching one does nothing and answers exit code 1
  close_after_sucmd  a shell pattern: the first root command matching it runs, then the data
                connection closes before its exit code is sent
  sucmd_exit    the exit code of commands the fake does not emulate (default 0)
  missing_file  "empty" (default): a missing file is sent as an empty file; "error": "$error:"
  close_after   close the data connection after this many lines received from the system
  bogus_block   the text sent after "$block:" in place of the real size
  file_line     the text sent after "$file:" in reply to "$dload:" in place of "<size>,0"
  block_size    the size of download blocks (default 65536)
  phone_dir     the folder of DIR that stands for the phone's file system (default "phone")
  lifetime      seconds after which the process ends whatever happens (default 180: longer
                than a window test waits for a job, testwait.h)

Every line both ways is appended to DIR/companion.log as one JSON object per line:
{"url": URL, "from": "system" | "app", "line": text}; lines are read as Latin-1. The process
id is appended to DIR/companion.pids so that the tests can end what is left.
"""
import argparse
import base64
import fcntl
import fnmatch
import json
import os
import select
import shutil
import socket
import sys
import time
import urllib.parse

START = time.monotonic()


class SessionEnd(Exception):
    """The connection is over (closed, "$bye:", an error line, or a scenario switch)."""


class Companion:
    def __init__(self, root):
        self.root = root
        path = os.path.join(root, "companion.json")
        self.config = {}
        if os.path.exists(path):
            with open(path) as f:
                self.config = json.load(f)
        self.phone = os.path.join(root, self.config.get("phone_dir", "phone"))
        self.deadline = START + float(self.config.get("lifetime", 180))
        self.first_accept = None

    # ---- bookkeeping -------------------------------------------------------------------
    def log(self, url, sender, line):
        with open(os.path.join(self.root, "companion.log"), "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            f.write(json.dumps({"url": url, "from": sender, "line": line}) + "\n")

    def expired(self):
        return time.monotonic() >= self.deadline

    # ---- wire --------------------------------------------------------------------------
    def send_line(self, conn, url, line):
        self.log(url, "app", line)
        conn.sendall(line.encode("utf-8") + b"\n")

    def send_error(self, conn, url, text):
        self.send_line(conn, url, "$error:" + base64.b64encode(text.encode("utf-8")).decode("ascii"))

    def recv_exact(self, conn, reader, n):
        data = reader["buf"]
        while len(data) < n:
            chunk = self.recv(conn)
            if not chunk:
                raise SessionEnd()
            data += chunk
        reader["buf"] = data[n:]
        return data[:n]

    def recv(self, conn):
        while True:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise SessionEnd()
            ready, _, _ = select.select([conn], [], [], min(left, 0.5))
            if ready:
                try:
                    return conn.recv(65536)
                except OSError:
                    return b""

    def read_line(self, conn, url, reader):
        data = reader["buf"]
        while b"\n" not in data:
            chunk = self.recv(conn)
            if not chunk:
                raise SessionEnd()
            data += chunk
        line, reader["buf"] = data.split(b"\n", 1)
        text = line.replace(b"\r", b"").decode("latin-1")
        self.log(url, "system", text)
        reader["count"] += 1
        limit = int(self.config.get("close_after", 0))
        if limit and reader["count"] >= limit:
            raise SessionEnd()
        if text.startswith("$error:"):
            raise SessionEnd()
        return text

    # ---- phone file system -------------------------------------------------------------
    def phone_path(self, path):
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts:
            return None
        return os.path.join(self.phone, *parts)

    # ---- root commands -----------------------------------------------------------------
    @staticmethod
    def shell_words(command):
        """Splits a command as a POSIX shell would for the forms the program sends. Returns
        (text, globs) pairs: globs lists the positions of the word's unquoted "*" characters,
        the only ones a shell would expand."""
        words, word, globs, quoted, i, started = [], "", [], False, 0, False
        while i < len(command):
            c = command[i]
            if quoted:
                if c == "\\" and i + 1 < len(command) and command[i + 1] in '"\\$`':
                    word += command[i + 1]
                    i += 1
                elif c == '"':
                    quoted = False
                else:
                    word += c
            elif c == '"':
                quoted, started = True, True
            elif c.isspace():
                if started:
                    words.append((word, globs))
                word, globs, started = "", [], False
            else:
                if c == "*":
                    globs.append(len(word))
                word += c
                started = True
            i += 1
        if started:
            words.append((word, globs))
        return words

    def remove(self, path):
        p = self.phone_path(path)
        if p and os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        elif p and os.path.lexists(p):
            os.remove(p)

    def run_root(self, command):
        if self.config.get("root_denied"):
            return 1
        for pattern in self.config.get("sucmd_fail", []):
            if fnmatch.fnmatchcase(command, pattern):
                return 1
        words = self.shell_words(command)
        if not words:
            return int(self.config.get("sucmd_exit", 0))
        name = words[0][0]
        args = [w for w, _ in words[1:]]
        if name == "dd":
            ops = dict(w.split("=", 1) for w in args if "=" in w)
            source = self.phone_path(ops.get("if", ""))
            target = self.phone_path(ops.get("of", ""))
            if not source or not target or not os.path.isfile(source):
                return 1
            if ops.get("of", "") in self.config.get("dd_fail", []):
                return 1
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if ops.get("of", "") in self.config.get("dd_short", []):
                with open(source, "rb") as f:
                    data = f.read()
                with open(target, "wb") as f:
                    f.write(data[:len(data) // 2])
                return 1
            shutil.copyfile(source, target)
            return 0
        if name == "mv":
            paths = [self.phone_path(w) for w in args if not w.startswith("-")]
            if len(paths) != 2 or not all(paths) or not os.path.lexists(paths[0]):
                return 1
            if not os.path.isdir(os.path.dirname(paths[1])):
                return 1
            os.replace(paths[0], paths[1])
            return 0
        if name == "test":
            if len(args) != 2 or args[0] != "-e":
                return 2
            path = self.phone_path(args[1])
            return 0 if path and os.path.exists(path) else 1
        if name == "chmod":
            return 0
        if name == "mkdir":
            for w in args:
                if not w.startswith("-"):
                    folder = self.phone_path(w)
                    if folder:
                        os.makedirs(folder, exist_ok=True)
            return 0
        if name == "rm":
            for w, globs in words[1:]:
                if w.startswith("-"):
                    continue
                # Only an unquoted "*" as the last part expands; a quoted one names a file "*".
                if w.endswith("/*") and len(w) - 1 in globs:
                    folder = self.phone_path(w[:-2])
                    if folder and os.path.isdir(folder):
                        for entry in os.listdir(folder):
                            self.remove(w[:-2] + "/" + entry)
                else:
                    self.remove(w)
            return 0
        return int(self.config.get("sucmd_exit", 0))

    # ---- conversations -----------------------------------------------------------------
    def download(self, conn, url, reader, path):
        local = self.phone_path(path)
        if local is None or not os.path.isfile(local):
            if self.config.get("missing_file", "empty") == "error":
                self.send_error(conn, url, "file not found: " + path)
                return
            data = b""
        else:
            with open(local, "rb") as f:
                data = f.read()
        line = self.config.get("file_line")
        self.send_line(conn, url, "$file:" + (str(line) if line is not None else "%d,%d" % (len(data), 0)))
        size = int(self.config.get("block_size", 65536))
        for offset in range(0, len(data), size):
            piece = data[offset:offset + size]
            announced = self.config.get("bogus_block")
            self.send_line(conn, url, "$block:" + (str(announced) if announced is not None else str(len(piece))))
            conn.sendall(piece)
            reply = self.read_line(conn, url, reader)
            if reply != ".":
                raise SessionEnd()
        self.send_line(conn, url, ".")
        reply = self.read_line(conn, url, reader)
        if not reply.startswith("$file:"):
            raise SessionEnd()

    def upload(self, conn, url, reader, path):
        """Receives "$file:" blocks into the phone path, writing each block as it arrives (a
        broken upload leaves a partial file, as on a phone)."""
        local = self.phone_path(path)
        out = None
        if local is not None:
            os.makedirs(os.path.dirname(local), exist_ok=True)
            out = open(local, "wb")
        try:
            while True:
                line = self.read_line(conn, url, reader)
                if line == ".":
                    break
                if not line.startswith("$block:"):
                    self.send_error(conn, url, "invalid command " + line)
                    raise SessionEnd()
                n = int(line[len("$block:"):])
                block = self.recv_exact(conn, reader, n)
                if out is not None:
                    out.write(block)
                    out.flush()
                self.send_line(conn, url, ".")
        finally:
            if out is not None:
                out.close()
        if local is None:
            self.send_error(conn, url, "invalid path " + path)
            raise SessionEnd()
        self.send_line(conn, url, "$file:")

    def session(self, conn, url):
        """Serves one data connection; returns True when the session ended with "$bye:"."""
        kind = urllib.parse.urlparse(url).path
        reader = {"buf": b"", "count": 0}
        now = time.monotonic()
        if self.first_accept is None:
            self.first_accept = now
        slow = now < self.first_accept + float(self.config.get("ready_delay", 0))
        if self.config.get("never_ready") or slow:
            while self.recv(conn):
                pass
            return False
        if self.config.get("refuse"):
            self.send_error(conn, url, self.config["refuse"])
            return False
        self.send_line(conn, url, "$ready:")
        if self.config.get("silent"):
            while self.recv(conn):
                pass
            return False
        if kind == "/device-info":
            self.send_line(conn, url, "$hello:" + self.config.get("info", ""))
        while True:
            line = self.read_line(conn, url, reader)
            if line.startswith("$bye:"):
                return True
            if line.startswith("$sucmd:"):
                command = line[len("$sucmd:"):]
                code = self.run_root(command)
                closing = self.config.get("close_after_sucmd")
                if closing is not None and fnmatch.fnmatchcase(command, closing):
                    raise SessionEnd()
                self.send_line(conn, url, "$sucmd:%d" % code)
            elif line.startswith("$dload:") and kind == "/download":
                self.download(conn, url, reader, line[len("$dload:"):])
            elif line.startswith("$file:") and kind == "/upload":
                self.upload(conn, url, reader, line[len("$file:"):])
            else:
                self.send_error(conn, url, "unexpected line " + line)
                return False

    def serve(self, listener, url):
        """Serves data connections for URL until one ends with "$bye:" or time runs out."""
        listener.settimeout(0.2)
        served = False
        while not self.expired():
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            conn.setblocking(True)
            # Lines and blocks go out at once, as a phone's would: no waiting for the
            # program's delayed acknowledgement between a "$block:" line and its bytes.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                if self.session(conn, url):
                    served = True
            except (SessionEnd, OSError):
                pass
            finally:
                conn.close()
            if served:
                return


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    return s


def control_server(app, port):
    server = listen(port)
    sys.stdout.write("control %d\n" % server.getsockname()[1])
    sys.stdout.flush()
    server.settimeout(0.2)
    while not app.expired():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        conn.setblocking(True)
        reader = {"buf": b"", "count": 0}
        data_listener = None
        try:
            url = app.read_line(conn, "control", reader)
            if app.config.get("refuse"):
                reason = base64.b64encode(app.config["refuse"].encode("utf-8")).decode("ascii")
                app.send_line(conn, "control", "0" + reason)
            else:
                data_port = urllib.parse.urlparse(url).port
                data_listener = listen(data_port)
                app.send_line(conn, "control", "1")
        except (SessionEnd, OSError, ValueError):
            pass
        finally:
            conn.close()
        if data_listener is not None:
            app.serve(data_listener, url)
            data_listener.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--url")
    parser.add_argument("--listen-fd", type=int)
    parser.add_argument("--control", type=int)
    args = parser.parse_args()

    app = Companion(args.scenario)
    with open(os.path.join(args.scenario, "companion.pids"), "a") as f:
        f.write("%d\n" % os.getpid())
    if args.control is not None:
        control_server(app, args.control)
    else:
        listener = socket.socket(fileno=args.listen_fd)
        app.serve(listener, args.url)
    return 0


if __name__ == "__main__":
    sys.exit(main())
