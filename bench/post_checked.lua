-- wrk script for the runs against a real daemon: like post.lua (the body in $BENCH_BODY_FILE on
-- every request), with the header in $BENCH_AUTH as Authorization when set (the daemon's basic
-- authentication), and every reply checked: one whose body lacks $BENCH_EXPECT counts as failed,
-- whatever its status (a gateway answers a daemon failure with status 200 and an error code).
--   RESULT <requests/s> <p50 µs> <p99 µs> <socket errors> <non-2xx> <requests> <failed replies>
local f = assert(io.open(os.getenv("BENCH_BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
local auth = os.getenv("BENCH_AUTH")
if auth and auth ~= "" then wrk.headers["Authorization"] = auth end
local expect = os.getenv("BENCH_EXPECT") or ""

local threads = {}
function setup(thread) table.insert(threads, thread) end

failed = 0
function response(status, headers, body)
  if status ~= 200 or not string.find(body, expect, 1, true) then failed = failed + 1 end
end

function done(summary, latency, requests)
  local e = summary.errors
  local bad = 0
  for _, t in ipairs(threads) do bad = bad + t:get("failed") end
  io.write(string.format("RESULT %.1f %d %d %d %d %d %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout, e.status, summary.requests, bad))
end
