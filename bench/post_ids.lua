-- wrk script for sends under request ids: POSTs the body in $BENCH_BODY_FILE with its closing
-- brace replaced by a "requestid" member, a new id for every request ($BENCH_ID_PREFIX, the wrk
-- thread's number and a count, so that no two requests of a run, nor of two runs with different
-- prefixes, share one: each is a claim and an outcome in the ledger, never a replay), and checks
-- every reply for $BENCH_EXPECT like post_checked.lua. The signature covers the path, the
-- timestamp and the secret, not the body, so one signed body serves every id.
--   RESULT <requests/s> <p50 µs> <p99 µs> <socket errors> <non-2xx> <requests> <failed replies>
local f = assert(io.open(os.getenv("BENCH_BODY_FILE"), "rb"))
local head = f:read("*a"):gsub("}%s*$", "")
f:close()
local prefix = os.getenv("BENCH_ID_PREFIX") or "bench"
local expect = os.getenv("BENCH_EXPECT") or ""

local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("number", #threads)
end

local sent = 0
function request()
  sent = sent + 1
  local body = string.format('%s,"requestid":"%s-%d-%d"}', head, prefix, number, sent)
  return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
end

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
