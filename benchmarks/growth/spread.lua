-- wrk script of the growth benchmark: POSTs the JSON bodies of the file $BODIES (one a line) in
-- turn, so that the load spreads evenly over the databases and users they name. Each of the
-- $WRK_THREADS threads starts at its own share of the list. At the end it prints one line,
-- "GROWTH {json}", with the figures that the benchmark reads.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

local threads = 0
local bodies = {}
local next_body = 0

function setup(thread)
  thread:set("thread_index", threads)
  threads = threads + 1
end

function init(args)
  for line in io.lines(os.getenv("BODIES")) do
    bodies[#bodies + 1] = line
  end
  local count = tonumber(os.getenv("WRK_THREADS")) or 1
  next_body = math.floor(thread_index * #bodies / count)
end

function request()
  next_body = next_body % #bodies + 1
  return wrk.format(nil, nil, nil, bodies[next_body])
end

function done(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format(
    'GROWTH {"requests": %d, "duration_us": %d, "p50_us": %d, "p99_us": %d, "non_2xx": %d, ' ..
    '"socket_errors": %d}\n',
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    errors.status, errors.connect + errors.read + errors.write + errors.timeout))
end
