#!/usr/bin/python3
"""Chips through the station server's API, against socket virtual programmers at USB timing.

  bench/serve_chips.py QARVEL VIRTUAL_PROGRAMMER [CHIPS] [PROGRAMMERS]

Each programmer gets its next chip as soon as the event stream brings its last chip's
record, so a chip's cycle (one record to the next on one programmer) is the wire time plus
everything the server, its worker and the ledger add. Printed as table rows:
  1. the chip cycle through the API against the chip's wire time (from a --trace of the same
     chip: one 1 ms frame per report, plus the documented pauses), and against one qarvel
     call per chip (the median of a few whole-process runs of the same job);
  2. the delay from a chip's record in the event stream (as a client of the stream receives
     it) to its programmer's row on the dashboard page showing the chip, in headless
     chromium (only when chromium, chromedriver and python3-selenium are there).
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.02)
    sys.exit(f"serve_chips: {what} did not happen in {seconds} s")


def post(base, path, body):
    req = urllib.request.Request(base + path, data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, json.loads(r.read() or b"{}")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"{}")


def get(base, path):
    with urllib.request.urlopen(base + path, timeout=30) as r:
        return json.loads(r.read())


def events(base, on_event, stop):
    """Follows /api/v1/events, calling on_event(type, data, arrival) for each event."""
    with urllib.request.urlopen(base + "/api/v1/events", timeout=60) as r:
        kind, data = None, []
        for raw in r:
            if stop.is_set():
                return
            line = raw.decode().rstrip("\n")
            if line.startswith("event:"):
                kind = line[6:].strip()
            elif line.startswith("data:"):
                data.append(line[5:].strip())
            elif line == "":
                if kind and data:
                    on_event(kind, json.loads("\n".join(data)), time.time())
                kind, data = None, []


def open_page(base, work):
    """The dashboard in headless chromium, noting when each programmer's chip count changes
    on the page; None when chromium, chromedriver or selenium is missing."""
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not chromium or not shutil.which("chromedriver"):
        return None
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + os.path.join(work, "chromium")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    page = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    page.get(base + "/")
    page.execute_script("""
      window.__seen = [];
      const note = () => {
        for (const row of document.querySelectorAll('#programmers tr[data-serial]')) {
          const cell = row.querySelector('td.chips');
          if (!cell) continue;
          const chips = cell.textContent.trim();
          if (row.__chips !== chips) {
            row.__chips = chips;
            window.__seen.push({serial: row.dataset.serial, chips: chips, t: Date.now()});
          }
        }
      };
      new MutationObserver(note).observe(document.body, {subtree: true, childList: true,
                                                         characterData: true});
      note();""")
    return page


def main():
    qarvel, sim = sys.argv[1], sys.argv[2]
    chips = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    work = tempfile.mkdtemp(prefix="serve-bench-")
    env = dict(os.environ, QARVEL_STATION_DIR=os.path.join(work, "station"),
               XDG_RUNTIME_DIR=os.path.join(work, "run"), XDG_DATA_HOME=os.path.join(work, "data"))
    os.makedirs(os.path.join(work, "station", "jobs"))
    procs = []
    try:
        image = os.path.join(work, "img16k.bin")
        with open(image, "wb") as f:
            f.write(os.urandom(16384))
        socks = []
        for i in range(count):
            sock = os.path.join(work, f"p{i}.sock")
            out = open(sock + ".out", "w")
            procs.append(subprocess.Popen([sim, "--socket", sock, "--usb-timing"], stdout=out,
                                          stderr=subprocess.STDOUT))
            socks.append(sock)
        for sock in socks:
            wait_for(lambda: "listening" in open(sock + ".out").read(), 10, "the virtual programmer")
        job = os.path.join(work, "station", "jobs", "bench.qjob")
        subprocess.run([qarvel, "job", "new", job, image, "--chip", "TQ3K7001"], env=env, check=True,
                       stdout=subprocess.DEVNULL)

        # The wire time of one chip, from a trace of the same operation.
        trace = os.path.join(work, "t.txt")
        subprocess.run([qarvel, "--device", "socket:" + socks[0], "--no-ledger", "--trace", trace,
                        "program", image, "--chip", "TQ3K7001"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        frames = sum(1 for line in open(trace) if len(line.split()) > 2 and line.split()[2] in ("out", "in"))
        wire_ms = frames + 300
        # One qarvel call per chip: the same job, a whole process each.
        cli = []
        for _ in range(8):
            t0 = time.monotonic()
            subprocess.run([qarvel, "--device", "socket:" + socks[0], "run", job], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            cli.append((time.monotonic() - t0) * 1000)
        cli_ms = statistics.median(cli[1:])

        port = free_port()
        base = f"http://127.0.0.1:{port}"
        devices = []
        for sock in socks:
            devices += ["--device", "socket:" + sock]
        server_out = open(os.path.join(work, "serve.out"), "w")
        server = subprocess.Popen([qarvel, *devices, "serve", "--listen", f"127.0.0.1:{port}"],
                                  env=env, stdout=server_out, stderr=subprocess.STDOUT)
        procs.append(server)

        def up():
            try:
                return len(get(base, "/api/v1/programmers")["programmers"]) == count
            except Exception:
                return False

        wait_for(up, 30, "the station server with every programmer")
        serials = [p["serial"] for p in get(base, "/api/v1/programmers")["programmers"]]

        lock = threading.Lock()
        done = {s: [] for s in serials}   # record arrival times per programmer
        ends = {s: [] for s in serials}   # each chip's last progress event (its last block answered)
        results = []
        last_progress = {}
        stop = threading.Event()
        started = [0]
        finished = threading.Event()

        def start_next(serial):
            with lock:
                if started[0] >= chips:
                    return
                started[0] += 1
            status, body = post(base, "/api/v1/runs", {"job": "bench.qjob", "programmers": [serial]})
            if status != 202:
                sys.exit(f"serve_chips: start refused: {status} {body}")

        def on_event(kind, data, arrival):
            serial = data.get("serial")
            if kind == "record" and serial in done:
                with lock:
                    done[serial].append(arrival)
                    ends[serial].append(last_progress.get(serial, arrival))
                    results.append(data)
                    if len(results) >= chips:
                        finished.set()
                threading.Thread(target=start_next, args=(serial,)).start()
            elif kind == "progress":
                last_progress[serial] = arrival

        listener = threading.Thread(target=events, args=(base, on_event, stop), daemon=True)
        listener.start()
        page = open_page(base, work)
        time.sleep(0.5)  # the stream is open before the first chip
        t0 = time.monotonic()
        for serial in serials:
            start_next(serial)
        finished.wait(timeout=chips * 3 + 60)
        elapsed = time.monotonic() - t0
        stop.set()
        ok = sum(1 for r in results if r.get("ok") is True or r.get("result") == "ok")
        cycles = []
        for serial, times in done.items():
            cycles += [(b - a) * 1000 for a, b in zip(times[1:], times[2:])]
        cycle = statistics.median(cycles)
        if page:
            seen = page.execute_script("return window.__seen")
            page.quit()
            delays, from_end = [], []
            for serial, times in done.items():
                shown = {}
                for s in seen:
                    if s["serial"] == serial:
                        shown.setdefault(int(s["chips"]), s["t"] / 1000.0)
                for n, arrival in enumerate(times, start=1):
                    if n in shown:
                        delays.append((shown[n] - arrival) * 1000)
                        from_end.append((shown[n] - ends[serial][n - 1]) * 1000)
            if delays:
                delays.sort()
                worst = delays[-1]
                p99 = delays[int(len(delays) * 0.99) - 1] if len(delays) >= 100 else worst
                from_end.sort()
                print(f"| a chip's record in the event stream to its programmer's row on the dashboard "
                      f"(headless chromium, {len(delays)} chips) | median {statistics.median(delays):.1f} ms, "
                      f"99th percentile {p99:.1f} ms, worst {worst:.1f} ms; from the chip's last "
                      f"block answered (its read-back and records follow): median "
                      f"{statistics.median(from_end):.1f} ms, worst {from_end[-1]:.1f} ms | within 1 s | "
                      f"{'met' if from_end[-1] <= 1000 else 'MISSED'} |")
        print(f"| {len(results)} chips through the API, {count} socket programmers at USB full speed, "
              f"16 KiB program + read-back, SQLite ledger | chip cycle median {cycle:.1f} ms vs "
              f"{wire_ms} ms wire: ratio {cycle / wire_ms:.3f}; one qarvel call per chip {cli_ms:.0f} ms "
              f"({cli_ms / wire_ms:.3f}); {ok} ok; {len(results) / elapsed:.2f} chips/s in all | "
              f"ratio <= 1.05 | {'met' if cycle / wire_ms <= 1.05 else 'MISSED'} |")
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
