#!/usr/bin/env python3
"""The load of scripts/soak.sh: many connections calling the host, each answer compared with the
known-good answer that the same request got at the start.

    soak_client.py --port N --dsn SDSN [--connections 64] [--seconds 30] [--users 1,2,3]

Loopback only; every loop is bounded in time (--seconds, and a timeout on each request) and in
count (--max-requests per connection). Prints one JSON object with the figures and exits 0 when
every request got the known-good answer or a clear error, 1 otherwise, 2 when the known-good
answers cannot be captured.

A clear error is an envelope with "ok": false and an "error", or a 503 with Retry-After. An
answer with "ok": true and a "handled" member (a failure the host handled and reported beside the
value) is counted apart. Anything else is unclear: a different value, a status without an
envelope, a dropped connection, no answer within the timeout.
"""

import argparse
import http.client
import json
import sys
import threading
import time

HOST = "127.0.0.1"
REQUEST_TIMEOUT = 30  # seconds for one request


def requests_for(dsn, users):
    """The calls of the load: every read that the component serves, for a few users."""
    calls = [("Kalvune.CUserZBInfo", "GetZBHTML", [dsn])]
    for user in users:
        calls.append(("Kalvune.CUserZBInfo", "GetUserZBHTML", [dsn, user]))
        calls.append(("Kalvune.CUserZBInfo", "GetUserZB", [dsn, user]))
    calls.append(("Kalvune.CZBResult", "GetZBResult", [dsn, 1]))
    return [("/api/%s/%s" % (prog_id, method), json.dumps({"args": args}).encode())
            for prog_id, method, args in calls]


def post(connection, path, body):
    connection.request("POST", path, body, {"Content-Type": "application/json"})
    response = connection.getresponse()
    return response.status, response.getheader("Retry-After"), response.read()


class Figures:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = 0
        self.good = 0
        self.clear_errors = {}  # "number source" -> count
        self.busy = 0           # 503 with Retry-After
        self.handled = 0
        self.unclear = {}  # "transport" | "no envelope" | "other answer" -> count
        self.unclear_examples = []
        self.last_failure = None  # seconds since the load began, of the last answer not good

    def record(self, kind, started, detail=None):
        with self.lock:
            self.requests += 1
            if kind == "good":
                self.good += 1
                return
            self.last_failure = round(time.monotonic() - started, 2)
            if kind == "handled":
                self.handled += 1
            elif kind == "busy":
                self.busy += 1
            elif kind == "error":
                self.clear_errors[detail] = self.clear_errors.get(detail, 0) + 1
            else:
                self.unclear[kind] = self.unclear.get(kind, 0) + 1
                if len(self.unclear_examples) < 5:
                    self.unclear_examples.append(detail)


def classify(status, retry_after, body, expected):
    """("good" | "handled" | "busy" | "error" | an unclear kind, detail) for one answer."""
    if status == 503 and retry_after:
        return "busy", None
    if status == 200 and body == expected:
        return "good", None
    try:
        envelope = json.loads(body)
    except ValueError:
        return "no envelope", "status %d: %.200r" % (status, body)
    if not isinstance(envelope, dict):
        return "no envelope", "status %d: %.200r" % (status, body)
    if envelope.get("ok") is False and isinstance(envelope.get("error"), dict):
        error = envelope["error"]
        description = " ".join(str(error.get("description")).split())
        return "error", "%s %s: %.80s" % (error.get("number"), error.get("source"), description)
    if envelope.get("ok") is True and "handled" in envelope:
        return "handled", None
    return "other answer", "status %d, %s" % (status, difference(body, expected))


def difference(got, expected):
    """Where an answer first departs from the known-good one, with some text around."""
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
              min(len(got), len(expected)))
    start = max(0, at - 40)
    return "from byte %d got %r, known-good %r" % (
        at, got[start:at + 100].decode(errors="replace"),
        expected[start:at + 100].decode(errors="replace"))


def worker(index, port, calls, expected, deadline, max_requests, figures, started):
    connection = None
    for count in range(max_requests):
        if time.monotonic() >= deadline:
            break
        path, body = calls[(index + count) % len(calls)]
        # A kept-alive connection that the host closed fails before any answer: one new
        # connection is tried before the request counts as failed.
        for attempt in range(2):
            fresh = connection is None
            if fresh:
                connection = http.client.HTTPConnection(HOST, port, timeout=REQUEST_TIMEOUT)
            try:
                status, retry_after, answer = post(connection, path, body)
                kind, detail = classify(status, retry_after, answer, expected[path, body])
                break
            except (http.client.HTTPException, OSError) as e:
                connection.close()
                connection = None
                kind, detail = "transport", "%s: %s" % (type(e).__name__, e)
                if fresh:
                    break
        figures.record(kind, started, detail and "%s: %s" % (path, detail))
    if connection is not None:
        connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dsn", required=True, help="the sDsn property string of every call")
    parser.add_argument("--users", default="1,2,3")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--max-requests", type=int, default=1000000,
                        help="bound on the requests of one connection")
    options = parser.parse_args()

    calls = requests_for(options.dsn, [int(u) for u in options.users.split(",") if u])
    expected = {}
    connection = http.client.HTTPConnection(HOST, options.port, timeout=REQUEST_TIMEOUT)
    for path, body in calls:
        status, _, answer = post(connection, path, body)
        envelope = json.loads(answer) if status == 200 else {}
        if not envelope.get("ok"):
            print("soak_client: no known-good answer for %s: %d %.300r" % (path, status, answer),
                  file=sys.stderr)
            return 2
        expected[path, body] = answer
    connection.close()

    print("soak_client: load started", file=sys.stderr, flush=True)
    figures = Figures()
    started = time.monotonic()
    started_at = time.time()
    deadline = started + options.seconds
    threads = [threading.Thread(target=worker,
                                args=(i, options.port, calls, expected, deadline, options.max_requests,
                                      figures, started))
               for i in range(options.connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        # A request ends within its timeout, so a worker ends soon after the deadline.
        thread.join(options.seconds + 2 * REQUEST_TIMEOUT)
    elapsed = time.monotonic() - started
    stuck = sum(thread.is_alive() for thread in threads)

    print(json.dumps({
        "requests": figures.requests,
        "good": figures.good,
        "clear_errors": sum(figures.clear_errors.values()),
        "clear_error_kinds": figures.clear_errors,
        "busy_503": figures.busy,
        "handled": figures.handled,
        "unclear": sum(figures.unclear.values()),
        "unclear_kinds": figures.unclear,
        "unclear_examples": figures.unclear_examples,
        "started_at": started_at,
        "last_failure_s": figures.last_failure,
        "stuck_connections": stuck,
        "requests_per_s": round(figures.requests / elapsed, 1),
    }))
    return 0 if not figures.unclear and stuck == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
