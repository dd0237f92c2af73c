// Whole turns: the frames an agent streams, the exact "a2a://stream" payloads they produce and
// the TaskResult the send answers with.
#include "a2a/stream_frames.h"

#include <optional>
#include <string>
#include <vector>

#include "a2a/outcome.h"
#include "a2a/records.h"
#include "a2a/stream_events.h"
#include "base/json_write.h"

namespace {

using a2a::TaskResult;

// AGENT and ORIGIN feed both the StreamEventContext in the test and the expected payloads built by
// no_task and with_task, so the two sides cannot drift apart when a value changes.
const std::string AGENT = "agent-7";
const std::string ORIGIN = "m-1";

// One JSON-RPC response carrying `result`.
std::string F(const std::string& result) { return R"({"jsonrpc":"2.0","id":"rq","result":)" + result + "}"; }

// The text goes in without JSON escaping, so a quote, backslash or control character in it would
// break the frame. Cases that need such text have to write the escapes themselves.
std::string text_part(const std::string& text) { return R"({"kind":"text","text":")" + text + R"("})"; }
// `data` is raw JSON and not a string, which lets cases pass objects, an empty object or even an
// array as the part's data.
std::string data_part(const std::string& data) { return R"({"kind":"data","data":)" + data + "}"; }

// This helper puts contextId "ctx" in the frame, so cases built on it expect "ctx" in the result
// unless a context came first. Cases that expect a null context, or that need metadata inside the
// status message, spell their frame out by hand.
std::string status_update(const std::string& task, const std::string& state,
                          const std::string& message_text = "", const std::string& metadata = "") {
  std::string status = R"({"state":")" + state + R"(")";
  // With an empty text the message member is left out altogether, which is not the same as a
  // message without text: provider errors, for one, report a fallback text in the first case and
  // an empty text in the second.
  if (!message_text.empty()) {
    status += R"(,"message":{"kind":"message","role":"agent","messageId":"sm","parts":[)" +
              text_part(message_text) + "]}";
  }
  status += "}";
  std::string r =
      R"({"kind":"status-update","taskId":")" + task + R"(","contextId":"ctx","status":)" + status;
  // The metadata lands on the result beside "status", not inside the status message. The reason
  // code cases depend on that difference.
  if (!metadata.empty()) r += R"(,"metadata":)" + metadata;
  return F(r + "}");
}

// No contextId is written, so a turn fed only by this helper keeps a null context_id. `parts` is a
// comma-joined list without brackets, and `extra` has to bring its own leading comma because it
// follows the closing bracket directly.
std::string message(const std::string& task, const std::string& parts, const std::string& extra = "") {
  return F(R"({"kind":"message","taskId":")" + task + R"(","messageId":"am","role":"agent","parts":[)" +
           parts + "]" + extra + "}");
}

// An artifact update; `artifact_members` go inside "artifact", `extra` beside it.
std::string artifact(const std::string& task, const std::string& artifact_members, const std::string& parts,
                     const std::string& extra = "") {
  // A comma follows `artifact_members` unconditionally, so it must not be empty, while `parts` may
  // be. `extra` needs its own leading comma, as in message().
  return F(R"({"kind":"artifact-update","taskId":")" + task + R"(","artifact":{)" + artifact_members +
           R"(,"parts":[)" + parts + "]}" + extra + "}");
}

// The payload of one event, before and after the task id is known.
std::string no_task(const std::string& msg) {
  // Expected payloads are compared as whole strings, so the key order here is part of what the
  // test checks. Without a known task the taskId key is absent, not null or empty.
  return R"({"agentId":")" + AGENT + R"(","originMessageId":")" + ORIGIN + R"(","msg":)" + msg + "}";
}
// taskId sits between originMessageId and msg. `msg` is raw JSON and must already have the compact
// form and key order that the payload writer produces.
std::string with_task(const std::string& task, const std::string& msg) {
  return R"({"agentId":")" + AGENT + R"(","originMessageId":")" + ORIGIN + R"(","taskId":")" + task +
         R"(","msg":)" + msg + "}";
}

// Both constants spell the same 64 digits and must stay in step: file URIs carry the upper-case
// form while the expected ref_id carries the lower-case one, which shows that the digest is
// normalised.
const std::string HEX_UPPER = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string HEX_LOWER = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The base is a loopback address that serves only as text inside the frames. The expected files
// repeat each URI exactly as it was sent.
const std::string FILES_BASE = "http://127.0.0.1:9/v1/artifacts/";
// The same UUID in two spellings, so that the recovery case can tell from the result which frame
// supplied the value.
const std::string UUID_UPPER = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
const std::string UUID_LOWER = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// {"kind":"role_plan","pad":"xx…"} of exactly `bytes` bytes in compact form.
std::string role_plan_of(std::size_t bytes) {
  // The empty shell is 29 bytes long, so role_plan_of(32000) pads with 31971 letters. `bytes` must
  // be at least the size of the shell, since the unsigned subtraction would otherwise wrap to a
  // huge length.
  const std::string shell = R"({"kind":"role_plan","pad":""})";
  return R"({"kind":"role_plan","pad":")" + std::string(bytes - shell.size(), 'x') + R"("})";
}

// std::string(n, c) repeats a single char only, whereas letters such as "é" take two bytes in
// UTF-8. The card limits are tested with such letters to tell a count of characters from a count
// of bytes.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The frame names no task and no context, so its event shows whatever task the turn already has.
// 125 arrays make 127 levels, which is still read, and 126 make 128, which is dropped as if it
// were not JSON.
std::string nested_frame(std::size_t array_levels) {
  // The outer object and "result" are two levels; the arrays add the rest.
  return R"({"result":{"kind":"message","parts":[{"kind":"text","text":"deep"}],"x":)" +
         std::string(array_levels, '[') + std::string(array_levels, ']') + "}}";
}

// The cases use designated initialisers, which must follow the order of declaration, so moving a
// field here means reordering the cases too. Fields left out take their default, and an absent
// optional means that its step or check is skipped.
struct Case {
  std::string name;
  // Raw frames in the order they arrive. They need not be valid JSON, as several cases pass broken
  // text on purpose.
  std::vector<std::string> frames;
  // Complete payloads in the order of emission, including those that the snapshot adds after the
  // frames.
  std::vector<std::string> events;
  // The whole TaskResult as compact JSON with its keys in the writer's order, so a new or moved
  // key changes the expectation of each case.
  std::string result;
  std::string error = "";                 // of the frame that stops the reading
  std::optional<std::string> snapshot;    // a Task read back after the frames
  std::optional<std::string> context_id;  // the context the message was sent in
  std::optional<std::string> slot;        // the task-id slot at the end, when it matters
};

// Each entry is one independent turn that runs with its own context, slot and result, so the order
// of the entries has no effect on the outcomes.
std::vector<Case> cases() {
  std::vector<Case> all;

  // The text grows to "Hello", is replaced by "Hi" from offset 0, then " there" makes it 8 bytes
  // long. "!" and "?" follow, and the next replacement cuts at 8 to give "Hi thereA". A
  // replace_text event carries the whole answer so far, not just the new part. The append flag
  // works both beside the artifact and inside it, a non-boolean "no" counts as appending, and
  // neither an empty text nor the completed status emits anything.
  all.push_back({
      .name = "artifact text accumulates, replaces back to its start and restarts for a new key",
      .frames =
          {
              F(R"({"kind":"artifact-update","taskId":"t1","contextId":"c1","artifact":{"artifactId":"a","parts":[)" +
                text_part("Hel") + "]}}"),
              artifact("t1", R"("artifactId":"a")", text_part("lo"), R"(,"append":true)"),
              artifact("t1", R"("artifactId":"a")", text_part("Hi"), R"(,"append":false)"),
              artifact("t1", R"("artifactId":"b","name":"other")", text_part(" there")),
              // Not the current artifact any more: append false only starts it anew, at offset 8.
              artifact("t1", R"("artifactId":"a","append":false)", text_part("!")),
              message("t1", text_part("?")),
              // Cuts back to offset 8, taking the message chunk with it.
              artifact("t1", R"("artifactId":"a","append":false)", text_part("A")),
              // Keyed by name when there is no artifactId.
              artifact("t1", R"("name":"notes")", text_part("")),
              artifact("t1", R"("name":"notes")", text_part("N"), R"(,"append":"no")"),
              F(R"({"kind":"status-update","taskId":"t1","status":{"state":"completed"},"final":true})"),
          },
      .events =
          {
              with_task("t1", R"({"type":"chunk","text":"Hel"})"),
              with_task("t1", R"({"type":"chunk","text":"lo"})"),
              with_task("t1", R"({"type":"replace_text","text":"Hi"})"),
              with_task("t1", R"({"type":"chunk","text":" there"})"),
              with_task("t1", R"({"type":"chunk","text":"!"})"),
              with_task("t1", R"({"type":"chunk","text":"?"})"),
              with_task("t1", R"({"type":"replace_text","text":"Hi thereA"})"),
              with_task("t1", R"({"type":"chunk","text":"N"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"t1","context_id":"c1","state":"completed","text":"Hi thereAN","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .slot = "t1",
  });

  // With no frames this pins what new_turn_result starts from: state "working", an empty task_id
  // and a null context_id. Absent values are written as null and not left out.
  all.push_back({
      .name = "a fresh turn writes all eleven keys",
      .frames = {},
      .events = {},
      .result =
          R"({"recovery_context_id":null,"task_id":"","context_id":null,"state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // A front event needs a non-empty route and comes before the status line of the same frame. The
  // non-boolean ack_only "yes" is dropped while the route is kept. Engine and progress frames do
  // not show their message text as status, a non-string label becomes "", and trust_class appears
  // only if sent. The pairs with a null and with a missing member give one event per pair. An
  // unknown or non-string a2a_kind falls back to a plain status line.
  all.push_back({
      .name = "front, engine, progress, voice and status lines",
      .frames =
          {
              status_update("s1", "working", "Routing",
                            R"({"a2a_kind":"front","a2a_front":{"route":"desk","ack_only":false}})"),
              status_update(
                  "s1", "working", "",
                  R"({"a2a_kind":"front","a2a_front":{"route":"bye","ack_only":"yes","farewell":true}})"),
              status_update("s1", "working", "", R"({"a2a_kind":"front","a2a_front":{"route":""}})"),
              status_update("s1", "working", "", R"({"a2a_kind":"front","a2a_front":{"ack_only":true}})"),
              status_update(
                  "s1", "working", "Thinking",
                  R"({"a2a_kind":"engine","a2a_engine":{"framework":"fw","model":"m1","provider":"p","label":5,"trust_class":"tc"}})"),
              status_update("s1", "working", "", R"({"a2a_kind":"engine","a2a_engine":null})"),
              status_update("s1", "working", "", R"({"a2a_kind":"engine"})"),
              status_update("s1", "working", "Step two",
                            R"({"a2a_kind":"progress","a2a_progress":{"step":2,"of":5}})"),
              status_update("s1", "working", "", R"({"a2a_kind":"progress","a2a_progress":null})"),
              status_update("s1", "working", "Unseen", R"({"a2a_kind":"progress"})"),
              status_update("s1", "working", "Hello there", R"({"a2a_kind":"voice"})"),
              status_update("s1", "working", "Working on it", R"({"a2a_kind":"other"})"),
              status_update("s1", "working", "Numbered", R"({"a2a_kind":7})"),
              status_update("s1", "working", "Still working"),
              F(R"({"kind":"task","id":"s1","status":{"state":"input-required"}})"),
          },
      .events =
          {
              with_task("s1", R"({"type":"front","route":"desk","ack_only":false})"),
              with_task("s1", R"({"type":"status","text":"Routing"})"),
              with_task("s1", R"({"type":"front","route":"bye","farewell":true})"),
              with_task(
                  "s1",
                  R"({"type":"engine","framework":"fw","model":"m1","provider":"p","label":"","model_ref":"","runtime_role":"","placement_generation":"","software_revision":"","task":"","source":"","trust_class":"tc"})"),
              with_task(
                  "s1",
                  R"({"type":"engine","framework":"","model":"","provider":"","label":"","model_ref":"","runtime_role":"","placement_generation":"","software_revision":"","task":"","source":""})"),
              with_task("s1", R"({"type":"progress","info":{"of":5,"step":2}})"),
              with_task("s1", R"({"type":"progress","info":null})"),
              with_task("s1", R"({"type":"voice","text":"Hello there"})"),
              with_task("s1", R"({"type":"status","text":"Working on it"})"),
              with_task("s1", R"({"type":"status","text":"Numbered"})"),
              with_task("s1", R"({"type":"status","text":"Still working"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"s1","context_id":"ctx","state":"input-required","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // This is an open fragment without its braces. The cases below put "{" before it and close it
  // after the receipt value.
  const std::string receipt = R"("a2a_kind":"turn_receipt","a2a_turn_receipt":)";
  // A receipt counts only with the v1 schema and a numeric total_ms of at least 0, so -1, "5" and
  // the v2 schema emit nothing. The result keeps the last accepted receipt, here the one with 0. A
  // provider error without a message gets the standard sentence, one whose message holds only a
  // data part gets "", and one with text keeps it. The later completed status clears neither the
  // receipt nor the error. Info objects come out with sorted keys.
  all.push_back({
      .name = "turn receipts are validated and provider errors kept",
      .frames =
          {
              status_update(
                  "r1", "working", "",
                  "{" + receipt + R"({"schema":"vantor.turn-receipt.v1","total_ms":12.5,"turn_id":"tr"}})"),
              status_update("r1", "working", "",
                            "{" + receipt + R"({"schema":"vantor.turn-receipt.v1","total_ms":-1}})"),
              status_update("r1", "working", "",
                            "{" + receipt + R"({"schema":"vantor.turn-receipt.v1","total_ms":"5"}})"),
              status_update("r1", "working", "",
                            "{" + receipt + R"({"schema":"vantor.turn-receipt.v2","total_ms":3}})"),
              status_update("r1", "working", "", R"({"a2a_kind":"turn_receipt"})"),
              status_update("r1", "working", "Receipt text is not shown",
                            "{" + receipt + R"({"total_ms":0,"schema":"vantor.turn-receipt.v1"}})"),
              status_update(
                  "r1", "working", "",
                  R"({"a2a_kind":"provider_error","a2a_provider_error":{"http_status":429,"retryable":true}})"),
              F(R"({"kind":"status-update","taskId":"r1","status":{"state":"working","message":{"parts":[)" +
                data_part("{}") +
                R"(]}},"metadata":{"a2a_kind":"provider_error","a2a_provider_error":{"type":"quota"}}})"),
              status_update(
                  "r1", "working", "Quota hit",
                  R"({"a2a_kind":"provider_error","a2a_provider_error":{"type":"quota","action":"wait"}})"),
              status_update("r1", "completed"),
          },
      .events =
          {
              with_task(
                  "r1",
                  R"({"type":"turn_receipt","info":{"schema":"vantor.turn-receipt.v1","total_ms":12.5,"turn_id":"tr"}})"),
              with_task("r1",
                        R"({"type":"turn_receipt","info":{"schema":"vantor.turn-receipt.v1","total_ms":0}})"),
              with_task(
                  "r1",
                  R"({"type":"provider_error","info":{"http_status":429,"retryable":true},"text":"The model provider could not complete this turn."})"),
              with_task("r1", R"({"type":"provider_error","info":{"type":"quota"},"text":""})"),
              with_task(
                  "r1",
                  R"({"type":"provider_error","info":{"action":"wait","type":"quota"},"text":"Quota hit"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"r1","context_id":"ctx","state":"completed","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":{"action":"wait","type":"quota"},"receipt":{"schema":"vantor.turn-receipt.v1","total_ms":0}})",
  });

  // The first failure reads runtime_update from the message's metadata and sets
  // delivery_interrupted. The second one replaces the error text and resets reason_code to null,
  // but the flag stays true: once a turn was interrupted, a later failure does not undo it.
  all.push_back({
      .name = "failed with runtime_update interrupts the delivery; a later failure without a code clears "
              "only the code",
      .frames =
          {
              status_update("f1", "working", "Starting"),
              F(R"({"kind":"status-update","taskId":"f1","status":{"state":"failed","message":{"parts":[)" +
                text_part("Runtime restarting") + R"(],"metadata":{"reason_code":"runtime_update"}}}})"),
              status_update("f1", "failed", "Still failed"),
          },
      .events =
          {
              with_task("f1", R"({"type":"status","text":"Starting"})"),
              with_task("f1", R"({"type":"error","text":"Runtime restarting"})"),
              with_task("f1", R"({"type":"error","text":"Still failed"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"f1","context_id":"ctx","state":"failed","text":"","files":[],"error":"Still failed","delivery_interrupted":true,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // A streamed failure without a message leaves the error null and emits nothing. A failed
  // snapshot differs here, as it supplies "Task failed." and an error event.
  all.push_back({
      .name = "failed without a reason code or a message",
      .frames = {status_update("f2", "failed")},
      .events = {},
      .result =
          R"({"recovery_context_id":null,"task_id":"f2","context_id":"ctx","state":"failed","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // In the first frame the message's code 5 is present but unusable, and the lookup does not go on
  // to agent_restart in the result. Since the flag stays set once raised, the final false shows
  // that this frame did not raise it. The second frame keeps "Agent_restart" exactly as sent, yet
  // the capital letter stops it from counting as an interruption.
  all.push_back({
      .name = "a non-string code in the status message hides the result's; a code's case matters",
      .frames =
          {
              F(R"({"kind":"status-update","taskId":"f3","status":{"state":"failed","message":{"parts":[],"metadata":{"reason_code":5}}},"metadata":{"reason_code":"agent_restart"}})"),
              F(R"({"kind":"status-update","taskId":"f3","status":{"state":"failed"},"metadata":{"reason_code":"Agent_restart"}})"),
          },
      .events = {},
      .result =
          R"({"recovery_context_id":null,"task_id":"f3","context_id":null,"state":"failed","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":"Agent_restart","provider_error":null,"receipt":null})",
  });

  // The status message has no metadata of its own, so the code is taken from the result's
  // metadata. Compare the case above, where an unusable code in the message blocks that fallback.
  all.push_back({
      .name = "failed with agent_restart in the result metadata interrupts the delivery",
      .frames = {status_update("f4", "failed", "Agent restarted", R"({"reason_code":"agent_restart"})")},
      .events = {with_task("f4", R"({"type":"error","text":"Agent restarted"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"f4","context_id":"ctx","state":"failed","text":"","files":[],"error":"Agent restarted","delivery_interrupted":true,"reason_code":"agent_restart","provider_error":null,"receipt":null})",
  });

  // The same code that interrupts a failed turn does not interrupt a rejected one, so state and
  // code have to be judged together. The message text still becomes the error and an error event.
  all.push_back({
      .name = "rejected keeps runtime_update as a code only",
      .frames = {status_update("j1", "rejected", "Declined", R"({"reason_code":"runtime_update"})")},
      .events = {with_task("j1", R"({"type":"error","text":"Declined"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"j1","context_id":"ctx","state":"rejected","text":"","files":[],"error":"Declined","delivery_interrupted":false,"reason_code":"runtime_update","provider_error":null,"receipt":null})",
  });

  // connection_interrupted does interrupt a rejected turn, unlike runtime_update. The message has
  // no parts, so the error stays null and no event goes out although the flag is set. The frame is
  // a whole task, which names itself by "id" and not "taskId".
  all.push_back({
      .name = "rejected with connection_interrupted interrupts the delivery",
      .frames = {F(
          R"({"kind":"task","id":"j2","status":{"state":"rejected","message":{"parts":[],"metadata":{"reason_code":"connection_interrupted"}}}})")},
      .events = {},
      .result =
          R"({"recovery_context_id":null,"task_id":"j2","context_id":null,"state":"rejected","text":"","files":[],"error":null,"delivery_interrupted":true,"reason_code":"connection_interrupted","provider_error":null,"receipt":null})",
  });

  // The info object has a fixed set of keys in a fixed order, so the numeric reason 5 becomes null
  // and is not dropped. The second frame's disposition is ignored because the turn has emitted one
  // already, but the frame's text is still handled.
  all.push_back({
      .name = "the first disposition of the turn is emitted, later ones are not",
      .frames =
          {
              status_update(
                  "d1", "working", "",
                  R"({"fleet_disposition":{"decision":"interrupt","client_msg_id":"cm-1","interrupted_task_id":"t-old","resume_hint":"continue","reason":5}})"),
              message("d1", text_part("ok"), R"(,"metadata":{"fleet_disposition":{"decision":"queue"}})"),
          },
      .events =
          {
              with_task(
                  "d1",
                  R"({"type":"disposition","info":{"client_msg_id":"cm-1","decision":"interrupt","reason":null,"interrupted_task_id":"t-old","resume_hint":"continue"}})"),
              with_task("d1", R"({"type":"chunk","text":"ok"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"d1","context_id":"ctx","state":"working","text":"ok","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // The string "interrupt" is no object and does not use up the turn's one disposition, so the
  // second frame can still emit. There the numeric decision becomes "" while the other missing
  // fields become null. The queue disposition of the third frame then comes too late.
  all.push_back({
      .name = "a disposition rides any result, also one without a kind; a non-object is none",
      .frames =
          {
              F(R"({"taskId":"d2","metadata":{"fleet_disposition":"interrupt"}})"),
              F(R"({"taskId":"d2","metadata":{"fleet_disposition":{"decision":7,"reason":"busy"}}})"),
              message("d2", text_part("Hi"), R"(,"metadata":{"fleet_disposition":{"decision":"queue"}})"),
          },
      .events =
          {
              with_task(
                  "d2",
                  R"({"type":"disposition","info":{"client_msg_id":null,"decision":"","reason":"busy","interrupted_task_id":null,"resume_hint":null}})"),
              with_task("d2", R"({"type":"chunk","text":"Hi"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"d2","context_id":null,"state":"working","text":"Hi","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // This is the longest owner name that is accepted. The case appends one more "o" to build the
  // 129-character name that is refused.
  const std::string owner128(128, 'o');
  // A slug has 1 to 48 characters; capitals and spaces are refused. "type" marks an app card only
  // if there is no "kind", even a numeric one. Shared cards need an owner of at most 128
  // characters, and blank, ".." and "a/b" fail. Values are trimmed, a blank agent becomes null,
  // and 130 letters are cut to 120 for the title and 128 for the agent, counted in characters, not
  // bytes. A plain card ignores owner_agent. The text chunk comes after the cards, although one
  // card follows it in the message.
  all.push_back({
      .name = "app cards: markers, slug and owner limits, trimmed and cut texts",
      .frames = {message(
          "k1",
          data_part(R"({"kind":"app_card","slug":"notes","title":"  Notes  "})") + "," +
              data_part(R"({"type":"app_card","slug":"a-1","agent":"   ","title":5})") + "," +
              data_part(R"({"kind":"app","type":"app_card","slug":"x"})") + "," +
              data_part(R"({"kind":5,"type":"app_card","slug":"x"})") + "," +
              data_part(R"({"kind":"app_card","slug":"Notes"})") + "," +
              data_part(R"({"kind":"app_card","slug":"no tes"})") + "," +
              data_part(R"({"kind":"app_card","slug":")" + std::string(49, 'a') + R"("})") + "," +
              data_part(R"({"kind":"app_card","slug":""})") + "," +
              data_part(R"({"kind":"app_card","title":"No slug"})") + "," +
              data_part(R"({"kind":"app_card","slug":")" + std::string(48, 'a') + R"(","agent":" bot "})") +
              "," + data_part(R"({"kind":"shared_app_card","slug":"s","owner_agent":"  owner.bot_1  "})") +
              "," + data_part(R"({"kind":"shared_app_card","slug":"s"})") + "," +
              data_part(R"({"kind":"shared_app_card","slug":"s","owner_agent":".."})") + "," +
              data_part(R"({"kind":"shared_app_card","slug":"s","owner_agent":"   "})") + "," +
              data_part(R"({"kind":"shared_app_card","slug":"s","owner_agent":"a/b"})") + "," +
              data_part(R"({"kind":"shared_app_card","slug":"s","owner_agent":")" + owner128 + R"(o"})") +
              "," +
              data_part(R"({"kind":"shared_app_card","slug":"s","owner_agent":")" + owner128 + R"("})") +
              "," +
              data_part(R"({"kind":"app_card","slug":"long","title":")" + repeat("é", 130) +
                        R"(","agent":")" + repeat("ü", 130) + R"("})") +
              "," + data_part(R"({"kind":"app_card","slug":"plain","owner_agent":"x"})") + "," +
              data_part(R"(["app_card"])") + "," + text_part("Pick one") + "," +
              data_part(R"({"kind":"app_card","slug":"after"})"))},
      .events =
          {
              with_task("k1", R"({"type":"app_card","card":{"slug":"notes","title":"Notes","agent":null}})"),
              with_task("k1", R"({"type":"app_card","card":{"slug":"a-1","title":"","agent":null}})"),
              with_task("k1", R"({"type":"app_card","card":{"slug":")" + std::string(48, 'a') +
                                  R"(","title":"","agent":"bot"}})"),
              with_task(
                  "k1",
                  R"({"type":"app_card","card":{"slug":"s","title":"","agent":null,"owner_agent":"owner.bot_1"}})"),
              with_task("k1",
                        R"({"type":"app_card","card":{"slug":"s","title":"","agent":null,"owner_agent":")" +
                            owner128 + R"("}})"),
              with_task("k1", R"({"type":"app_card","card":{"slug":"long","title":")" + repeat("é", 120) +
                                  R"(","agent":")" + repeat("ü", 128) + R"("}})"),
              with_task("k1", R"({"type":"app_card","card":{"slug":"plain","title":"","agent":null}})"),
              with_task("k1", R"({"type":"app_card","card":{"slug":"after","title":"","agent":null}})"),
              with_task("k1", R"({"type":"chunk","text":"Pick one"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"k1","context_id":null,"state":"working","text":"Pick one","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // Events are grouped by kind, not in part order: app cards, panels, capability help, model
  // actions, role plans. Proposal ids need "mpr_" and exactly 24 lower-case hex digits. A panel
  // needs "kind" and an action, which may be empty, and a window_id of 12.0, "12" or 2^63 becomes
  // 0 while -5 stays. Capability ids have 1 to 100 characters. The "both" part is an app card by
  // kind and a role plan by type, so it emits twice. A role plan of 32000 bytes passes and one of
  // 32001 is dropped.
  all.push_back({
      .name = "panel, capability help, model action and role plan cards, kind by kind",
      .frames = {artifact(
          "k2", R"("artifactId":"cards")",
          data_part(R"({"kind":"model_action","proposal_id":"mpr_0123456789abcdef01234567","agent":"m"})") +
              "," + data_part(R"({"kind":"model_action","proposal_id":"mpr_0123456789ABCDEF01234567"})") +
              "," + data_part(R"({"kind":"model_action","proposal_id":"mpr_0123456789abcdef0123456"})") +
              "," + data_part(R"({"kind":"model_action","proposal_id":"mpr_0123456789abcdef012345678"})") +
              "," + data_part(R"({"kind":"panel_card","action":"","window_id":-5})") + "," +
              data_part(
                  R"({"kind":"panel_card","action":"open","agent":"p","window_id":12.0,"window_title":"Editor","slug":"s","path":"/x","note":"n"})") +
              "," + data_part(R"({"kind":"panel_card","action":"a","window_id":"12"})") + "," +
              data_part(R"({"kind":"panel_card","action":"b","window_id":9223372036854775808})") + "," +
              data_part(R"({"kind":"panel_card","window_id":1})") + "," +
              data_part(R"({"type":"panel_card","action":"x"})") + "," +
              data_part(R"({"kind":"app_card","slug":"one"})") + "," +
              data_part(R"({"kind":"capability_help","capability_id":")" + std::string(100, 'c') +
                        R"(","agent":"h","origin_context_id":"ctx-1"})") +
              "," +
              data_part(R"({"kind":"capability_help","capability_id":")" + std::string(101, 'c') + R"("})") +
              "," + data_part(R"({"kind":"capability_help","capability_id":""})") + "," +
              data_part(R"({"kind":"capability_help","capability_id":7})") + "," +
              data_part(R"({"kind":"role_plan","roles":["a"]})") + "," +
              data_part(R"({"type":"role_plan","b":1,"a":2})") + "," +
              data_part(R"({"kind":"app_card","type":"role_plan","slug":"both"})") + "," +
              data_part(role_plan_of(32000)) + "," + data_part(role_plan_of(32001)))},
      .events =
          {
              with_task("k2", R"({"type":"app_card","card":{"slug":"one","title":"","agent":null}})"),
              with_task("k2", R"({"type":"app_card","card":{"slug":"both","title":"","agent":null}})"),
              with_task(
                  "k2",
                  R"({"type":"panel_card","card":{"action":"","agent":null,"window_id":-5,"window_title":"","slug":"","path":"","note":""}})"),
              with_task(
                  "k2",
                  R"({"type":"panel_card","card":{"action":"open","agent":"p","window_id":0,"window_title":"Editor","slug":"s","path":"/x","note":"n"}})"),
              with_task(
                  "k2",
                  R"({"type":"panel_card","card":{"action":"a","agent":null,"window_id":0,"window_title":"","slug":"","path":"","note":""}})"),
              with_task(
                  "k2",
                  R"({"type":"panel_card","card":{"action":"b","agent":null,"window_id":0,"window_title":"","slug":"","path":"","note":""}})"),
              with_task("k2", R"({"type":"capability_help","card":{"capability_id":")" +
                                  std::string(100, 'c') +
                                  R"(","agent":"h","origin_context_id":"ctx-1","origin_message_id":null}})"),
              with_task(
                  "k2",
                  R"({"type":"model_action","card":{"proposal_id":"mpr_0123456789abcdef01234567","agent":"m"}})"),
              with_task("k2", R"({"type":"role_plan","plan":{"kind":"role_plan","roles":["a"]}})"),
              with_task("k2", R"({"type":"role_plan","plan":{"a":2,"b":1,"type":"role_plan"}})"),
              with_task(
                  "k2",
                  R"({"type":"role_plan","plan":{"kind":"app_card","slug":"both","type":"role_plan"}})"),
              with_task("k2", R"({"type":"role_plan","plan":)" + role_plan_of(32000) + "}"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"k2","context_id":null,"state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // The fragment ends right after the "metadata" key, so each use has to append the metadata value
  // at once.
  const std::string recall = R"("name":"recall","metadata":)";
  // In the first frame both references read, so they go out together: a missing passage_id is left
  // out while a null ts is kept as null. In the second, one entry has no episode_id and the good
  // entry beside it is dropped too, so a partial list is never shown. An empty list, an object
  // instead of a list and missing metadata emit nothing. Text inside a recall artifact does not
  // join the answer.
  all.push_back({
      .name = "recall references: emitted only when every one reads",
      .frames =
          {
              artifact(
                  "rc1",
                  recall +
                      R"({"refs":[{"episode_id":"e1","passage_id":"p1","title":"Trip","ts":1700000000.5},{"episode_id":"e2","title":"Notes","ts":null}]})",
                  text_part("not answer text")),
              artifact("rc1",
                       recall + R"({"refs":[{"episode_id":"e3","title":"ok"},{"title":"no episode"}]})", ""),
              artifact("rc1", recall + R"({"refs":[]})", ""),
              artifact("rc1", recall + R"({"refs":{"episode_id":"e1","title":"x"}})", ""),
              artifact("rc1", R"("name":"recall")", ""),
          },
      .events =
          {
              with_task(
                  "rc1",
                  R"({"type":"recall","refs":[{"episode_id":"e1","passage_id":"p1","title":"Trip","ts":1700000000.5},{"episode_id":"e2","title":"Notes","ts":null}]})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"rc1","context_id":null,"state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // Both URIs escape the colon after "sha256", one as %3A and the other as %3a. They are different
  // strings for the same digest, which lets the case show that duplicates are found by reference
  // and not by URI text.
  const std::string sha_upper = FILES_BASE + "sha256%3A" + HEX_UPPER;
  const std::string sha_lower_escape = FILES_BASE + "sha256%3a" + HEX_UPPER;
  // The expected ref_id is lower-case and unescaped whichever way the URI spells the digest.
  const std::string file_ref = R"("ref_id":"sha256:)" + HEX_LOWER + R"(")";
  // The first artifact lists seven files and reports four. copy.pdf has report.pdf's digest,
  // "again" repeats a plain URI and "inline" has no URI, so these drop out. An unnamed file is
  // called "file". A digest of 63 digits, or one followed by a query, gives no ref_id but the file
  // stays, while a trailing "/download" is accepted. The second artifact repeats the digest and is
  // reported again, so the result ends with five files. The last artifact has no file and emits
  // nothing.
  all.push_back({
      .name = "files: content references found and de-duplicated within an artifact, not across the turn",
      .frames =
          {
              artifact(
                  "fl1", R"("name":"files")",
                  R"({"kind":"file","file":{"name":"report.pdf","mimeType":"application/pdf","uri":")" +
                      sha_upper + R"("}},)" + R"({"kind":"file","file":{"name":"copy.pdf","uri":")" +
                      sha_lower_escape + R"("}},)" +
                      R"({"kind":"file","file":{"uri":"http://127.0.0.1:9/plain.txt"}},)" +
                      R"({"kind":"file","file":{"name":"inline","bytes":"aGk="}},)" +
                      R"({"kind":"file","file":{"name":"short","uri":")" + FILES_BASE + "sha256:" +
                      HEX_LOWER.substr(1) + R"("}},)" + R"({"kind":"file","file":{"name":"q","uri":")" +
                      FILES_BASE + "sha256:" + HEX_LOWER + R"(?v=1"}},)" +
                      R"({"kind":"file","file":{"name":"again","uri":"http://127.0.0.1:9/plain.txt"}},)" +
                      text_part("not answer text")),
              artifact(
                  "fl1", R"("name":"files")",
                  R"({"kind":"file","file":{"name":"r2.pdf","uri":"http://127.0.0.1:9/mirror/artifacts/sha256:)" +
                      HEX_LOWER + R"(/download"}})"),
              artifact("fl1", R"("name":"files")", text_part("no files here")),
          },
      .events =
          {
              with_task("fl1",
                        R"({"type":"files","files":[{"name":"report.pdf","uri":")" + sha_upper +
                            R"(","mime_type":"application/pdf",)" + file_ref +
                            R"(},{"name":"file","uri":"http://127.0.0.1:9/plain.txt","mime_type":null},)" +
                            R"({"name":"short","uri":")" + FILES_BASE + "sha256:" + HEX_LOWER.substr(1) +
                            R"(","mime_type":null},{"name":"q","uri":")" + FILES_BASE +
                            "sha256:" + HEX_LOWER + R"(?v=1","mime_type":null}]})"),
              with_task(
                  "fl1",
                  R"({"type":"files","files":[{"name":"r2.pdf","uri":"http://127.0.0.1:9/mirror/artifacts/sha256:)" +
                      HEX_LOWER + R"(/download","mime_type":null,)" + file_ref + "}]}"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"fl1","context_id":null,"state":"working","text":"","files":[{"name":"report.pdf","uri":")" +
          sha_upper + R"(","mime_type":"application/pdf",)" + file_ref +
          R"(},{"name":"file","uri":"http://127.0.0.1:9/plain.txt","mime_type":null},{"name":"short","uri":")" +
          FILES_BASE + "sha256:" + HEX_LOWER.substr(1) + R"(","mime_type":null},{"name":"q","uri":")" +
          FILES_BASE + "sha256:" + HEX_LOWER +
          R"(?v=1","mime_type":null},{"name":"r2.pdf","uri":"http://127.0.0.1:9/mirror/artifacts/sha256:)" +
          HEX_LOWER + R"(/download","mime_type":null,)" + file_ref +
          R"(}],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // Unlike recall, a consultation is emitted even if its metadata is missing or malformed. An
  // unusable kind becomes "" and the other fields become null. seq must be an integer that fits 64
  // signed bits, so 2.5 and 2^63 become null while -1 is kept. Text parts are joined without a
  // separator: "Can you " and "check?" give "Can you check?".
  all.push_back({
      .name = "peer consultations are shown, never added to the answer",
      .frames =
          {
              artifact(
                  "cs1",
                  R"("name":"peer-consult","metadata":{"kind":"consult.request","conversation_id":"cv1","from_agent":"alpha","to_agent":"beta","seq":3})",
                  text_part("Can you ") + "," + text_part("check?")),
              artifact("cs1", R"("name":"peer-consult")", ""),
              artifact("cs1", R"("name":"peer-consult","metadata":{"kind":5,"seq":2.5,"from_agent":7})",
                       text_part("x")),
              artifact(
                  "cs1",
                  R"("name":"peer-consult","metadata":{"kind":"consult.delta","seq":9223372036854775808})",
                  ""),
              artifact("cs1", R"("name":"peer-consult","metadata":{"kind":"consult.response","seq":-1})", ""),
          },
      .events =
          {
              with_task(
                  "cs1",
                  R"({"type":"consult","info":{"kind":"consult.request","conversation_id":"cv1","from_agent":"alpha","to_agent":"beta","seq":3,"text":"Can you check?"}})"),
              with_task(
                  "cs1",
                  R"({"type":"consult","info":{"kind":"","conversation_id":null,"from_agent":null,"to_agent":null,"seq":null,"text":""}})"),
              with_task(
                  "cs1",
                  R"({"type":"consult","info":{"kind":"","conversation_id":null,"from_agent":null,"to_agent":null,"seq":null,"text":"x"}})"),
              with_task(
                  "cs1",
                  R"({"type":"consult","info":{"kind":"consult.delta","conversation_id":null,"from_agent":null,"to_agent":null,"seq":null,"text":""}})"),
              with_task(
                  "cs1",
                  R"({"type":"consult","info":{"kind":"consult.response","conversation_id":null,"from_agent":null,"to_agent":null,"seq":-1,"text":""}})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"cs1","context_id":null,"state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // The numeric taskId is not usable, so the result takes "t-str" from "id", but the event of that
  // same frame still goes out without a taskId. The second frame is not valid JSON and is there
  // only to be handled: after it the slot holds "t-str". The empty contextId is kept as "" and
  // does not turn into null.
  all.push_back({
      .name = "a numeric taskId beside a string id: the id names the task, the slot fills on the next frame",
      .frames =
          {
              F(R"({"kind":"status-update","taskId":7,"id":"t-str","contextId":"","status":{"state":"working","message":{"parts":[)" +
                text_part("Starting") + "]}}}"),
              "}{",
          },
      .events = {no_task(R"({"type":"status","text":"Starting"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"t-str","context_id":"","state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .slot = "t-str",
  });

  // The first frame has no message and so no event, but it fixes the task. The second frame names
  // "t-other", yet its event and the result stay with "t-str". The context was given when the
  // message was sent, so "c-other" does not replace "c-sent".
  all.push_back({
      .name = "the first task and context ids stay",
      .frames =
          {
              F(R"({"kind":"status-update","taskId":7,"id":"t-str","status":{"state":"working"}})"),
              F(R"({"kind":"status-update","taskId":"t-other","contextId":"c-other","status":{"state":"working","message":{"parts":[)" +
                text_part("Next") + "]}}}"),
          },
      .events = {with_task("t-str", R"({"type":"status","text":"Next"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"t-str","context_id":"c-sent","state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .context_id = "c-sent",
      .slot = "t-str",
  });

  // `head` is an object left open on purpose, with its brace and at least one member, because the
  // status and metadata are appended after a comma.
  const auto recovering = [](const std::string& head, const std::string& context_id) {
    return F(
        head +
        R"(,"status":{"state":"failed"},"metadata":{"a2a_context_recovery":{"reason":"retained_source_unavailable","context_id":")" +
        context_id + R"("}}})");
  };
  // The result holds the fourth frame's value, which overwrites whatever came before it, and keeps
  // the "urn:uuid:" prefix as sent. The two frames after it change nothing: one has text that is
  // no UUID, the other a reason other than retained_source_unavailable. An unusable recovery entry
  // therefore does not clear an earlier good one. The failures carry no message, so no events are
  // expected.
  all.push_back({
      .name = "a recovery context from a final failed result, the last one winning",
      .frames =
          {
              recovering(R"({"kind":"status-update","taskId":"rv1","final":false)", UUID_UPPER),
              recovering(R"({"taskId":"rv1","final":true)", UUID_UPPER),
              recovering(R"({"kind":"status-update","taskId":"rv1","final":true)", UUID_UPPER),
              recovering(R"({"kind":"task","id":"rv1")", "urn:uuid:" + UUID_LOWER),
              recovering(R"({"kind":"task","id":"rv1")", "not-a-uuid"),
              F(R"({"kind":"task","id":"rv1","status":{"state":"failed"},"metadata":{"a2a_context_recovery":{"reason":"other","context_id":")" +
                UUID_LOWER + R"("}}})"),
          },
      .events = {},
      .result =
          R"({"recovery_context_id":"urn:uuid:)" + UUID_LOWER +
          R"(","task_id":"rv1","context_id":null,"state":"failed","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // Bad frames are skipped without an error and the reading goes on. The frame of unknown kind
  // adds no text, but its ids are still taken: "c-i" in the result can come only from there. The
  // nested frame with 125 arrays is read and the one with 126 is not. It names no task, so its
  // event uses the "i1" already known. White space around a frame is allowed, whereas other
  // trailing text spoils it.
  all.push_back({
      .name = "frames that are no JSON value, carry no result or no known kind change nothing",
      .frames =
          {
              "not json",
              message("i1", text_part("x")) + " trailing",
              R"({"jsonrpc":"2.0","id":1})",
              R"([1,2])",
              R"({"result":"text"})",
              F(R"({"kind":"unknown","taskId":"i1","contextId":"c-i","parts":[)" + text_part("x") + "]}"),
              nested_frame(126),
              nested_frame(125),
              "  " + message("i1", text_part("!")) + "\n",
          },
      .events =
          {
              with_task("i1", R"({"type":"chunk","text":"deep"})"),
              with_task("i1", R"({"type":"chunk","text":"!"})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"i1","context_id":"c-i","state":"working","text":"deep!","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
  });

  // The presence of the "error" key decides, not its value, so null stops the turn even with a
  // result beside it. The third frame is never handled and "b" does not appear. The message goes
  // to the caller of the frame handler, while the error in the TaskResult stays null.
  all.push_back({
      .name = "a JSON-RPC error of null stops the reading",
      .frames = {status_update("e1", "working", "a"), R"({"jsonrpc":"2.0","id":1,"error":null,"result":{}})",
                 status_update("e1", "working", "b")},
      .events = {with_task("e1", R"({"type":"status","text":"a"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"e1","context_id":"ctx","state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .error = "agent error: null",
  });

  // The error is checked before the result, so the failed task beside it sets neither task_id nor
  // state. The keys are sorted at both levels, "code" before "data" before "message" and "a"
  // before "z", which keeps the message the same whatever order the agent used.
  all.push_back({
      .name = "a JSON-RPC error object is reported in byte order and leaves the turn alone",
      .frames =
          {R"({"jsonrpc":"2.0","id":1,"error":{"message":"boom","code":-32000,"data":{"z":1,"a":[true]}},"result":{"kind":"task","id":"e2","status":{"state":"failed"}}})"},
      .events = {},
      .result =
          R"({"recovery_context_id":null,"task_id":"","context_id":null,"state":"working","text":"","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .error = R"(agent error: {"code":-32000,"data":{"a":[true],"z":1},"message":"boom"})",
  });

  // The artifact named "response" holds both the final text and a file. It stands between two
  // others in the snapshot, so its text cannot be picked merely by position.
  const std::string response_with_file = R"({"name":"response","parts":[)" + text_part("Final") +
                                         R"(,{"kind":"file","file":{"name":"r.pdf","uri":")" + sha_upper +
                                         R"("}}]})";
  // The text comes from the "response" artifact alone, so "B" is not in it, but files are gathered
  // from the other artifacts too. "dup" has r.pdf's digest and is dropped although it sits in
  // another artifact, unlike in the stream. The new files go out as one event, whereas the
  // replaced text emits none. The ids in the snapshot lose to "sn1" and "c-sent", as does the
  // "c-frame" of the stream.
  all.push_back({
      .name = "a completed snapshot replaces the streamed text and files, not the ids",
      .frames =
          {
              F(R"({"kind":"artifact-update","taskId":"sn1","contextId":"c-frame","artifact":{"artifactId":"a","parts":[)" +
                text_part("partial") + "]}}"),
              F(R"({"kind":"artifact-update","taskId":"sn1","artifact":{"name":"files","parts":[{"kind":"file","file":{"name":"old","uri":"http://127.0.0.1:9/old"}}]}})"),
          },
      .events =
          {
              with_task("sn1", R"({"type":"chunk","text":"partial"})"),
              with_task(
                  "sn1",
                  R"({"type":"files","files":[{"name":"old","uri":"http://127.0.0.1:9/old","mime_type":null}]})"),
              with_task(
                  "sn1",
                  R"({"type":"files","files":[{"name":"r.pdf","uri":")" + sha_upper +
                      R"(","mime_type":null,)" + file_ref +
                      R"(},{"name":"plain","uri":"http://127.0.0.1:9/plain","mime_type":"text/plain"}]})"),
          },
      .result =
          R"({"recovery_context_id":null,"task_id":"sn1","context_id":"c-sent","state":"completed","text":"Final","files":[{"name":"r.pdf","uri":")" +
          sha_upper + R"(","mime_type":null,)" + file_ref +
          R"(},{"name":"plain","uri":"http://127.0.0.1:9/plain","mime_type":"text/plain"}],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .snapshot =
          R"({"id":"other","contextId":"c-task","status":{"state":"completed"},"artifacts":[{"artifactId":"x","parts":[)" +
          text_part("B") + "]}," + response_with_file +
          R"(,{"artifactId":"y","parts":[{"kind":"file","file":{"name":"dup","uri":"http://127.0.0.1:9/mirror/artifacts/sha256:)" +
          HEX_LOWER +
          R"("}},{"kind":"file","file":{"name":"plain","mimeType":"text/plain","uri":"http://127.0.0.1:9/plain"}}]}]})",
      .context_id = "c-sent",
  });

  // An empty snapshot does not wipe what was streamed. The stream gave no context, so "c-task" is
  // taken from the snapshot: ids are filled if missing and otherwise left alone.
  all.push_back({
      .name = "a completed snapshot without text or files keeps the stream's and emits nothing",
      .frames = {message("sn2", text_part("streamed"))},
      .events = {with_task("sn2", R"({"type":"chunk","text":"streamed"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"sn2","context_id":"c-task","state":"completed","text":"streamed","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .snapshot = R"({"id":"sn2","contextId":"c-task","status":{"state":"completed"},"artifacts":[]})",
  });

  // The working frame sets the task id that the later error event carries. With no message in the
  // snapshot, the code comes from the task's own metadata, and runtime_update on a failed task
  // interrupts the delivery here just as it does in the stream.
  all.push_back({
      .name = "a failed snapshot without a message: its own reason code, the fallback error",
      .frames = {F(R"({"kind":"status-update","taskId":"sn3","status":{"state":"working"}})")},
      .events = {with_task("sn3", R"({"type":"error","text":"Task failed."})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"sn3","context_id":null,"state":"failed","text":"","files":[],"error":"Task failed.","delivery_interrupted":true,"reason_code":"runtime_update","provider_error":null,"receipt":null})",
      .snapshot = R"({"id":"sn3","status":{"state":"failed"},"metadata":{"reason_code":"runtime_update"}})",
  });

  // The two codes are chosen so that the outcome shows which one was used: connection_interrupted
  // would interrupt a rejected turn, runtime_update does not. The message text also becomes the
  // answer text, as nothing was streamed and there are no artifacts.
  all.push_back({
      .name = "a rejected snapshot: the message's reason code first, its text as the error",
      .frames = {F(R"({"kind":"status-update","taskId":"sn4","status":{"state":"working"}})")},
      .events = {with_task("sn4", R"({"type":"error","text":"Not allowed"})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"sn4","context_id":null,"state":"rejected","text":"Not allowed","files":[],"error":"Not allowed","delivery_interrupted":false,"reason_code":"runtime_update","provider_error":null,"receipt":null})",
      .snapshot =
          R"({"id":"sn4","status":{"state":"rejected","message":{"parts":[)" + text_part("Not allowed") +
          R"(],"metadata":{"reason_code":"runtime_update"}}},"metadata":{"reason_code":"connection_interrupted"}})",
  });

  // As in the stream, a code of 5 in the message hides agent_restart in the task's metadata, so
  // reason_code is null. A message without a text part is treated like a missing one for the
  // error, giving "Task rejected." as the fallback.
  all.push_back({
      .name = "a rejected snapshot whose message has no text and a non-string code",
      .frames = {F(R"({"kind":"status-update","taskId":"sn5","status":{"state":"working"}})")},
      .events = {with_task("sn5", R"({"type":"error","text":"Task rejected."})")},
      .result =
          R"({"recovery_context_id":null,"task_id":"sn5","context_id":null,"state":"rejected","text":"","files":[],"error":"Task rejected.","delivery_interrupted":false,"reason_code":null,"provider_error":null,"receipt":null})",
      .snapshot = R"({"id":"sn5","status":{"state":"rejected","message":{"parts":[)" + data_part("{}") +
                  R"(],"metadata":{"reason_code":5}}},"metadata":{"reason_code":"agent_restart"}})",
  });

  return all;
}

// One test runs the whole table. Failed EXPECT checks let the following cases run, while the
// ASSERT on the snapshot ends the test at that case.
TEST(StreamFrames, Turns) {
  for (const Case& c : cases()) {
    // Names the case in each failure message, since the checks below are the same lines for the
    // whole table.
    SCOPED_TRACE(c.name);
    // A new context per case starts with an empty task-id slot, so no id leaks from one turn into
    // the next.
    a2a::StreamEventContext context{
        .turn = {}, .app = nullptr, .agent_id = AGENT, .origin_message_id = ORIGIN};
    std::vector<std::string> emitted;
    // The payload is built the moment an event is emitted, not at the end, because it reads the
    // task id from the slot. Rendering later would put a taskId on events that went out before the
    // id was known, and the no_task expectation would fail.
    const a2a::StreamEventSink sink = [&](a2a::StreamEvent event) {
      emitted.push_back(
          base::compact_json(a2a::stream_event_payload_json(a2a::stream_event_payload(context, event))));
    };
    // Without a context_id in the case the turn starts with none, and the first one that a frame
    // or snapshot brings is taken.
    TaskResult turn = a2a::new_turn_result(c.context_id);

    std::string error;
    for (const std::string& frame : c.frames) {
      // The slot passed here is the one that `context` holds, so an id stored while a frame is
      // handled shows up in the payloads the sink builds.
      auto handled = a2a::handle_stream_frame(frame, turn, *context.turn.task_id, sink);
      if (!handled) {
        // The message is kept and not asserted here, so that an expected error and an unexpected
        // one go through the same comparison below.
        error = handled.error().message;
        break;
      }
    }
    // Runs for cases without an expected error as well: their `error` is empty, so a frame that
    // fails unexpectedly is caught here.
    EXPECT_EQ(error, c.error);
    // The snapshot is applied after the frames and before the comparisons, so its events and
    // changes count as part of the same turn.
    if (c.snapshot) {
      auto task = a2a::from_json_text<a2a::Task>(*c.snapshot);
      // A snapshot that does not parse is a mistake in the table. The assertion stops before the
      // dereference below, which needs a value.
      ASSERT_TRUE(task) << task.error().message;
      // The slot is not passed here, so events from the snapshot carry the task id that the frames
      // left in it.
      a2a::apply_task_snapshot(*task, turn, sink);
    }

    // Comparing the whole vectors checks number, order and content, so an extra event fails as
    // surely as a missing one.
    EXPECT_EQ(emitted, c.events);
    EXPECT_EQ(base::compact_json(a2a::task_result_json(turn)), c.result);
    // Only cases that set `slot` check it, since for the others the payloads already show the id
    // where it matters.
    if (c.slot) {
      EXPECT_EQ(context.turn.task_id->get(), c.slot);
    }
  }
}

}  // namespace
