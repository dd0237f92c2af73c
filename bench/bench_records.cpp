// The strict record readers on the records the client reads most: a large stored roster, one A2A
// stream frame, and a signed cell assignment, each from text and (where the reader takes one) from
// an already parsed value. Writing the roster back is measured too.
#include <benchmark/benchmark.h>

#include <string>

#include "a2a/records.h"
#include "account/cell_assignment.h"
#include "agents/records.h"
#include "agents/stored_reader.h"
#include "base/json.h"

namespace {

// The index makes the records differ: names are unique, and agents 0, 3, 6 and so on are offline.
// Lifecycle, placement, transition and glance are filled in as well, so the roster carries nested
// records and not just flat fields.
agents::MyAgent sample_agent(int i) {
  agents::MyAgent a;
  a.name = "agent-" + std::to_string(i);
  // The quotes have to be escaped in JSON and the last two bytes are one UTF-8 character, so the
  // names are more than plain ASCII.
  a.display_name = "Agent \"" + std::to_string(i) + "\" \xC3\xA9";
  a.url = "https://cell.example/x/a/" + a.name + "/";
  a.online = i % 3 != 0;
  a.last_seen = 1700000000.5 + i;
  a.version = "1.2.3";
  agents::AgentLifecycle l;
  l.version = 4;
  l.phase = "ready";
  l.readiness = {true, true, false, true, "open", "durable", "agent_daily"};
  l.evidence = {{"quota", "auth"}, {"voice"}, 12.25, "boot-1", i};
  l.placement = agents::AgentPlacement{"vantor",
                                       "mac",
                                       i,
                                       false,
                                       false,
                                       false,
                                       agents::AgentPlacementTransition{"move", "copying", 0.1, false, 2}};
  l.auth_status = "ok";
  a.lifecycle = l;
  a.purpose = "agent";
  a.ai_chosen = false;
  a.can_choose_ai = true;
  a.glance = agents::AgentGlance{"mac", "you", "m1", "studio", "mac", true};
  return a;
}

// Built on the first call and kept for the whole run, so both roster benchmarks work from one
// text. Each calls this before its loop, which keeps the building out of the timing.
const std::string& roster_text() {
  static const std::string text = [] {
    agents::RosterSnapshot s{"https://coordinator.example", 1700000000, {}};
    for (int i = 0; i < 2000; ++i) s.agents.push_back(sample_agent(i));
    return agents::roster_json(s);
  }();
  return text;
}

void BM_roster_read_2000_agents(benchmark::State& state) {
  const std::string& text = roster_text();
  for (auto _ : state) {
    auto r = agents::read_roster_snapshot(text);
    // A refused record marks the benchmark as failed, so a quick refusal can't pass for a quick
    // read.
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The snapshot comes from reading the text once before the loop, so only the writing is timed, on
// records as the reader hands them over.
void BM_roster_write_2000_agents(benchmark::State& state) {
  auto snapshot = agents::read_roster_snapshot(roster_text());
  for (auto _ : state) {
    auto text = agents::roster_json(*snapshot);
    benchmark::DoNotOptimize(text);
  }
}

// The adjacent literals join into one JSON text without line breaks. It holds text, data and file
// parts and metadata at two levels, so one frame takes the reader through several record kinds.
constexpr std::string_view STREAM_FRAME =
    R"({"jsonrpc":"2.0","id":"send-hello","result":{"kind":"task","id":"t1","contextId":"ctx",)"
    R"("status":{"state":"working","timestamp":"2025-01-01T00:00:00Z","message":{"kind":"message",)"
    R"("role":"agent","messageId":"m-7","parts":[{"kind":"text","text":"Here is the next part of )"
    R"(the answer, with a few words in it."},{"kind":"data","data":{"progress":0.5,"step":"read"}}],)"
    R"("metadata":{"turn":3}}},"artifacts":[{"artifactId":"a1","parts":[{"kind":"text","text":"Hel"},)"
    R"({"kind":"file","file":{"name":"notes.md","uri":"https://agent.example/files/notes.md",)"
    R"("mimeType":"text/markdown"}}],"name":"greeting"}],"metadata":{"echo":{"client":"smoke"}}}})";

// Each pass starts from the text, so the time covers JSON parsing as well as building the record.
void BM_a2a_stream_frame_text(benchmark::State& state) {
  for (auto _ : state) {
    auto r = a2a::from_json_text<a2a::JsonRpcResponse>(STREAM_FRAME);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Parsing happens once, ahead of the loop. The gap between this time and the text benchmark's is
// roughly the price of parsing.
void BM_a2a_stream_frame_value(benchmark::State& state) {
  const base::Json value = base::Json::parse(STREAM_FRAME);
  for (auto _ : state) {
    auto r = a2a::from_json_value<a2a::JsonRpcResponse>(value);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The customer_id is 2^53 + 1, which a double can't hold: a reader going through one would get
// 9007199254740992. The literal is raw, so the backslashes in the capabilities reach the JSON
// parser as written and are decoded there.
constexpr std::string_view CELL_DISCOVERY = R"({
  "assignment": {
    "type": "cell_assignment", "schema_version": 1, "assignment_id": "asg_01HZX",
    "customer_id": 9007199254740993, "cell_id": "cell_eu1_7", "generation": 7,
    "deployment_profile": "managed", "public_key_thumbprint": "sha256:3f1a9c",
    "routes": [
      {"kind": "direct", "url": "https://cell-7.example.test", "priority": 10},
      {"kind": "private", "url": "wss://10.0.0.7:8443/cell", "priority": 20},
      {"kind": "relay", "url": "https://coordinator.example.test/v1/cells/proxy/cell_eu1_7", "priority": 1000}
    ],
    "route_revision": 3, "protocol_min": "1.0", "protocol_max": "1.2",
    "capabilities": ["events.v1", "quote\" back\\slash\nline", "\u001f/"],
    "issued_at": 1760000000, "expires_at": 1760003600, "signer_key_id": "k1",
    "signature": "ed25519:3_nFEqPW5o593TtB_S2srjPV-uwKxGx3sFmP8P226XRlzyqDV1yN0CrKI2VEr5H-DX1ZMiMq3YzITK1D7MoZDg"
  },
  "signing_keys": {"k1": "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg"}
})";

// The indentation and line breaks of the literal are part of the text, so their scanning is in
// this time.
void BM_cell_discovery_text(benchmark::State& state) {
  for (auto _ : state) {
    auto r = account::read_cell_discovery(CELL_DISCOVERY);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Takes the same value on every pass; it is const, so no pass can change the input of the next.
void BM_cell_discovery_value(benchmark::State& state) {
  const base::Json value = base::Json::parse(CELL_DISCOVERY);
  for (auto _ : state) {
    auto r = account::cell_discovery_from_json(value);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

// One pass handles 2000 agents, so these two are shown in milliseconds; the single-record
// benchmarks below keep the default nanoseconds.
BENCHMARK(BM_roster_read_2000_agents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_roster_write_2000_agents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_a2a_stream_frame_text);
BENCHMARK(BM_a2a_stream_frame_value);
BENCHMARK(BM_cell_discovery_text);
BENCHMARK(BM_cell_discovery_value);
BENCHMARK_MAIN();
