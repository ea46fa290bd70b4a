#!/usr/bin/env python3
"""The host's throughput, latency and stall figures, each beside nginx serving the same bytes.

Sets up the data (bench/http_serve_bench: a forum with one thread of 25 messages, served by the
host with its default workers), the peer (nginx from Debian serving the saved bytes of each
page) and the runs (wrk from Debian as the load), all on loopback:

  * each page with 64 keep-alive connections, then with "Connection: close": requests per
    second and p99, host and nginx interleaved, the median of --rounds runs; the ratio is the
    host's requests per second over nginx's in the same round; first the pages a visitor sees
    (kept by the host), then the same pages as a member sees them (the member signed in once
    on the host's sign-in page; wrk sends its cookie, nginx serves the bytes it was shown);
  * 1,000 idle keep-alive connections and 100 clients sending one header line every two
    seconds, while a new visitor asks for the message page every 100 ms: its latency.

Usage: bench/host_http.py [--build build] [--rounds 3] [--seconds 3]
                          [--only keepalive,close,stall] [--pages kept,member]
Needs: nginx, wrk (scripts/packages.sh --tests).
"""
import argparse
import asyncio
import os
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_host(build, outdir):
    binary = os.path.join(build, "bin", "http_serve_bench")
    proc = subprocess.Popen([binary, outdir], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    port, pages, members, cookie = None, {}, {}, None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            raise SystemExit("http_serve_bench ended before it was ready")
        words = line.split()
        if words[0] == "port":
            port = int(words[1])
        elif words[0] == "page":
            pages[words[1]] = (words[2], words[3])
        elif words[0] == "member":
            members[words[1]] = (words[2], words[3])
        elif words[0] == "cookie":
            cookie = words[1]
        elif words[0] == "ready":
            return proc, port, pages, members, cookie
    raise SystemExit("http_serve_bench was not ready in time")


def start_nginx(workdir, docroot):
    port = free_port()
    conf = os.path.join(workdir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""daemon off;
master_process on;
worker_processes auto;
pid {workdir}/nginx.pid;
error_log {workdir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 75s;
    keepalive_requests 100000000;
    client_body_temp_path {workdir}/body;
    proxy_temp_path {workdir}/proxy;
    fastcgi_temp_path {workdir}/fastcgi;
    uwsgi_temp_path {workdir}/uwsgi;
    scgi_temp_path {workdir}/scgi;
    types {{ text/html html; }}
    default_type text/html;
    server {{
        listen 127.0.0.1:{port} backlog=4096;
        root {docroot};
    }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", workdir], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return proc, port
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx did not start")


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


def wrk(url, seconds, close, cookie=None):
    cmd = ["wrk", "-t4", "-c64", f"-d{seconds}s", "--timeout", "5s", "--latency", url]
    if close:
        cmd[1:1] = ["-H", "Connection: close"]
    if cookie:
        cmd[1:1] = ["-H", f"Cookie: {cookie}"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99 = float(m.group(1)) * UNITS[m.group(2)]
    errors = 0
    for pattern in (r"Non-2xx or 3xx responses:\s+(\d+)",
                    r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)"):
        em = re.search(pattern, out)
        if em:
            errors += sum(int(g) for g in em.groups())
    return rps, p99, errors


def throughput(host_port, nginx_port, runs, rounds, seconds, close):
    """`runs`: (name, the host's path, the file nginx serves, the cookie the host is sent)."""
    mode = "Connection: close" if close else "64 keep-alive"
    print(f"\n{mode} connections, {rounds} interleaved rounds of {seconds} s each (median):")
    print(f"{'page':15} {'host req/s':>11} {'nginx req/s':>12} {'ratio':>6} "
          f"{'host p99':>9} {'nginx p99':>10} {'errors':>7}")
    for name, path, file, cookie in runs:
        host, peer, ratios, errors = [], [], [], 0
        for _ in range(rounds):
            h = wrk(f"http://127.0.0.1:{host_port}{path}", seconds, close, cookie)
            n = wrk(f"http://127.0.0.1:{nginx_port}/{os.path.basename(file)}", seconds, close)
            host.append(h)
            peer.append(n)
            ratios.append(h[0] / n[0])
            errors += h[2]
        print(f"{name:15} {statistics.median(r for r, _, _ in host):11.0f} "
              f"{statistics.median(r for r, _, _ in peer):12.0f} "
              f"{statistics.median(ratios):6.3f} "
              f"{statistics.median(p for _, p, _ in host):7.2f}ms "
              f"{statistics.median(p for _, p, _ in peer):8.2f}ms {errors:7d}", flush=True)


def one_request(port, path):
    """A new visitor: connect, ask, read the whole answer; the time in ms (None on failure)."""
    t0 = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                      .encode())
            data = b""
            while len(data) < 1 << 20:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    if not data.startswith(b"HTTP/1.1 200"):
        return None
    return (time.perf_counter() - t0) * 1000


async def hold_idle(port, path, count, held):
    """Opens `count` keep-alive connections, each after one whole request, and keeps them."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    for _ in range(count):
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port), 10)
            writer.write(request)
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
            await asyncio.wait_for(reader.readexactly(length), 10)
            held.append(writer)
        except (OSError, asyncio.TimeoutError, AttributeError, asyncio.IncompleteReadError):
            pass


async def slow_client(port, path, until):
    """Sends a request head one line every two seconds; starts again when cut off."""
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port), 10)
            writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode())
            n = 0
            while time.monotonic() < until:
                await asyncio.sleep(2)
                n += 1
                writer.write(f"X-Slow-{n}: {n}\r\n".encode())
                await writer.drain()
                if reader.at_eof():
                    break
            writer.close()
        except (OSError, asyncio.TimeoutError):
            await asyncio.sleep(0.1)


def stall(port, probe_path, idle_path, seconds):
    async def main():
        held = []
        await hold_idle(port, idle_path, 1000, held)
        until = time.monotonic() + seconds + 4
        slow = [asyncio.create_task(slow_client(port, idle_path, until)) for _ in range(100)]
        await asyncio.sleep(2.5)  # every slow client is well into its head
        loop = asyncio.get_running_loop()
        times, failures = [], 0
        end = time.monotonic() + seconds
        while time.monotonic() < end and len(times) + failures < 10 * seconds:
            t = await loop.run_in_executor(None, one_request, port, probe_path)
            if t is None:
                failures += 1
            else:
                times.append(t)
            await asyncio.sleep(0.1)
        for task in slow:
            task.cancel()
        await asyncio.gather(*slow, return_exceptions=True)
        for w in held:
            w.close()
        return len(held), times, failures

    return asyncio.run(main())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--stall-seconds", type=int, default=10)
    ap.add_argument("--only", default="keepalive,close,stall")
    ap.add_argument("--pages", default="kept,member")
    args = ap.parse_args()
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing: scripts/packages.sh --tests installs it")
    # 1,000 idle connections and their peers on both sides need the descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    only = set(args.only.split(","))
    kinds = set(args.pages.split(","))

    work = tempfile.mkdtemp(prefix="kdx-hostbench.")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    pages_dir = os.path.join(work, "pages")
    host = nginx = None
    try:
        host, host_port, pages, members, cookie = start_host(args.build, pages_dir)
        os.chmod(pages_dir, 0o755)
        nginx, nginx_port = start_nginx(work, pages_dir)
        print(f"host on 127.0.0.1:{host_port} ({os.cpu_count()} cores), "
              f"nginx on 127.0.0.1:{nginx_port}; pages: " +
              ", ".join(f"{n} {os.path.getsize(f)} B" for n, (_, f) in pages.items()) +
              "; a member's: " +
              ", ".join(f"{n} {os.path.getsize(f)} B" for n, (_, f) in members.items()))
        runs = []
        if "kept" in kinds:
            runs += [(name, path, file, None) for name, (path, file) in pages.items()]
        if "member" in kinds:
            runs += [(f"member {name}", path, file, cookie)
                     for name, (path, file) in members.items()]
        if "keepalive" in only:
            throughput(host_port, nginx_port, runs, args.rounds, args.seconds, close=False)
        if "close" in only:
            throughput(host_port, nginx_port, runs, args.rounds, args.seconds, close=True)
        if "stall" in only:
            print(f"\nA new visitor every 100 ms for {args.stall_seconds} s, beside 1,000 idle "
                  "keep-alive connections and 100 clients sending a header line every 2 s:")
            probe = pages["message"][0]
            for name, port, probe_path, idle_path in (
                    ("host", host_port, probe, pages["static"][0]),
                    ("nginx", nginx_port, "/message.html", "/linear.html")):
                held, times, failures = stall(port, probe_path, idle_path, args.stall_seconds)
                times.sort()
                p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else 0
                print(f"{name:6} idle held {held:4d}  answered {len(times):3d}  failed {failures}"
                      f"  p50 {statistics.median(times) if times else 0:6.2f} ms"
                      f"  p99 {p99:6.2f} ms  max {max(times) if times else 0:6.2f} ms",
                      flush=True)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(timeout=10)
        if host:
            host.stdin.close()
            host.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
