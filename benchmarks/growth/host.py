"""The host under measurement: `kalvune serve` on 127.0.0.1, what /proc tells about it, and the
load that wrk puts on it."""

import json
import os
import re
import statistics
import subprocess
import time
import urllib.error
import urllib.request
from dataclasses import dataclass
from pathlib import Path

from processes import PointFailed, stop_process

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
LOAD_SCRIPT = HERE / "spread.lua"

# Requests to the host never go through a proxy that the environment may name.
_OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


@dataclass
class Sample:
    """Resident memory now and at its peak (kB, as /proc gives them) and open descriptors."""

    rss_kb: int
    hwm_kb: int
    fds: int


class Host:
    """A fresh `kalvune serve` on a free port of 127.0.0.1 that may open the `allowed` connect
    strings; stopped when the `with` block ends."""

    START_SECONDS = 30

    def __init__(self, kalvune, work, allowed, serve_options=()):
        work = Path(work)
        allow_file = work / "allow.txt"
        allow_file.write_text("".join(line + "\n" for line in allowed), encoding="utf-8")
        self.log_path = work / "host.log"
        self._out_path = work / "host.out"
        env = dict(os.environ, KALVUNE_REGISTRY=str(work / "registry"))
        # The project's ODBC driver list, as the tests use it, unless the caller chose one.
        env.setdefault("ODBCSYSINI", str(SOURCE / "config"))
        command = [str(kalvune), "serve", "--bind", "127.0.0.1", "--port", "0",
                   "--db", str(work / "demo.db"), "--allow-file", str(allow_file),
                   *serve_options]
        with open(self._out_path, "wb") as out, open(self.log_path, "wb") as log:
            self._process = subprocess.Popen(command, stdout=out, stderr=log,
                                             stdin=subprocess.DEVNULL, env=env)
        self.pid = self._process.pid
        try:
            self.url = self._await_url()
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_exception):
        self.stop()

    def stop(self):
        stop_process(self._process)

    def _await_url(self):
        deadline = time.monotonic() + self.START_SECONDS
        while time.monotonic() < deadline:
            found = re.search(r"serving on (http://127\.0\.0\.1:\d+)/",
                              self._out_path.read_text(errors="replace"))
            if found:
                return found.group(1)
            self._check_alive()
            time.sleep(0.1)
        raise PointFailed(f"the host did not start within {self.START_SECONDS} s")

    def _check_alive(self):
        if self._process.poll() is not None:
            raise PointFailed(f"the host ended (status {self._process.returncode}): "
                              + self.log_tail())

    def log_tail(self, lines=3):
        text = self.log_path.read_text(errors="replace").strip().splitlines()
        return " | ".join(text[-lines:])

    def _proc(self, action, name):
        """`action` on /proc/PID/`name`; a host that has gone fails the point with its log."""
        try:
            return action(Path(f"/proc/{self.pid}/{name}"))
        except OSError as error:
            self._check_alive()
            raise PointFailed(f"/proc/{self.pid}/{name}: {error}") from error

    def sample(self):
        status = {}
        for line in self._proc(Path.read_text, "status").splitlines():
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                status[key] = int(value.split()[0])
        fds = len(self._proc(os.listdir, "fd"))
        return Sample(status["VmRSS"], status["VmHWM"], fds)

    def cpu_seconds(self):
        """User and system CPU of the whole process so far."""
        fields = self._proc(Path.read_text, "stat").rpartition(")")[2].split()
        # Fields 14 and 15 of proc(5), counted from the state (field 3) here.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def log_size(self):
        return self.log_path.stat().st_size

    def calls_answered(self, path, log_offset):
        """The requests for `path` that the host answered since byte `log_offset` of its log,
        which holds one line per answer (also when the client has gone before it)."""
        needle = f" {path} ".encode()
        with open(self.log_path, "rb") as log:
            log.seek(log_offset)
            return sum(1 for line in log if needle in line)

    def await_idle(self, timeout=60, every=0.25):
        """Waits until the host's calls in flight are done: its CPU stops growing."""
        deadline = time.monotonic() + timeout
        last = self.cpu_seconds()
        while time.monotonic() < deadline:
            time.sleep(every)
            now = self.cpu_seconds()
            if now - last < 0.02:
                return
            last = now
        raise PointFailed(f"the host was still busy {timeout} s after the load")

    def reset_peak(self):
        """Starts VmHWM afresh from the resident memory of now."""
        self._proc(lambda path: path.write_text("5"), "clear_refs")

    def post(self, path, body, timeout=60):
        """POSTs `body` (JSON text); returns the HTTP status and the answer's bytes."""
        return self._request(path, body.encode("utf-8"), timeout)

    def _request(self, path, data, timeout):
        request = urllib.request.Request(self.url + path, data=data,
                                         headers={"Content-Type": "application/json"})
        try:
            with _OPENER.open(request, timeout=timeout) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()
        except (urllib.error.URLError, TimeoutError) as error:
            raise PointFailed(f"{path}: {error}") from error

    def readiness(self, times=3, timeout=30):
        """GET /readyz `times` times: the median time (s), the size of the last answer (bytes)
        and the worst HTTP status (a host that is ready only now and then is not ready)."""
        durations, statuses = [], []
        for _ in range(times):
            started = time.monotonic()
            status, answer = self._request("/readyz", None, timeout)
            durations.append(time.monotonic() - started)
            statuses.append(status)
        return statistics.median(durations), len(answer), max(statuses)


@dataclass
class Load:
    """What one wrk run measured, with the host's CPU until its last call was done and its
    largest memory and descriptor counts sampled while wrk ran."""

    requests: int  # answered to wrk within its time
    calls: int  # answered by the host, those that wrk stopped waiting for included
    seconds: float
    p50_ms: float
    p99_ms: float
    non_2xx: int
    socket_errors: int
    cpu_seconds: float
    rss_max_kb: int
    fds_max: int


def run_load(host, path, bodies_file, connections, seconds, every=0.2):
    """wrk against `path` of the host for `seconds`, the bodies of `bodies_file` in turn."""
    threads = min(2, connections)
    command = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
               "--timeout", "10s", "-s", str(LOAD_SCRIPT), host.url + path]
    env = dict(os.environ, BODIES=str(bodies_file), WRK_THREADS=str(threads))
    rss_max = fds_max = 0
    # wrk stops itself after `seconds`; the margin covers its start and the last answers.
    deadline = time.monotonic() + seconds + 30
    log_offset = host.log_size()
    cpu_before = host.cpu_seconds()
    wrk = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, text=True)
    try:
        while wrk.poll() is None:
            if time.monotonic() > deadline:
                raise PointFailed(f"wrk did not finish within {seconds + 30} s")
            sample = host.sample()
            rss_max = max(rss_max, sample.rss_kb)
            fds_max = max(fds_max, sample.fds)
            time.sleep(every)
    finally:
        stop_process(wrk, grace_seconds=2)
    out, err = wrk.communicate()
    figures = next((json.loads(line[len("GROWTH "):]) for line in out.splitlines()
                    if line.startswith("GROWTH ")), None)
    if wrk.returncode != 0 or figures is None:
        raise PointFailed(f"wrk failed (status {wrk.returncode}): {err.strip()[-300:]}")
    # wrk leaves calls running when its time is up: their CPU counts, and so do they.
    host.await_idle()
    cpu = host.cpu_seconds() - cpu_before
    return Load(requests=figures["requests"], calls=host.calls_answered(path, log_offset),
                seconds=figures["duration_us"] / 1e6,
                p50_ms=figures["p50_us"] / 1000, p99_ms=figures["p99_us"] / 1000,
                non_2xx=figures["non_2xx"], socket_errors=figures["socket_errors"],
                cpu_seconds=cpu, rss_max_kb=rss_max, fds_max=fds_max)
