#!/usr/bin/env python3
"""Two Kalvune hosts behind HAProxy on loopback, against a throw-away PostgreSQL server.

Starts the server (kalvune_postgres), two `kalvune serve` hosts that may open it, and HAProxy
with deploy/haproxy.cfg, all on free ports of 127.0.0.1. Runs a bounded load through HAProxy (a
number of calls, at most a number of seconds), stops the second host a third of the way in, and
checks that every failed call was one in flight when that host went away: a call that started
after must have reached the other host. Prints the figures that docs/deploy.md quotes.

Exit status 0 when the checks pass, 1 when one fails (a host that does not serve its readiness
check fails too).
"""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(method, url, body=None, timeout=10):
    """(status, body text); status 0 when no answer came."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode(errors="replace")
    except (OSError, urllib.error.URLError) as error:
        return 0, str(error)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what} within {seconds} s")


class Cluster:
    """The processes of the test, stopped in reverse order on exit."""

    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.processes = []

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def postgres(self):
        server = self.start([self.args.postgres], stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline().strip()  # the helper's own start is bounded
        if not line:
            raise RuntimeError("the PostgreSQL server did not start")
        return line

    def host(self, name, port, connect_string):
        env = dict(os.environ,
                   KALVUNE_REGISTRY=os.path.join(self.folder, "registry"),
                   KALVUNE_LOG_DIR=os.path.join(self.folder, "logs"))
        env.pop("KALVUNE_TOKEN", None)
        log = open(os.path.join(self.folder, f"{name}.log"), "w")
        process = self.start([self.args.kalvune, "serve", "--bind", "127.0.0.1", "--port",
                              str(port), "--db", os.path.join(self.folder, f"{name}-demo.db"),
                              "--allow", connect_string], env=env,
                             stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: http("GET", f"http://127.0.0.1:{port}/")[0] == 200, 30,
                 f"{name} did not answer")
        return process

    def haproxy(self, lb_port, stats_port, host_ports):
        env = dict(os.environ,
                   KALVUNE_LB_BIND=f"127.0.0.1:{lb_port}",
                   KALVUNE_LB_STATS=f"127.0.0.1:{stats_port}",
                   KALVUNE_HOST1=f"127.0.0.1:{host_ports[0]}",
                   KALVUNE_HOST2=f"127.0.0.1:{host_ports[1]}")
        config = self.args.config
        if self.args.health_path != "/readyz":  # another check path, to compare
            config = os.path.join(self.folder, "haproxy.cfg")
            with open(self.args.config) as source, open(config, "w") as target:
                target.write(source.read().replace("uri /readyz", f"uri {self.args.health_path}"))
        log = open(os.path.join(self.folder, "haproxy.log"), "w")
        return self.start([self.args.haproxy, "-db", "-f", config], env=env, stdout=log,
                          stderr=subprocess.STDOUT)


def server_states(stats_port):
    """{server name: status} from HAProxy's statistics in CSV."""
    status, text = http("GET", f"http://127.0.0.1:{stats_port}/stats;csv")
    if status != 200:
        return {}
    states = {}
    for line in text.splitlines()[1:]:
        fields = line.split(",")
        if len(fields) > 17 and fields[0] == "kalvune_hosts" and fields[1].startswith("host"):
            states[fields[1]] = fields[17]
    return states


def run(args, folder):
    cluster = Cluster(args, folder)
    try:
        connect_string = cluster.postgres()
        host_ports = [free_port(), free_port()]
        hosts = [cluster.host(f"host{i + 1}", port, connect_string)
                 for i, port in enumerate(host_ports)]
        # A host is ready once its background checks have opened every database; until then
        # it answers 503, as a load balancer expects.
        for port in host_ports:
            last = {}

            def ready():
                last["answer"] = http("GET", f"http://127.0.0.1:{port}{args.health_path}")
                return last["answer"][0] == 200

            try:
                wait_for(ready, 20, "ready")
            except RuntimeError:
                status, text = last["answer"]
                raise RuntimeError(f"GET {args.health_path} of the host on port {port} answered "
                                   f"{status} for 20 s: {text[:200]}") from None

        props = f"ConnectString={{{connect_string}}};Language=CHS"
        url = f"http://127.0.0.1:{host_ports[0]}/api/Kalvune.CUserZBInfo/GetUserZBHTML"
        user = next((u for u in range(1, 11)
                     if json.loads(http("POST", url, {"args": [props, u]})[1]).get("ok")), None)
        if user is None:
            raise RuntimeError("no user of the demo data answers GetUserZBHTML")

        lb_port, stats_port = free_port(), free_port()
        cluster.haproxy(lb_port, stats_port, host_ports)
        wait_for(lambda: server_states(stats_port) == {"host1": "UP", "host2": "UP"}, 20,
                 "HAProxy did not see both hosts up")

        return load(args, lb_port, stats_port, hosts[1], props, user)
    finally:
        cluster.stop_all()


def load(args, lb_port, stats_port, victim, props, user):
    url = f"http://127.0.0.1:{lb_port}/api/Kalvune.CUserZBInfo/GetUserZBHTML"
    results = []  # (start, end, ok, detail)
    lock = threading.Lock()
    issued = 0
    started_at = time.monotonic()
    deadline = started_at + args.seconds

    def worker():
        nonlocal issued
        while time.monotonic() < deadline:
            with lock:
                if issued >= args.requests:
                    return
                issued += 1
            start = time.monotonic()
            status, text = http("POST", url, {"args": [props, user]})
            ok = status == 200 and '"ok":true' in text.replace(" ", "")
            with lock:
                results.append((start, time.monotonic(), ok, f"{status} {text[:120]}"))

    threads = [threading.Thread(target=worker) for _ in range(args.concurrency)]
    for thread in threads:
        thread.start()

    wait_for(lambda: len(results) >= args.requests // 3, args.seconds, "a third of the load")
    stop_begun = time.monotonic()
    victim.send_signal(signal.SIGTERM)
    victim.wait(timeout=30)
    stop_ended = time.monotonic()
    down_seen = None
    while time.monotonic() < deadline and down_seen is None:
        if server_states(stats_port).get("host2") == "DOWN":
            down_seen = time.monotonic()
        time.sleep(0.05)
    for thread in threads:
        thread.join(timeout=max(0.0, deadline - time.monotonic()) + 15)
    elapsed = time.monotonic() - started_at

    failures = [r for r in results if not r[2]]
    late = [r for r in failures if r[0] > stop_ended]
    after = [r for r in results if r[0] > stop_ended]
    latencies = sorted((r[1] - r[0]) * 1000 for r in results if r[2])
    print(f"calls: {len(results)} of {args.requests} in {elapsed:.1f} s "
          f"({len(results) / elapsed:.0f}/s) with {args.concurrency} clients")
    if latencies:
        print(f"latency ms: median {statistics.median(latencies):.1f}, "
              f"p99 {latencies[int(len(latencies) * 0.99) - 1]:.1f}")
    print(f"host2 stopped in {(stop_ended - stop_begun) * 1000:.0f} ms; HAProxy marked it down "
          + (f"{down_seen - stop_ended:.1f} s later" if down_seen else "never"))
    print(f"failed calls: {len(failures)} (started after the stop: {len(late)}); "
          f"calls after the stop: {len(after)}")
    for failure in failures[:5]:
        print(f"  failure: {failure[3]}")

    problems = []
    if len(results) != args.requests:
        problems.append(f"only {len(results)} of {args.requests} calls ended in {args.seconds} s")
    if late:
        problems.append(f"{len(late)} calls that started after host2 had stopped failed")
    if len(failures) > args.concurrency:
        problems.append(f"{len(failures)} failures: more than the {args.concurrency} in flight")
    if not after:
        problems.append("no call started after the stop: the load ended too early to tell")
    if down_seen is None:
        problems.append("HAProxy never marked the stopped host down")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kalvune", required=True)
    parser.add_argument("--postgres", required=True, help="the kalvune_postgres program")
    parser.add_argument("--config", required=True, help="deploy/haproxy.cfg")
    parser.add_argument("--haproxy", default="/usr/sbin/haproxy")
    parser.add_argument("--requests", type=int, default=3000)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--concurrency", type=int, default=8)
    parser.add_argument("--health-path", default="/readyz")
    parser.add_argument("--log-lines", type=int, default=15, help="log lines shown on failure")
    args = parser.parse_args()
    for program in (args.kalvune, args.postgres, args.haproxy):
        if not os.access(program, os.X_OK):
            print(f"missing: {program}")
            return 1
    with tempfile.TemporaryDirectory(prefix="kalvune-two-hosts.") as folder:
        try:
            status = run(args, folder)
        except RuntimeError as error:
            print(f"FAIL: {error}")
            status = 1
        if status == 1:
            for name in ("host1.log", "host2.log", "haproxy.log"):
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    print(f"--- {name} (last lines)")
                    print("".join(open(path).readlines()[-args.log_lines:]))
        return status


if __name__ == "__main__":
    sys.exit(main())
