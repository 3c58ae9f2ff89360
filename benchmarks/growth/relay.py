"""The latency relay (latency_relay, built with the benchmarks) in front of a PostgreSQL server:
the server "on another machine" while every byte stays on 127.0.0.1."""

import re
import subprocess
import time
from pathlib import Path

from processes import PointFailed, stop_process


class LatencyRelay:
    """Relays 127.0.0.1:`port` through a free port of 127.0.0.1, holding each direction's bytes
    `delay_us` microseconds; stopped by stop()."""

    START_SECONDS = 10

    def __init__(self, program, port, delay_us, work):
        self._out = Path(work) / "relay.out"
        with open(self._out, "wb") as out:
            self._process = subprocess.Popen(
                [str(program), "--to", f"127.0.0.1:{port}", "--delay-us", str(delay_us)],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            self.port = self._await_port()
        except BaseException:
            self.stop()
            raise

    def _await_port(self):
        deadline = time.monotonic() + self.START_SECONDS
        while time.monotonic() < deadline:
            text = self._out.read_text(errors="replace")
            found = re.search(r"^relaying 127\.0\.0\.1:(\d+) ", text, re.MULTILINE)
            if found:
                return found.group(1)
            if self._process.poll() is not None:
                break
            time.sleep(0.1)
        raise PointFailed("the latency relay did not start: "
                          + self._out.read_text(errors="replace")[-300:])

    def through(self, connect_string):
        """`connect_string` ("...;Port=N;...") with the relay's port in place of the server's."""
        return re.sub(r"Port=\d+", f"Port={self.port}", connect_string)

    def stop(self):
        stop_process(self._process)
