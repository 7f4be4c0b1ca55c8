#!/usr/bin/env python3
"""Two lan_harness processes pair and sync; a profile switched on one side
must reach the other side's state.json.

  lan_e2e.py --harness PATH [--wine RUNNER] loopback
      both on 127.0.0.1 without mDNS, addresses given by `peer` and `join`;
      with --wine the harness is a Windows program run by wine in the
      prefix of RUNNER (the build's wine-run.sh), its output read as it
      comes
  lan_e2e.py --harness PATH netns
      two network namespaces joined by a veth pair, a private D-Bus and
      Avahi daemon in each; discovery finds the addresses. Needs root.

Exit code 77 (a skip for CTest) with the reason when the machine lacks
what a mode needs. Nothing is sent outside loopback or the namespaces
this script makes.
"""
import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
PROFILE = "e2e-profile-1"


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


def skip(msg):
    print("SKIP: " + msg, flush=True)
    sys.exit(SKIP)


class Harness:
    """One lan_harness with its lines read on a thread."""

    def __init__(self, name, cmd, env=None):
        self.name = name
        self.lines = queue.Queue()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        self.outcomes = []

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if not line:
                continue
            print(f"[{self.name}] {line}", flush=True)
            try:
                self.lines.put(json.loads(line))
            except ValueError:
                self.lines.put({"unparsed": line})

    def next(self, want, timeout):
        """The next line for which want(obj) holds; outcome lines are kept."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                fail(f"{self.name}: no expected line within {timeout} s")
            try:
                obj = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if "unparsed" in obj:
                fail(f"{self.name}: not one JSON object per line: {obj['unparsed']!r}")
            if "outcome" in obj:
                self.outcomes.append(obj)
            if want(obj):
                return obj

    def command(self, text, timeout=30):
        verb = text.split()[0]
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.next(lambda o: o.get("cmd") == verb, timeout)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (subprocess.TimeoutExpired, BrokenPipeError, OSError):
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def wait_state(path, timeout):
    """Waits until state.json at path holds PROFILE active."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
            st = doc.get("profiles", {}).get(PROFILE)
            if st and st.get("active") is True:
                return st
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    try:
        with open(path, encoding="utf-8") as f:
            print(f.read(), flush=True)
    except OSError as e:
        print(e, flush=True)
    fail(f"{path} does not show {PROFILE} active within {timeout} s")


def seed_account(name, cmd, data_dir, env=None):
    """Runs the joining side once with --new-account, then gives its account
    one profile (a state of a profile that does not exist is ended by the
    rules at once)."""
    h = Harness(name + "0", cmd, env=env)
    first = h.next(lambda o: "port" in o or "error" in o, 60)
    if "error" in first:
        fail("harness did not start: " + first["error"])
    if h.stop() != 0:
        fail("the harness did not exit 0 at the end of its input")
    path = os.path.join(data_dir, "core", "zelm-core", "config.json")
    with open(path, encoding="utf-8") as f:
        config = json.load(f)
    config.setdefault("profiles", []).append({
        "id": PROFILE, "name": "E2E", "icon": "shield", "color": "#336699",
        "device_ids": [], "updated_at": int(time.time())})
    config["version"] = config.get("version", 0) + 1
    with open(path, "w", encoding="utf-8") as f:
        json.dump(config, f, indent=2)


def run_pair_and_sync(a, b, dir_a, join_args, peer_cmds):
    first_a = a.next(lambda o: "port" in o or "error" in o, 60)
    first_b = b.next(lambda o: "port" in o or "error" in o, 60)
    for f in (first_a, first_b):
        if "error" in f:
            fail("harness did not start: " + f["error"])
    if not first_a.get("link") or not first_a.get("code") or "expires_at" not in first_a:
        fail("--offer gave no link, code and expiry")

    # Joining: retried while discovery has not found the offering device yet.
    end = time.time() + 60
    while True:
        ans = b.command("join " + first_a["link"] + join_args(first_a))
        if ans.get("ok"):
            break
        if time.time() > end:
            fail("join failed: " + ans.get("error", "?"))
        time.sleep(0.5)
    if ans.get("peer") != first_a["device_id"]:
        fail("join names another device")
    a.next(lambda o: o.get("outcome") == "Paired", 30)

    for cmd in peer_cmds(first_a, first_b):
        who, text = cmd
        if not who.command(text).get("ok"):
            fail("command failed: " + text)

    t0 = time.time()
    if not b.command("activate " + PROFILE).get("ok"):
        fail("activate failed")
    wait_state(os.path.join(dir_a, "core", "zelm-core", "state.json"), 30)
    print(f"profile seen by the peer after {time.time() - t0:.3f} s", flush=True)
    if b.command("bogus").get("error") is None:
        fail("an unknown command got no error")


def harness_cmd(args, data, extra, prefix=()):
    cmd = list(prefix)
    if args.wine:
        cmd.append("wine")
    cmd += [args.harness, "--data", data] + extra
    return cmd


def data_arg(args, path):
    # Under wine the folder is given as a Windows path on drive Z:.
    return "Z:" + path.replace("/", "\\") if args.wine else path


def wine_env(args):
    """The environment of wine-run.sh, whose prefix it creates on first use.
    wine-run.sh itself hands the output over only at the end; the harness
    lines are needed as they come, so wine runs directly here."""
    if not args.wine:
        return None
    if shutil.which("wine") is None:
        skip("wine is not installed")
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.harness))))
    prefix = os.environ.get("ZELM_WINEPREFIX", os.path.join(build, "wineprefix"))
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([args.wine, args.harness, "--version-check"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def loopback(args):
    tmp = tempfile.mkdtemp(prefix="zelm-lan-e2e-")
    a = b = None
    try:
        dir_a, dir_b = os.path.join(tmp, "a"), os.path.join(tmp, "b")
        os.makedirs(dir_a)
        os.makedirs(dir_b)
        env = wine_env(args)
        seed_account("B", harness_cmd(args, data_arg(args, dir_b),
                                      ["--name", "PC B", "--no-mdns", "--new-account"]), dir_b, env)
        a = Harness("A", harness_cmd(args, data_arg(args, dir_a), ["--name", "PC A", "--no-mdns", "--offer"]),
                    env)
        b = Harness("B", harness_cmd(args, data_arg(args, dir_b), ["--name", "PC B", "--no-mdns"]), env)
        run_pair_and_sync(
            a, b, dir_a,
            join_args=lambda fa: f" 127.0.0.1 {fa['port']}",
            peer_cmds=lambda fa, fb: [(b, f"peer {fa['device_id']} 127.0.0.1 {fa['port']}"),
                                      (a, f"peer {fb['device_id']} 127.0.0.1 {fb['port']}")])
        for h in (a, b):
            if h.stop() != 0:
                fail(f"{h.name} did not exit 0 at the end of its input")
        print("PASS", flush=True)
    finally:
        for h in (a, b):
            if h:
                h.stop()
        shutil.rmtree(tmp, ignore_errors=True)


DBUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={sock}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
host-name={host}
use-ipv4=yes
use-ipv6=yes
allow-interfaces={iface}
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def run(cmd, check=True):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and r.returncode != 0:
        fail(" ".join(cmd) + ": " + r.stdout.strip())
    return r


def netns(args):
    if os.geteuid() != 0:
        skip("needs root to create network namespaces")
    for tool in ("ip", "dbus-daemon", "avahi-daemon", "unshare", "mount"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    tag = str(os.getpid())
    ns = {"A": "zelm-a-" + tag, "B": "zelm-b-" + tag}
    veth = {"A": "zva" + tag[-8:], "B": "zvb" + tag[-8:]}
    addr = {"A": "10.231.0.1/24", "B": "10.231.0.2/24"}
    tmp = tempfile.mkdtemp(prefix="zelm-lan-netns-")
    daemons, harnesses = [], {}
    try:
        r = run(["ip", "netns", "add", ns["A"]], check=False)
        if r.returncode != 0:
            skip("network namespaces cannot be made here: " + r.stdout.strip())
        run(["ip", "netns", "add", ns["B"]])
        run(["ip", "link", "add", veth["A"], "netns", ns["A"], "type", "veth",
             "peer", "name", veth["B"], "netns", ns["B"]])
        for s in ("A", "B"):
            run(["ip", "-n", ns[s], "link", "set", "lo", "up"])
            run(["ip", "-n", ns[s], "addr", "add", addr[s], "dev", veth[s]])
            run(["ip", "-n", ns[s], "link", "set", veth[s], "up"])
        env = {}
        for s in ("A", "B"):
            d = os.path.join(tmp, s)
            os.makedirs(os.path.join(d, "data"))
            sock = os.path.join(d, "bus")
            with open(os.path.join(d, "bus.conf"), "w") as f:
                f.write(DBUS_CONF.format(sock=sock))
            with open(os.path.join(d, "avahi.conf"), "w") as f:
                f.write(AVAHI_CONF.format(host="zelm-test-" + s.lower(), iface=veth[s]))
            env[s] = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + sock)
            daemons.append(subprocess.Popen(
                ["ip", "netns", "exec", ns[s], "dbus-daemon", "--nofork", "--nopidfile",
                 "--config-file=" + os.path.join(d, "bus.conf")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            end = time.time() + 10
            while not os.path.exists(sock):
                if time.time() > end:
                    fail("the private D-Bus did not start")
                time.sleep(0.05)
            # Its own /run/avahi-daemon (pid file, socket) in a mount
            # namespace of its own, so the two daemons and the host's do
            # not meet.
            daemons.append(subprocess.Popen(
                ["ip", "netns", "exec", ns[s], "unshare", "-m", "sh", "-c",
                 "mount --make-rprivate / && mkdir -p /run/avahi-daemon && "
                 "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon --no-drop-root "
                 "--no-chroot --no-proc-title -f " + os.path.join(d, "avahi.conf")],
                env=env[s], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1.0)
        for p in daemons:
            if p.poll() is not None:
                fail("a private daemon ended at start")
        seed_account("B", harness_cmd(
            args, os.path.join(tmp, "B", "data"), ["--name", "PC B", "--no-mdns", "--new-account"],
            prefix=("ip", "netns", "exec", ns["B"])), os.path.join(tmp, "B", "data"), env=env["B"])
        a = harnesses["A"] = Harness("A", harness_cmd(
            args, os.path.join(tmp, "A", "data"), ["--name", "PC A", "--offer"],
            prefix=("ip", "netns", "exec", ns["A"])), env=env["A"])
        b = harnesses["B"] = Harness("B", harness_cmd(
            args, os.path.join(tmp, "B", "data"), ["--name", "PC B"],
            prefix=("ip", "netns", "exec", ns["B"])), env=env["B"])
        run_pair_and_sync(a, b, os.path.join(tmp, "A", "data"),
                          join_args=lambda fa: "", peer_cmds=lambda fa, fb: [])
        for h in (a, b):
            if h.stop() != 0:
                fail(f"{h.name} did not exit 0 at the end of its input")
        print("PASS", flush=True)
    finally:
        for h in harnesses.values():
            h.stop()
        for p in daemons:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        for s in ("A", "B"):
            subprocess.run(["ip", "netns", "del", ns[s]], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--harness", required=True)
    p.add_argument("--wine")
    p.add_argument("mode", choices=["loopback", "netns"])
    args = p.parse_args()
    loopback(args) if args.mode == "loopback" else netns(args)


if __name__ == "__main__":
    main()
