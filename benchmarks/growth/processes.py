"""What the growth benchmark's processes share: the failure of one point, and stopping a process
that the run started."""

import signal
import subprocess


class PointFailed(Exception):
    """A point that cannot be measured: its reason goes into the results in place of figures."""


def stop_process(process, grace_seconds=15):
    """Stops `process` with SIGTERM, and with SIGKILL when it is still there after the grace."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace_seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def exit_on_signals():
    """SIGTERM and SIGHUP end the run as Ctrl+C does: through the `finally` blocks and context
    managers that stop every server it started."""

    def leave(number, _frame):
        raise SystemExit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, leave)
