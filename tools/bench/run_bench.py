#!/usr/bin/env python3
"""Runs every benchmark figure side by side with its reference and writes BENCHMARKS.md.

Each figure runs the reference (the bare web engine, or the standard tool) and ours in the
same run, interleaved where the runner drives them itself, N times; the table holds medians and
ratios. A piece that is missing or fails is reported as "not measured: <why>" in its row: this
script never fails because of a figure.

The whole run happens in one environment for both sides: a private mount namespace in which a
bundle holding the test CA is bind-mounted over the system bundle (so the client, WebKit,
curl and our update code all trust the local HTTPS server the same way), and an X server
(Xvfb when there is no DISPLAY). No D-Bus session bus is started: under a private one the
accessibility bus activation made every window start several seconds slower and far noisier,
for the floor and the client alike.

    tools/bench/run_bench.py --build build/bench --release build/release [--runs N]
                             [--only FIGURE ...] [--out BENCHMARKS.md]
"""
import argparse
import ctypes
import datetime
import json
import os
import platform
import queue
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PORT = 47443
ORIGIN = f"https://localhost:{PORT}"  # --origin may name another port
BLOB_SIZE = 256 << 20
SIGNED_SIZE = 100 << 20
SIGNED_VERSION = "1.2.3"
IDLE_SECONDS = 10
ROUND_TRIPS = 10000
GUI_TIMEOUT = 60
ROUND_TRIP_TIMEOUT = 240  # 10,200 calls of a few ms each on a busy machine
EXTRA_FLOOR_RUNS = 3  # the two informative round-trip floors run at most this often
MIB = 1 << 20

# The self-update figure's releases, as tests/e2e/update_e2e_releases.sh builds them.
UPDATE_FROM, UPDATE_TO = "0.1.26", "0.1.27"
UPDATE_TIMEOUT = 180  # the old version's whole update on a busy machine, with time to spare
INSTALL_STEP_SHOWN = 1.5  # the install step the update window shows before the hand-over
UPDATE_KINDS = ("thin", "full")

FIGURES = ["cold-start", "round-trip", "signature", "download", "update", "idle", "size",
           "micro"]

# The web engine runs as root here; both sides get the same settings so that ratios stay fair.
# GTK draws with cairo: under Xvfb its default GL renderer runs on Mesa's software rasteriser,
# whose driver and JIT add some 80 MiB and a lot of noise to every window, hiding what the
# client itself adds.
ENGINE_ENV = {
    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
    "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
    "GDK_BACKEND": "x11",
    "GSK_RENDERER": "cairo",
}

XVFB = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp -noreset"]


def set_origin(origin):
    global ORIGIN, PORT
    ORIGIN = origin.rstrip("/")
    PORT = int(ORIGIN.rsplit(":", 1)[1]) if ORIGIN.count(":") == 2 else 443


class NotMeasured(Exception):
    """A figure that cannot be measured here; the text says why."""


def log(*args):
    print("bench:", *args, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else None


# ---------------------------------------------------------------------------------------------
# Environment: X server, private mount namespace with the test CA trusted.


def reexec_inside(args):
    """Runs this script again inside Xvfb (when needed) and `unshare -m`."""
    cmd = [sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]
    unshare_ok = subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0
    if unshare_ok:
        cmd = ["unshare", "-m", "--propagation", "private"] + cmd
        # trust-test-ca refuses to run in the namespace left here.
        os.environ["NIMBREL_BENCH_OUTSIDE"] = os.readlink("/proc/self/ns/mnt")
    else:
        cmd.append("--no-namespace")
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        if not shutil.which("xvfb-run"):
            log("no DISPLAY and no xvfb-run: the window figures will not be measured")
        else:
            cmd = XVFB + cmd
            os.environ["NIMBREL_BENCH_XVFB"] = "1"
    os.execvp(cmd[0], cmd)


def run_quiet(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def make_test_ca(work):
    """A test CA and a server certificate for localhost, made by openssl."""
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    key, csr, cert = (os.path.join(work, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(work, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run_quiet(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "7",
               "-subj", "/CN=Nimbrel benchmark CA",
               "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run_quiet(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
               "-CAcreateserial", "-out", cert, "-days", "7", "-extfile", ext])
    return ca, cert, key


def trust_test_ca(work, ca, in_namespace):
    """Trusts the test CA as the system's own inside the private mount namespace (the tests'
    tests/support/trust-test-ca)."""
    if not in_namespace:
        raise NotMeasured("no private mount namespace (unshare -m failed), so the test CA "
                          "cannot be trusted without changing the machine")
    run_quiet([os.path.join(ROOT, "tests", "support", "trust-test-ca"),
               os.environ.get("NIMBREL_BENCH_OUTSIDE", ""), ca, work])


# ---------------------------------------------------------------------------------------------
# The local HTTPS service.


class Server:
    def __init__(self, cert, key, work):
        self.reports = queue.Queue()
        self.events_lock = threading.Lock()
        self.events = []  # what the update figure times: dicts with "what" and "t"
        err_path = os.path.join(work, "server.err")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "server.py"), "--port", str(PORT),
             "--cert", cert, "--key", key, "--blob-size", str(BLOB_SIZE)],
            stdout=subprocess.PIPE, stderr=open(err_path, "w"), text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("LISTENING"):
            self.proc.wait()
            with open(err_path) as f:
                why = f.read().strip().splitlines()
            raise RuntimeError(f"the benchmark server did not start on port {PORT}: "
                               + (why[-1] if why else "no reason given"))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            kind, _, text = line.partition(" ")
            try:
                if kind == "REPORT":
                    self.reports.put(json.loads(text))
                elif kind == "EVENT":
                    with self.events_lock:
                        self.events.append(json.loads(text))
            except json.JSONDecodeError:
                pass

    def take_events(self):
        """The events since the last call."""
        with self.events_lock:
            taken, self.events = self.events, []
        return taken

    def control(self, **settings):
        # Plain TLS to ourselves; curl is the simplest client that is certainly there.
        subprocess.run(["curl", "-sS", "-k", "-X", "POST", "--data", json.dumps(settings),
                        ORIGIN + "/control"], check=True, stdout=subprocess.DEVNULL)

    def drain(self):
        while not self.reports.empty():
            self.reports.get_nowait()

    def next_report(self, kind, timeout, proc):
        """Waits for the page's report of `kind`; gives up when `proc` ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                r = self.reports.get(timeout=0.05)
                if r.get("kind") == kind:
                    return r
            except queue.Empty:
                if proc.poll() is not None:
                    # A report may still be in flight from its last moment.
                    try:
                        r = self.reports.get(timeout=0.5)
                        if r.get("kind") == kind:
                            return r
                    except queue.Empty:
                        pass
                    raise NotMeasured(f"the program exited (status {proc.returncode}) before "
                                      "its page reported")
        raise NotMeasured(f"no report from the page within {timeout} s")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# ---------------------------------------------------------------------------------------------
# Processes: trees, memory, CPU.


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    stat = f.read()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                kids.setdefault(ppid, []).append(int(name))
            except (OSError, ValueError):
                pass
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def end_process(proc, timeout=10):
    """SIGTERM, then SIGKILL; returns seconds until it ended after SIGTERM."""
    t = time.monotonic()
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return time.monotonic() - t


# ---------------------------------------------------------------------------------------------
# The programs measured.


class Programs:
    def __init__(self, build, release, work):
        self.build, self.release, self.work = build, release, work
        bench = os.path.join(build, "tools", "bench")
        self.floor_start = os.path.join(bench, "floor_start")
        self.floor_echo = os.path.join(bench, "floor_echo")
        self.floor_idle = os.path.join(bench, "floor_idle")
        self.verify = os.path.join(bench, "verify_bench")
        self.download = os.path.join(bench, "download_bench")
        self.micro = os.path.join(bench, "micro_bench")
        self.client = os.path.join(build, "src", "main", "nimbrel")
        self.release_client = os.path.join(release, "src", "main", "nimbrel")

    def gui_env(self, run_dir):
        """One fresh set of per-user folders per run: cold caches for both sides alike."""
        env = dict(os.environ, **ENGINE_ENV)
        for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state")):
            env[var] = os.path.join(run_dir, sub)
            os.makedirs(env[var], exist_ok=True)
        return env

    def client_env(self, run_dir):
        env = self.gui_env(run_dir)
        # A saved configuration with no token: xem_may has a record to read, and no runner is
        # started (an empty token keeps it from starting).
        folder = os.path.join(env["XDG_CONFIG_HOME"], client_identifier(self.build))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cau-hinh.json"), "w") as f:
            f.write('{\n  "nut": "bench-node",\n  "token": "",\n'
                    '  "trung_tam": "https://central.nimbrel.example"\n}')
        return env


def cache_value(build, name, default):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return default


def client_identifier(build):
    return cache_value(build, "NIMBREL_APP_IDENTIFIER", "example.nimbrel.client")


def require(path, what):
    if not os.path.exists(path):
        raise NotMeasured(f"{what} is not built ({os.path.relpath(path, ROOT)} missing)")


def require_client(p):
    require(p.client, "the client")
    built_for = cache_value(p.build, "NIMBREL_SERVICE_ORIGIN", "?")
    if built_for.rstrip("/") != ORIGIN:
        raise NotMeasured(f"the client in {os.path.relpath(p.build, ROOT)} is built for "
                          f"{built_for}, not for the benchmark's {ORIGIN}")


def gui_run(server, cmd, env, report_kind, sample=None, timeout=GUI_TIMEOUT):
    """Starts a window program, waits for its page's report, calls `sample(pid)` when given,
    and ends it. Returns (t_exec, report, what sample returned, seconds from exec to exit)."""
    server.drain()
    t_exec = time.time()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        report = server.next_report(report_kind, timeout, proc)
        if "error" in report:
            raise NotMeasured("the page said: " + report["error"])
        sampled = sample(proc.pid) if sample else None
        end_process(proc)
        return t_exec, report, sampled, time.time() - t_exec
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------------------------------------
# Figures. Each returns a row dict: figure, command, ours, reference, ratio, target, verdict,
# and optional details.


def fmt_ms(s):
    return "—" if s is None else f"{s * 1000:.1f} ms"


def fmt_us(ms):
    return "—" if ms is None else f"{ms * 1000:.0f} µs"


def fmt_mib(kib):
    return "—" if kib is None else f"{kib / 1024:.1f} MiB"


def fig_cold_start(ctx):
    p, server, runs = ctx.programs, ctx.server, ctx.runs
    require(p.floor_start, "the floor program floor_start")
    server.control(page="start")

    def cpu_of_tree(pid):
        # CPU time spent by the program and the engine's processes up to the first script:
        # steadier than wall time on a busy machine.
        return cpu_seconds(tree(pid))

    sides = {"floor": {"first": [], "exit": [], "cpu": []},
             "ours": {"first": [], "exit": [], "cpu": []}}
    ours_error = None
    for i in range(runs):
        for who in ("floor", "ours"):
            if who == "ours" and ours_error is not None:
                continue
            d = tempfile.mkdtemp(dir=ctx.work)
            try:
                if who == "floor":
                    cmd, env = [p.floor_start, ORIGIN + "/"], p.gui_env(d)
                else:
                    require_client(p)
                    cmd, env = [p.client], p.client_env(d)
                t0, r, cpu, total = gui_run(server, cmd, env, "start", sample=cpu_of_tree)
            except NotMeasured as e:
                if who == "floor":
                    raise
                ours_error = str(e)
                continue
            sides[who]["first"].append(r["t_ms"] / 1000 - t0)
            sides[who]["exit"].append(total)
            sides[who]["cpu"].append(cpu)

    def detail(who, name):
        s = sides[who]
        return (f"{name}: exec→first script {fmt_ms(median(s['first']))}, exec→exit "
                f"{fmt_ms(median(s['exit']))}, CPU of its processes up to the first script "
                f"{fmt_ms(median(s['cpu']))} (runs: " + ", ".join(fmt_ms(x) for x in s["first"])
                + ")")

    f = sides["floor"]
    row = {
        "figure": "cold start: exec to the service page's first script",
        "command": "tools/bench/run_bench.py --only cold-start",
        "reference": fmt_ms(median(f["first"])) + " (bare window)",
        "target": "ratio ≤ 1.05",
        "details": [detail("floor", "floor")],
    }
    if ours_error:
        row.update(ours="not measured: " + ours_error, ratio="—", verdict="not measured")
        return row
    o = sides["ours"]
    ratio = median(o["first"]) / median(f["first"])
    cpu_ratio = median(o["cpu"]) / median(f["cpu"])
    row.update(ours=fmt_ms(median(o["first"])), ratio=f"{ratio:.3f} (CPU {cpu_ratio:.3f})",
               verdict="met" if ratio <= 1.05 else "missed")
    row["details"].append(detail("ours", "ours (the client ends on SIGTERM once the page "
                                         "reported)"))
    return row


def fig_round_trip(ctx):
    p, server, runs = ctx.programs, ctx.server, ctx.runs
    require(p.floor_echo, "the floor program floor_echo")
    # Three floors: the script message with a reply (the engine's cheapest round trip, the
    # figure's reference); a fetch() to a custom scheme answered by the program (the floor of a
    # bridge built that way); a user message from a web-process extension that adds the frame's
    # address as the engine knows it (the floor of a bridge that learns the caller's origin
    # from the engine without fetch()).
    floors = ("echo", "fetch-echo", "extension-echo")
    transport = {"echo": "message", "fetch-echo": "fetch", "extension-echo": "extension"}
    results = {who: [] for who in floors}
    results.update({c: [] for c in ctx.commands})
    errors = {}
    for i in range(runs):
        for who in results:
            if who in errors or (who in floors[1:] and i >= EXTRA_FLOOR_RUNS):
                continue
            server.control(page="echo", command=who if who not in floors else "",
                           floor=transport.get(who, "message"),
                           count=ROUND_TRIPS)
            d = tempfile.mkdtemp(dir=ctx.work)
            try:
                if who in floors:
                    cmd, env = [p.floor_echo, ORIGIN + "/"], p.gui_env(d)
                else:
                    require_client(p)
                    cmd, env = [p.client], p.client_env(d)
                _, r, _, _ = gui_run(server, cmd, env, "echo", timeout=ROUND_TRIP_TIMEOUT)
                results[who].append(r)
            except NotMeasured as e:
                if who == "echo":
                    raise
                errors[who] = str(e)
    stat = {who: {k: median([r[k] for r in rs]) for k in ("p50_ms", "p99_ms", "mean_ms")}
            for who, rs in results.items() if rs}
    f = stat["echo"]
    ff = stat.get("fetch-echo")
    res = median([r["timer_resolution_ms"] for r in results["echo"]])
    rows = []
    for cmd in ctx.commands:
        row = {
            "figure": f"command round trip from the page, {ROUND_TRIPS:,} sequential calls: "
                      f"`{cmd}`",
            "command": "tools/bench/run_bench.py --only round-trip",
            "reference": f"p50 {fmt_us(f['p50_ms'])}, p99 {fmt_us(f['p99_ms'])} "
                         "(bare script-message echo)",
            "target": "p50 ratio ≤ 1.2; report p99",
            "details": [],
        }
        if cmd in errors:
            row.update(ours="not measured: " + errors[cmd], ratio="—", verdict="not measured")
        else:
            o = stat[cmd]
            ratio = o["p50_ms"] / f["p50_ms"] if f["p50_ms"] else float("inf")
            row.update(ours=f"p50 {fmt_us(o['p50_ms'])}, p99 {fmt_us(o['p99_ms'])}",
                       ratio=f"p50 {ratio:.2f}, p99 {o['p99_ms'] / f['p99_ms']:.2f}",
                       verdict="met" if ratio <= 1.2 else "missed")
            detail = (f"`{cmd}`: mean {fmt_us(o['mean_ms'])} per call; answer "
                      f"`{json.dumps(results[cmd][-1].get('last'))}`")
            if ff:
                detail += (f"; against the fetch-to-scheme floor: p50 ratio "
                           f"{o['p50_ms'] / ff['p50_ms']:.2f}")
            row["details"].append(detail)
        row["details"].append(f"script-message echo floor: mean {fmt_us(f['mean_ms'])} per call; "
                              f"page timer resolution {fmt_us(res)}")
        for who, name in (("fetch-echo", "fetch-to-scheme echo floor (`floor-echo:` answered "
                                         "by the program)"),
                          ("extension-echo", "web-process-extension echo floor (user message "
                                             "carrying the frame's address)")):
            if who in stat:
                g = stat[who]
                row["details"].append(f"{name}: p50 {fmt_us(g['p50_ms'])}, p99 "
                                      f"{fmt_us(g['p99_ms'])}, mean {fmt_us(g['mean_ms'])}")
            elif who in errors:
                row["details"].append(f"{name}: {errors[who]}")
        rows.append(row)
    return rows


def prepare_signed_file(ctx):
    if hasattr(ctx, "signed"):
        return ctx.signed
    if not shutil.which("minisign"):
        raise NotMeasured("minisign is not installed")
    w = ctx.work
    data, pub, key = (os.path.join(w, n) for n in ("installer.bin", "bench.pub", "bench.key"))
    with open(data, "wb") as f:
        chunk = os.urandom(MIB)
        for _ in range(SIGNED_SIZE // MIB):
            f.write(chunk)
    for path in (pub, key):
        if os.path.exists(path):
            os.remove(path)
    run_quiet(["minisign", "-G", "-W", "-p", pub, "-s", key])
    run_quiet(["minisign", "-S", "-s", key, "-m", data, "-t",
               f"timestamp:{int(time.time())}\tfile:installer.bin\tversion:{SIGNED_VERSION}"],
              input=b"")
    ctx.signed = (data, data + ".minisig", pub)
    return ctx.signed


def timed(cmd):
    """Runs `cmd`; returns (wall seconds, stdout, CPU seconds of the process)."""
    t = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = proc.stdout.read(), proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, cmd, out, err)
    return wall, out, usage.ru_utime + usage.ru_stime


def fig_signature(ctx):
    data, sig, pub = prepare_signed_file(ctx)
    p = ctx.programs
    rel = lambda x: os.path.relpath(x, ROOT)
    row = {
        "figure": "signature check of a 100 MB installer",
        "command": f"tools/bench/run_bench.py --exec hyperfine "
                   f"'minisign -Vqm {rel(data)} -p {rel(pub)}' "
                   f"'{rel(p.verify)} {rel(data)} {rel(pub)} {SIGNED_VERSION}'",
        "target": "ratio ≤ 1.0",
        "details": [],
    }
    minisign, ours, whole, read, minisign_cpu, ours_cpu = [], [], [], [], [], []
    ours_error = None
    try:
        require(p.verify, "verify_bench (it needs src/update/signature.h)")
    except NotMeasured as e:
        ours_error = str(e)
    timed(["minisign", "-Vqm", data, "-p", pub])  # warm the page cache
    for _ in range(ctx.runs):
        t, _, cpu = timed(["minisign", "-Vqm", data, "-p", pub])
        minisign.append(t)
        minisign_cpu.append(cpu)
        if ours_error is None:
            try:
                t, out, _ = timed([p.verify, data, pub, SIGNED_VERSION])
            except subprocess.CalledProcessError as e:
                ours_error = "verify_bench failed: " + (e.stderr or "").strip()[:200]
                continue
            inner = json.loads(out)
            whole.append(t)
            ours.append(inner["verify_s"])
            ours_cpu.append(inner["verify_cpu_s"])
            read.append(inner["read_s"])
    ref = median(minisign)
    row["reference"] = fmt_ms(ref) + " (`minisign -V`, whole process)"
    if ours_error:
        row.update(ours="not measured: " + ours_error, ratio="—", verdict="not measured")
        return row
    ratio = median(ours) / ref
    cpu_ratio = median(ours_cpu) / median(minisign_cpu)
    # Verification is pure CPU work: on a busy machine its CPU time says whether our code is
    # as fast, where wall time mostly says how long it waited for a core.
    row.update(ours=fmt_ms(median(ours)) + " (the verification call, file already in memory)",
               ratio=f"{ratio:.3f} (CPU {cpu_ratio:.3f})",
               verdict="met" if cpu_ratio <= 1.0 else "missed")
    row["details"].append(f"CPU time: ours {fmt_ms(median(ours_cpu))}, minisign "
                          f"{fmt_ms(median(minisign_cpu))} (whole process); the verdict "
                          "follows the CPU ratio")
    row["details"].append(f"ours as a whole process (read the file into memory, then verify): "
                          f"{fmt_ms(median(whole))}, of which reading {fmt_ms(median(read))}; "
                          f"whole-process ratio {median(whole) / ref:.3f}")
    return row


def fig_download(ctx):
    p = ctx.programs
    url = ORIGIN + "/blob"
    row = {
        "figure": "download of 256 MB over loopback HTTPS with progress",
        "command": f"tools/bench/run_bench.py --exec hyperfine 'curl -s -o /dev/null {url}' "
                   f"'{os.path.relpath(p.download, ROOT)} {url}'",
        "target": "throughput ratio ≥ 0.9; peak memory ≤ size + 64 MiB",
        "details": [],
    }
    curl, ours, inner = [], [], []
    ours_error = None
    try:
        require(p.download, "download_bench (it needs src/update/download.h)")
    except NotMeasured as e:
        ours_error = str(e)
    timed(["curl", "-sS", "-o", "/dev/null", url])  # warm up the server
    for _ in range(ctx.runs):
        curl.append(timed(["curl", "-sS", "-o", "/dev/null", url])[0])
        if ours_error is None:
            try:
                t, out, _ = timed([p.download, url])
            except subprocess.CalledProcessError as e:
                ours_error = "download_bench failed: " + (e.stderr or "").strip()[:200]
                continue
            ours.append(t)
            inner.append(json.loads(out))
    ref = median(curl)
    row["reference"] = f"{BLOB_SIZE / MIB / ref:.0f} MiB/s (`curl -o /dev/null`)"
    if ours_error:
        row.update(ours="not measured: " + ours_error, ratio="—", verdict="not measured")
        return row
    o = median(ours)
    peak = max(i["peak_rss_kib"] for i in inner)
    ratio = ref / o
    limit = (BLOB_SIZE + 64 * MIB) / 1024
    row.update(ours=f"{BLOB_SIZE / MIB / o:.0f} MiB/s, peak RSS {fmt_mib(peak)}",
               ratio=f"throughput {ratio:.2f}; peak {fmt_mib(peak)} of at most {fmt_mib(limit)}",
               verdict="met" if ratio >= 0.9 and peak <= limit else "missed")
    last = inner[-1]
    row["details"].append(f"ours: {last['progress_reports']} progress reports, last "
                          f"{last['last_percentage']} %, {last['bytes']:,} bytes; peak RSS is "
                          "the highest of the runs (getrusage)")
    return row


# ---------------------------------------------------------------------------------------------
# The self-update: helpers to watch it from outside, without touching the programs.


class FolderWatch:
    """Notes the instant at which names appear in folders (inotify): the update's file steps
    (the downloaded setup program written, the setup program unpacking, the new install folder
    laid out and swapped in) seen from outside, at no cost to the programs."""

    IN_MOVED_TO, IN_CREATE = 0x80, 0x100

    def __init__(self, folders):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.stop_r, self.stop_w = os.pipe2(os.O_CLOEXEC)
        self.folders = {}
        self.seen = []  # (instant, folder, name)
        self.lock = threading.Lock()
        for folder in folders:
            wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder),
                                             self.IN_CREATE | self.IN_MOVED_TO)
            if wd < 0:
                self.close()
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
            self.folders[wd] = folder
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            ready = select.select([self.fd, self.stop_r], [], [])[0]
            t = time.time()
            if self.fd in ready:
                try:
                    data = os.read(self.fd, 1 << 16)
                except BlockingIOError:
                    data = b""
                at = 0
                while at + 16 <= len(data):
                    wd, _, _, length = struct.unpack_from("iIII", data, at)
                    name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                    with self.lock:
                        self.seen.append((t, self.folders.get(wd), name))
                    at += 16 + length
            elif self.stop_r in ready:
                return

    def first(self, folder, prefix):
        """The first instant a name starting with `prefix` appeared in `folder`, or None."""
        with self.lock:
            return next((t for t, f, n in self.seen if f == folder and n.startswith(prefix)),
                        None)

    def close(self):
        if self.stop_w is not None:
            os.write(self.stop_w, b"x")
            if hasattr(self, "thread"):
                self.thread.join()
            for fd in (self.fd, self.stop_r, self.stop_w):
                os.close(fd)
            self.stop_w = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


PR_SET_CHILD_SUBREAPER = 36


class Adopter:
    """While it is held, processes whose parents end under this one are re-parented to it
    (a child subreaper): the setup program and the new version it starts stay in reach, to be
    ended by their pid and reaped. `keep` are children the runner waits for itself."""

    def __init__(self, keep):
        self.keep = set(keep)
        self.libc = ctypes.CDLL(None, use_errno=True)

    def __enter__(self):
        if self.libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise NotMeasured("this process cannot become a child subreaper")
        return self

    def __exit__(self, *exc):
        self.libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        self.end_adopted()

    def adopted(self):
        return [pid for pid in children_map().get(os.getpid(), []) if pid not in self.keep]

    def end(self, pid, timeout=10):
        """SIGTERM, then SIGKILL after `timeout`; reaps it. Its exit status, or None."""
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

    def end_adopted(self, patience=10):
        """Gives what is left (the engine's processes of an ended program end on their own)
        `patience` seconds, then ends the rest; reaps them all."""
        deadline = time.monotonic() + patience
        while True:
            left = self.adopted()
            for pid in left:
                try:
                    if os.waitpid(pid, os.WNOHANG)[0] == 0 and time.monotonic() > deadline:
                        self.end(pid, timeout=2)
                except ChildProcessError:
                    pass
            if not left:
                return
            time.sleep(0.05)


def start_instant(pid):
    """The wall-clock instant at which `pid` started (the kernel counts in clock ticks of
    10 ms since boot)."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    since_boot = int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")
    return time.time() - (time.clock_gettime(time.CLOCK_BOOTTIME) - since_boot)


def processes_running(program):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == program:
                    found.append(int(name))
            except OSError:
                pass
    return found


class Releases:
    """The two releases of tests/e2e/update_e2e_releases.sh, built for the benchmark's origin
    in BUILD/update-releases (kept between runs: a later run rebuilds only what changed)."""

    def __init__(self, ctx):
        self.work = os.path.join(ctx.programs.build, "update-releases")
        script = os.path.join(ROOT, "tests", "e2e", "update_e2e_releases.sh")
        build_log = os.path.join(ctx.work, "update-releases.log")
        log(f"update: building {UPDATE_FROM} and {UPDATE_TO} and their setup programs in "
            f"{os.path.relpath(self.work, ROOT)} (minutes the first time)")
        with open(build_log, "w") as out:
            made = subprocess.run([script, ROOT, self.work, ORIGIN], stdout=out,
                                  stderr=subprocess.STDOUT).returncode
        if made != 0:
            with open(build_log) as f:
                last = (f.read().strip().splitlines() or ["no output"])[-1]
            raise NotMeasured(f"the releases did not build ({last}; see "
                              f"{os.path.relpath(build_log, ROOT)})")
        self.site = os.path.join(self.work, "site")
        self.identifier = client_identifier(os.path.join(self.work, "build-" + UPDATE_FROM))
        # The thin release (manifest.json lists it beside the full one) and the full one alone
        # (full-manifest.json): the update takes the thin one over the installed build.
        self.manifests = {"thin": os.path.join(self.site, "manifest.json"),
                          "full": os.path.join(self.site, "full-manifest.json")}
        with open(self.manifests["thin"]) as f:
            entry = next(iter(json.load(f)["platforms"].values()))
        self.names = {"full": entry["url"].rsplit("/", 1)[1],
                      "thin": entry["thin"]["url"].rsplit("/", 1)[1]}
        self.urls = {k: ORIGIN + "/releases/" + n for k, n in self.names.items()}
        self.sizes = {k: os.path.getsize(os.path.join(self.site, "releases", n))
                      for k, n in self.names.items()}
        self.check_url = f"{ORIGIN}/update/linux/x86_64/{UPDATE_FROM}"

    def setup_program(self, version):
        return os.path.join(self.work, "setup", f"nimbrel-{version}-linux-x86_64-setup.run")

    def offer(self, server, kind):
        server.control(release={"manifest": self.manifests[kind],
                                "folder": os.path.join(self.site, "releases")})


def one_update(ctx, releases, adopter, kind):
    """Installs the old version in fresh folders, starts it and waits until the new version's
    page ran its first script. Returns the instants of the steps, in seconds after the old
    version's exec, and the bytes of release it downloaded ("bytes")."""
    p, server = ctx.programs, ctx.server
    d = tempfile.mkdtemp(dir=ctx.work)
    env = p.gui_env(d)
    env["TMPDIR"] = os.path.join(d, "tmp")
    os.makedirs(env["TMPDIR"])
    app = os.path.join(d, "app")
    program = os.path.join(app, "nimbrel")
    subprocess.run([releases.setup_program(UPDATE_FROM), "/S", "/D=" + app], env=env,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # A saved configuration with no token: no runner starts, on either version.
    folder = os.path.join(env["XDG_CONFIG_HOME"], releases.identifier)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cau-hinh.json"), "w") as f:
        f.write('{\n  "nut": "bench-node",\n  "token": "",\n'
                '  "trung_tam": "https://central.nimbrel.example"\n}')

    server.drain()
    server.take_events()
    with FolderWatch([env["TMPDIR"], d]) as watch, \
            open(os.path.join(d, "program.log"), "w") as program_log:
        t0 = time.time()
        old = subprocess.Popen([program], env=env, stdout=program_log, stderr=program_log)
        adopter.keep.add(old.pid)
        try:
            status = old.wait(timeout=UPDATE_TIMEOUT)
        except subprocess.TimeoutExpired:
            old.kill()
            old.wait()
            raise NotMeasured(f"the old version did not hand over within {UPDATE_TIMEOUT} s")
        t_old_end = time.time()
        if status != 0:
            raise NotMeasured(f"the old version ended with status {status}")
        # The new version's page: the first report made after the old version ended.
        deadline = time.monotonic() + GUI_TIMEOUT
        report = None
        while report is None:
            try:
                r = server.reports.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise NotMeasured(f"no page of the new version reported within {GUI_TIMEOUT} s "
                                  "after the old version ended")
            if r.get("kind") == "start" and r["t_ms"] / 1000 > t_old_end:
                report = r
        new = processes_running(program)
        t_new_start = start_instant(new[0]) if len(new) == 1 else None
        for pid in new:
            adopter.end(pid)
        events = server.take_events()
        instants = {
            "requested": next((e["t"] for e in events if e["what"] == "download-start"), None),
            "downloaded": next((e["t"] for e in events if e["what"] == "download-end"), None),
            "written": watch.first(env["TMPDIR"], "nimbrel-update-"),
            "unpacking": watch.first(env["TMPDIR"], "selfgz"),
            "old_end": t_old_end,
            "staging": watch.first(d, ".app.new."),
            "swapped": watch.first(d, "app"),
            "new_start": t_new_start,
            "new_check": next((e["t"] for e in events if e["what"] == "update-request"
                               and e["version"] == UPDATE_TO), None),
            "first_script": report["t_ms"] / 1000,
        }
        answered = [e["t"] for e in events
                    if e["what"] == "update-answer" and e["version"] == UPDATE_FROM]
        instants["checked"] = answered[-1] if answered else None
        fetched = [e["file"] for e in events if e["what"] == "download-start"]
        downloaded_bytes = sum(e["bytes"] for e in events if e["what"] == "download-end")
    # It really was the update: the setup program installed the new version, and the new
    # version asked for updates as itself.
    with open(os.path.join(env["XDG_DATA_HOME"], releases.identifier, "setup.log")) as f:
        last = (f.read().strip().splitlines() or [""])[-1]
    if not last.endswith(f"installed Nimbrel {UPDATE_TO} into {app}"):
        raise NotMeasured(f"the update did not install {UPDATE_TO}: setup.log ends with '{last}'")
    if instants["new_check"] is None:
        raise NotMeasured(f"no update check came from {UPDATE_TO}")
    if fetched != [releases.names[kind]]:
        raise NotMeasured(f"the {kind} update downloaded {fetched}, not {releases.names[kind]}")
    # The installed copy takes 100 MB a run: only a failed run's folders stay, to be looked at.
    shutil.rmtree(d, ignore_errors=True)
    timeline = {k: (v - t0 if v is not None else None) for k, v in instants.items()}
    timeline["bytes"] = downloaded_bytes
    return timeline


# The steps of the update in their order, as the figure's details name them.
UPDATE_STEPS = [
    ("checked", "update checks answered"),
    ("requested", "release requested"),
    ("downloaded", "release downloaded"),
    ("written", "setup program written (the download verified)"),
    ("unpacking", "setup program running (its unpack folder made)"),
    ("old_end", "old version ended (the setup program unpacked and took over, and the page "
                "showed the install step for its 1.5 s)"),
    ("staging", "new install folder being laid out"),
    ("swapped", "install folder swapped"),
    ("new_start", "new version started"),
    ("new_check", "new version's update check"),
    ("first_script", "new version's first page script"),
]


def fig_update(ctx):
    """The self-update twice: by the thin release (the installed Node.js build kept, its bytes
    not downloaded) and by the full one. Each against its floor: what the update must do at the
    least, as the update step prescribes it: the two update checks (two curl requests), the
    release's download by curl, the install step shown for 1.5 s, and two bare-window cold
    starts (the old version's and the new one's)."""
    p, server, runs = ctx.programs, ctx.server, ctx.runs
    require(p.floor_start, "the floor program floor_start")
    if not shutil.which("curl"):
        raise NotMeasured("curl is not installed")
    releases = Releases(ctx)
    server.control(page="start")
    results = {kind: {"curl": [], "checks": [], "cold": [], "floor": [], "ours": [], "steps": []}
               for kind in UPDATE_KINDS}

    def measure_floor(kind):
        r = results[kind]
        releases.offer(server, kind)
        try:
            checks = sum(timed(["curl", "-sS", "-o", "/dev/null", releases.check_url])[0]
                         for _ in range(2))
            download = timed(["curl", "-sS", "-o", "/dev/null", releases.urls[kind]])[0]
        finally:
            server.control(release=None)
        starts = []
        for _ in range(2):
            d = tempfile.mkdtemp(dir=ctx.work)
            t0, rep, _, _ = gui_run(server, [p.floor_start, ORIGIN + "/"], p.gui_env(d), "start")
            starts.append(rep["t_ms"] / 1000 - t0)
        r["curl"].append(download)
        r["checks"].append(checks)
        r["cold"].extend(starts)
        r["floor"].append(checks + download + INSTALL_STEP_SHOWN + sum(starts))

    def measure_ours(kind):
        releases.offer(server, kind)
        try:
            with Adopter(keep=[server.proc.pid]) as adopter:
                s = one_update(ctx, releases, adopter, kind)
        finally:
            server.control(release=None)
        results[kind]["steps"].append(s)
        results[kind]["ours"].append(s["first_script"])

    for kind in UPDATE_KINDS:
        releases.offer(server, kind)
        timed(["curl", "-sS", "-o", "/dev/null", releases.urls[kind]])  # read once by the server
        server.control(release=None)
    for i in range(runs):
        # Alternate which side goes first: the load drifts during a run.
        for kind in UPDATE_KINDS:
            sides = [measure_floor, measure_ours]
            for side in (sides if i % 2 == 0 else sides[::-1]):
                side(kind)
            r = results[kind]
            log(f"update ({kind}): run {i + 1}: ours {r['ours'][-1]:.2f} s, "
                f"floor {r['floor'][-1]:.2f} s, {r['steps'][-1]['bytes']} bytes")

    rows = []
    full_bytes = median([s["bytes"] for s in results["full"]["steps"]])
    for kind in UPDATE_KINDS:
        r = results[kind]
        ref, o = median(r["floor"]), median(r["ours"])
        ratio = o / ref
        got = median([s["bytes"] for s in r["steps"]])
        row = {
            "figure": f"self-update by the {kind} release: the old version's start to the new "
                      "version's first page script",
            "command": "tools/bench/run_bench.py --only update",
            "ours": f"{fmt_ms(o)}, {got / MIB:.1f} MiB downloaded",
            "reference": f"{fmt_ms(ref)} (2 update checks and the download by curl, the "
                         f"{INSTALL_STEP_SHOWN} s install step, two bare-window cold starts)",
            "ratio": f"{ratio:.3f}",
            "target": "ratio ≤ 1.2",
            "verdict": "met" if ratio <= 1.2 else "missed",
            "details": [],
        }
        if kind == "thin":
            row["details"].append(
                f"bytes downloaded per machine: {got:,} for the thin update, {full_bytes:,} for the "
                f"full one ({full_bytes / max(got, 1):.0f} times as many); the thin setup program "
                f"is {releases.sizes['thin']:,} bytes, the full one {releases.sizes['full']:,}")
        row["details"].append(
            f"floor: two update checks by curl {fmt_ms(median(r['checks']))}, the "
            f"{releases.sizes[kind] / MIB:.1f} MiB {kind} setup program by curl "
            f"{fmt_ms(median(r['curl']))}, the install step {INSTALL_STEP_SHOWN} s, a bare "
            f"window's cold start {fmt_ms(median(r['cold']))} (runs: "
            + ", ".join(fmt_ms(x) for x in r["floor"]) + ")")
        row["details"].append("ours (a fresh install of " + UPDATE_FROM + " by its setup program "
                              "each run, updated to " + UPDATE_TO + " from the same server; runs: "
                              + ", ".join(fmt_ms(x) for x in r["ours"]) + ")")
        previous = 0.0
        timeline = []
        for key, what in UPDATE_STEPS:
            seen = [s[key] for s in r["steps"] if s[key] is not None]
            if not seen:
                timeline.append(f"{what}: not seen")
                continue
            at = median(seen)
            timeline.append(f"{what} {at:.2f} s (+{at - previous:.2f})")
            previous = at
        row["details"].append("median instants after the old version's exec: " +
                              "; ".join(timeline))
        rows.append(row)
    return rows


def fig_idle(ctx):
    p, server, runs = ctx.programs, ctx.server, ctx.runs
    require(p.floor_idle, "the floor program floor_idle")
    server.control(page="start")

    def sample(pid):
        # The page has run its first script; let both sides settle for the same time.
        time.sleep(IDLE_SECONDS / 2)
        c0 = cpu_seconds(tree(pid))
        time.sleep(IDLE_SECONDS / 2)
        pids = tree(pid)
        c1 = cpu_seconds(pids)
        return {"rss": status_kib(pid, "VmRSS"), "tree_pss": sum(pss_kib(x) for x in pids),
                "cpu": (c1 - c0) / (IDLE_SECONDS / 2), "procs": len(pids)}

    floor, ours = [], []
    ours_error = None
    for i in range(runs):
        d = tempfile.mkdtemp(dir=ctx.work)
        floor.append(gui_run(server, [p.floor_idle, ORIGIN + "/"], p.gui_env(d), "start",
                             sample=sample)[2])
        if ours_error is None:
            try:
                require_client(p)
                d = tempfile.mkdtemp(dir=ctx.work)
                ours.append(gui_run(server, [p.client], p.client_env(d), "start",
                                    sample=sample)[2])
            except NotMeasured as e:
                ours_error = str(e)

    def summary(xs):
        return {k: median([x[k] for x in xs]) for k in ("rss", "tree_pss", "cpu", "procs")}

    f = summary(floor)
    row = {
        "figure": f"idle after {IDLE_SECONDS} s: resident memory, CPU",
        "command": "tools/bench/run_bench.py --only idle",
        "reference": f"RSS {fmt_mib(f['rss'])}, CPU {f['cpu'] * 100:.2f} % (bare window)",
        "target": "memory ratio ≤ 1.10; CPU ≈ 0",
        "details": [f"floor: main process RSS {fmt_mib(f['rss'])}; PSS of its "
                    f"{f['procs']:.0f} processes (with WebKit's web and network processes) "
                    f"{fmt_mib(f['tree_pss'])}; CPU of the tree over seconds "
                    f"{IDLE_SECONDS // 2}–{IDLE_SECONDS} after the first script "
                    f"{f['cpu'] * 100:.2f} %"],
    }
    if ours_error:
        row.update(ours="not measured: " + ours_error, ratio="—", verdict="not measured")
        return row
    o = summary(ours)
    ratio = o["rss"] / f["rss"]
    row.update(ours=f"RSS {fmt_mib(o['rss'])}, CPU {o['cpu'] * 100:.2f} %",
               ratio=f"RSS {ratio:.3f}, tree PSS {o['tree_pss'] / f['tree_pss']:.3f}",
               verdict="met" if ratio <= 1.10 and o["cpu"] < 0.01 else "missed")
    row["details"].append(f"ours: main process RSS {fmt_mib(o['rss'])}; PSS of its "
                          f"{o['procs']:.0f} processes {fmt_mib(o['tree_pss'])}; CPU "
                          f"{o['cpu'] * 100:.2f} %")
    return row


def fig_size(ctx):
    p = ctx.programs
    require(p.release_client, "the release client")
    needed = subprocess.run(["readelf", "-d", p.release_client], capture_output=True,
                            text=True).stdout
    if "libwebkitgtk-6.0" not in needed:
        raise NotMeasured("the release client does not contain the window shell yet (it does "
                          "not link libwebkitgtk-6.0): its size would say nothing")
    stripped = os.path.join(ctx.work, "nimbrel.stripped")
    run_quiet(["strip", "--strip-all", "-o", stripped, p.release_client])
    size = os.path.getsize(stripped)
    ref = 2.65e6
    ratio = size / ref
    return {
        "figure": "size of the stripped `nimbrel` executable",
        "command": "strip --strip-all -o /tmp/nimbrel build/release/src/main/nimbrel && "
                   "stat -c %s /tmp/nimbrel",
        "ours": f"{size / 1e6:.2f} MB ({size:,} bytes)",
        "reference": "2.65 MB (a well-known web-view shell's Linux \"hello world\")",
        "ratio": f"{ratio:.2f}",
        "target": "smaller",
        "verdict": "met" if size < ref else "missed",
        "details": ["dynamically linked against the system's GTK 4, WebKitGTK 6.0, libcurl, "
                    "libsodium, libarchive and libsecret, as the reference is against its "
                    "system web view"],
    }


def fig_micro(ctx):
    p = ctx.programs
    require(p.micro, "micro_bench")
    out = os.path.join(ctx.work, "micro.json")
    subprocess.run([p.micro, f"--benchmark_repetitions={max(3, ctx.runs)}",
                    "--benchmark_report_aggregates_only=true", "--benchmark_format=json",
                    "--benchmark_min_time=0.1",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(out) as f:
        data = json.load(f)
    lines = []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            lines.append(f"| `{b['run_name']}` | {b['real_time']:.1f} {b['time_unit']} | "
                         f"{b['cpu_time']:.1f} {b['time_unit']} |")
    units = (("cau_hinh", "configuration load and write"), ("manifest", "manifest reading"),
             ("version", "version parsing and order"))
    present = [name for prefix, name in units
               if any(b["run_name"].startswith(prefix) for b in data["benchmarks"])]
    absent = [name for prefix, name in units if name not in present]
    return {
        "figure": "micro: " + ", ".join(present) + (
            f" (not measured yet: {', '.join(absent)}: not in this tree)" if absent else ""),
        "command": f"{os.path.relpath(p.micro, ROOT)} --benchmark_repetitions={max(3, ctx.runs)}",
        "ours": "see the micro table below",
        "reference": "Google Benchmark",
        "ratio": "—",
        "target": "report",
        "verdict": "reported",
        "micro": lines,
        "details": [],
    }


# ---------------------------------------------------------------------------------------------
# Report.


def environment_lines(ctx):
    def first_line(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True).stdout.strip().split(
                "\n")[0]
        except OSError:
            return "?"

    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return [
        f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; "
        f"runs per figure: {ctx.runs} (median)",
        f"- machine: {cpu}, {os.cpu_count()} cores; kernel {platform.release()}",
        f"- WebKitGTK {first_line(['pkg-config', '--modversion', 'webkitgtk-6.0'])}, GTK "
        f"{first_line(['pkg-config', '--modversion', 'gtk4'])}; "
        f"{' '.join(first_line(['curl', '--version']).split()[:2])}, "
        f"{first_line(['minisign', '-v'])}, "
        f"{first_line(['hyperfine', '--version'])}",
        f"- display: {'Xvfb' if os.environ.get('NIMBREL_BENCH_XVFB') else 'X server'} "
        f"{os.environ.get('DISPLAY', '?')}; both sides run with "
        + ", ".join(f"{k}={v}" for k, v in ENGINE_ENV.items()),
        "- load average (1 min) at the start and end of each figure: "
        + "; ".join(f"{name} {a:.1f}–{b:.1f}" for name, a, b in ctx.loads),
    ]


def write_report(ctx, rows, path):
    out = ["# Benchmarks", "",
           "Written by `make bench` (tools/bench/run_bench.py); do not edit by hand: notes "
           "belong in tools/bench/notes.md, which is copied in at the end.", "",
           "Each figure runs ours and its reference side by side in one run; the table holds "
           "medians of the runs. Ratios are ours / reference: below 1 is faster or smaller, "
           "except throughput, where above 1 is faster. Absolute times are for information "
           "only: the machine is shared and noisy; the ratios are what counts.", "",
           "| figure | ours | measured against | ratio | target | verdict |",
           "|---|---|---|---|---|---|"]
    def cell(text):
        return str(text).replace("|", "\\|")

    for r in rows:
        out.append("| " + " | ".join(cell(r[k]) for k in ("figure", "ours", "reference", "ratio",
                                                           "target", "verdict")) + " |")
    out += ["", "## How to reproduce each figure", ""]
    for r in rows:
        out.append(f"- {r['figure']}: `{r['command']}`")
        for d in r.get("details", []):
            out.append(f"  - {d}")
    micro = [r for r in rows if r.get("micro")]
    if micro:
        out += ["", "## Micro benchmarks (median of the repetitions)", "",
                "| benchmark | time | CPU |", "|---|---|---|"] + micro[0]["micro"]
    out += ["", "## Environment", ""] + environment_lines(ctx)
    out += ["", "## Method", "",
            "- Window figures: the runner starts the program itself, interleaving floor and "
            "client run by run, each run with fresh per-user folders (XDG_CONFIG_HOME, "
            "XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME) so that both start cold. The page "
            "is served by tools/bench/server.py over HTTPS on " + ORIGIN + " (the client is "
            "built with this service origin; its update endpoint answers 204). The page's "
            "first script reports `performance.timeOrigin + performance.now()`; cold start is "
            "that instant minus the wall-clock instant just before exec.",
            "- Round trips: the page is cross-origin isolated (COOP/COEP headers) so that the "
            "engine gives it a fine timer; it makes 200 warm-up calls, then times each of "
            f"{ROUND_TRIPS:,} sequential awaited calls and reports p50 and p99. The floor "
            "answers a script message with a reply (`postMessage` returns the value); ours "
            "calls `window.nimbrel.invoke(command, {})`.",
            "- Idle: RSS of the main process at " + str(IDLE_SECONDS) + " s after the first "
            "script; CPU of the process tree over the last half of that time.",
            "- Signature: `minisign -V` and verify_bench run alternately; verify_bench reads "
            "the file into memory, then times the verification call alone (the update step "
            "verifies the download it holds in memory).",
            "- Download: curl and download_bench run alternately; download_bench's peak RSS "
            "comes from getrusage. The HTTPS server sends the blob from memory and is not the "
            "bottleneck (curl runs at 100 % of a core, the server below half of one).",
            "- Self-update: tests/e2e/update_e2e_releases.sh builds release builds of "
            f"{UPDATE_FROM} and {UPDATE_TO} for the benchmark's origin, their setup programs "
            "(full and thin) and the signed release (BUILD/update-releases, kept between runs). Each run "
            f"installs {UPDATE_FROM} with its setup program into fresh per-user folders (the "
            "temporary folder among them), then times from the exec of the installed program "
            "to the first script of the first page that ran after the old process ended; the "
            "run counts only when the setup log says the new version was installed and the "
            "new version asked for updates and downloaded the setup program of the kind "
            "measured: the thin one (the release lists it and the installed Node.js build is "
            "the one it needs) or the full one (a manifest without the thin release). The "
            "floor, in the same round (the side that goes first alternates): the two update "
            "checks as two curl requests, curl fetching the same setup program from the same "
            "server, the 1.5 s for which the update step shows its install step, and two cold "
            "starts of the bare window measured as the cold-start figure does. "
            "The instants of the steps come from outside the programs: the server's log of "
            "requests, inotify on the temporary and install folders, the old process's exit "
            "and the new process's start time.",
            ]
    notes = os.path.join(HERE, "notes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            out += ["", f.read().rstrip()]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


class Context:
    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--release", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    ap.add_argument("--origin", default=ORIGIN,
                    help="the service origin the client in --build was made for")
    ap.add_argument("--only", action="append", choices=FIGURES)
    ap.add_argument("--commands", default="xem_may,may_chay_song",
                    help="commands whose round trips are measured (comma-separated); "
                         "'a+b' alternates a and b call by call in one run and reports each "
                         "one's p50 and p90 as the answer")
    ap.add_argument("--out", default=None, help="default: BENCHMARKS.md when every figure runs")
    ap.add_argument("--exec", nargs=argparse.REMAINDER, metavar="COMMAND",
                    help="run COMMAND in the benchmark's environment (test CA trusted, the "
                         "HTTPS service up, Xvfb when needed) instead of the figures; the "
                         "signed 100 MB file and its key are made first in BUILD/bench-work")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--no-namespace", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    set_origin(args.origin)
    if not args.inside:
        reexec_inside(args)

    ctx = Context()
    ctx.runs = max(1, args.runs)
    ctx.loads = []
    ctx.commands = [c for c in args.commands.split(",") if c]
    ctx.work = os.path.join(os.path.abspath(args.build), "bench-work")
    shutil.rmtree(ctx.work, ignore_errors=True)
    os.makedirs(ctx.work)
    ctx.programs = Programs(os.path.abspath(args.build), os.path.abspath(args.release), ctx.work)
    figures = args.only or FIGURES
    out = args.out or (os.path.join(ROOT, "BENCHMARKS.md") if not args.only else None)

    ctx.server = None
    https_error = None
    try:
        ca, cert, key = make_test_ca(ctx.work)
        trust_test_ca(ctx.work, ca, not args.no_namespace)
        ctx.server = Server(cert, key, ctx.work)
    except NotMeasured as e:
        https_error = str(e)
    except (subprocess.CalledProcessError, OSError, RuntimeError) as e:
        https_error = f"the local HTTPS service could not be set up ({e})"

    if args.exec:
        if https_error:
            log(https_error)
            return 1
        try:
            prepare_signed_file(ctx)
            return subprocess.run(args.exec, env=dict(os.environ, **ENGINE_ENV),
                                  cwd=ROOT).returncode
        finally:
            ctx.server.stop()

    table = {
        "cold-start": (fig_cold_start, True, "cold start", "ratio ≤ 1.05"),
        "round-trip": (fig_round_trip, True, "command round trip", "p50 ratio ≤ 1.2; report p99"),
        "signature": (fig_signature, False, "signature check of a 100 MB installer",
                      "ratio ≤ 1.0"),
        "download": (fig_download, True, "download of 256 MB over loopback HTTPS",
                     "throughput ratio ≥ 0.9; peak memory ≤ size + 64 MiB"),
        "update": (fig_update, True, "self-update (thin and full releases): the old "
                   "version's start to the new version's first page script", "ratio ≤ 1.2"),
        "idle": (fig_idle, True, f"idle after {IDLE_SECONDS} s", "memory ratio ≤ 1.10; CPU ≈ 0"),
        "size": (fig_size, False, "size of the stripped `nimbrel` executable", "smaller"),
        "micro": (fig_micro, False, "micro benchmarks", "report"),
    }
    rows = []
    for name in FIGURES:
        if name not in figures:
            continue
        fn, needs_https, title, target = table[name]
        log("measuring", name)
        t = time.monotonic()
        load_before = os.getloadavg()[0]
        try:
            if needs_https and https_error:
                raise NotMeasured(https_error)
            got = fn(ctx)
            rows.extend(got if isinstance(got, list) else [got])
        except NotMeasured as e:
            rows.append(not_measured(title, name, target, str(e)))
        except Exception as e:  # a broken figure must not stop the others
            rows.append(not_measured(title, name, target, f"{type(e).__name__}: {e}"))
        ctx.loads.append((name, load_before, os.getloadavg()[0]))
        log(f"{name} took {time.monotonic() - t:.0f} s")
    if ctx.server:
        ctx.server.stop()

    for r in rows:
        print(f"{r['figure']}: ours {r['ours']}; reference {r['reference']}; ratio {r['ratio']}; "
              f"{r['verdict']}")
    if out:
        write_report(ctx, rows, out)
        log("wrote", out)
    return 0


def not_measured(title, name, target, why):
    return {"figure": title, "command": f"tools/bench/run_bench.py --only {name}",
            "ours": "not measured: " + why, "reference": "—", "ratio": "—", "target": target,
            "verdict": "not measured", "details": []}


if __name__ == "__main__":
    sys.exit(main())
