-- wrk script: POST /v2/lookup with a session token, words from WORDS_FILE
-- taken in turn (each connection walks the list from its own offset).
local token = os.getenv("LUMO_BENCH_TOKEN")
local words = {}
for line in io.lines(os.getenv("LUMO_BENCH_WORDS")) do words[#words + 1] = line end
local counter = 0
function setup(thread)
  thread:set("offset", counter * 7919)
  counter = counter + 1
end
function init(args)
  i = offset or 0
end
function request()
  i = i + 1
  local w = words[(i % #words) + 1]
  return wrk.format("POST", "/v2/lookup",
    { ["Content-Type"] = "application/json", ["Authorization"] = token },
    '{"word":"' .. w .. '","human_conf":1.0}')
end
