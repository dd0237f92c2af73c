// The device commands through the dispatcher: with this platform's layer, and with a scripted
// layer that records every call and answers from a script.
#include "device/bridge.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "device/plugin.h"
#include "ipc/harness.h"

namespace {

using device::DeviceJson;
using nlohmann::json;

// One call as the layer saw it. The tests compare whole lists of these, so an extra, dropped or
// reordered call fails.
struct Recorded {
  std::string method;
  std::string payload;  // the payload's bytes as the layer got them
  // The defaulted comparison works on the payload's bytes, so key order counts:
  // {"id":"x","phase":"done"} and the same members the other way round differ. That pins the order
  // in which a command builds its payload.
  bool operator==(const Recorded&) const = default;
};

// gtest finds this by argument lookup and uses it in failure messages; without it a mismatch would
// print the raw bytes of the struct.
void PrintTo(const Recorded& r, std::ostream* os) { *os << r.method << " " << r.payload; }

// Answers each method from its script (no reply for a method it does not name).
class ScriptedLayer final : public device::DeviceLayer {
 public:
  explicit ScriptedLayer(std::map<std::string, std::optional<std::string>> script = {})
      : script_(std::move(script)) {}

  // Records before it looks up the reply, so a call that gets none still shows in calls(). The
  // fallback test depends on this: its layers reply to nothing and yet must show which methods
  // were called.
  std::optional<DeviceJson> call(std::string_view method, DeviceJson payload) override {
    std::lock_guard lock(mu_);
    calls_.push_back({std::string(method), payload.dump()});
    // The map has no transparent lookup, so the view has to become a string first.
    auto it = script_.find(std::string(method));
    // There are two ways to stay silent: the script lacks the method, or names it with nullopt.
    // The text "null" is something else, a reply that holds JSON null, and device_reset treats it
    // as an answer.
    if (it == script_.end() || !it->second) return std::nullopt;
    // parse throws on text that is not JSON, so scripted replies have to be valid JSON, such as
    // "7" or "[{}]".
    return DeviceJson::parse(*it->second);
  }
  // Returns a copy taken under the lock, so the caller can walk it while further calls come in.
  std::vector<Recorded> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::map<std::string, std::optional<std::string>> script_;
  // mutable, so that the const calls() can lock it.
  mutable std::mutex mu_;
  std::vector<Recorded> calls_;
};

// Each test gets a new registry and shell, but the installed device layer belongs to the process
// and outlives the fixture.
class DeviceBridge : public testing::Test {
 protected:
  DeviceBridge() {
    device::register_commands(registry_);
    // The commands go in before freeze(). It is EXPECT rather than ASSERT, because gtest's ASSERT
    // macros return from the function with a value, which a constructor does not allow.
    EXPECT_TRUE(registry_.freeze());
  }
  // Takes out a layer that the test installed; otherwise the next test, which may count on this
  // platform's own answers, would still talk to it.
  ~DeviceBridge() override { device::install_device_layer(nullptr); }

  // "json <body>" or "error <body>".
  std::string invoke(const std::string& command, const json& args) {
    auto answer = shell_.invoke(registry_, command, args);
    // "declined" stands for an empty answer. No case expects it, so a command that gets no answer
    // shows up as a readable mismatch.
    return answer ? ipc_test::describe(*answer) : "declined";
  }

  ipc::Registry registry_;
  ipc_test::Shell shell_;
};

// The answer when the layer stays silent and also when its reply is not an object: true, 7, "all"
// and [{}] all give this text. An object reply is passed on instead, with available set to true
// and none of these defaults merged in: {"available":false,"haptics":true} becomes
// {"available":true,"haptics":true}. Where available was absent, it is added at the end.
const std::string DEFAULT_CAPABILITIES =
    R"({"platform":"linux","available":false,"haptics":false,"authentication":false,"biometry":null,)"
    R"("posture":false,"liveActivities":false,"widgets":false,"notifications":false})";

// Every command with good arguments, its fallback, and the methods it calls on the way.
struct Fallback {
  const char* command;
  json args;
  std::string answer;
  // In call order. Empty means that the command answers by itself, as device_watch_sync does, or
  // refuses its arguments before it gets to the layer, as a snapshot of "[]" does.
  std::vector<std::string> methods;
};

// The table feeds two tests, one without a scripted layer and one with a silent one, so each row
// must hold for both. device_reset lists capabilities alone, because without a reply to that it
// does not go on to activityEnd, widgetSnapshot and setBadge.
std::vector<Fallback> fallbacks() {
  return {
      {"device_capabilities", json::object(), "json " + DEFAULT_CAPABILITIES, {"capabilities"}},
      {"device_reset", json::object(), "json false", {"capabilities"}},
      {"device_watch_sync", json::object(), "json false", {}},
      {"device_posture", json::object(), "json null", {"posture"}},
      {"device_haptic", {{"kind", "light"}}, "json false", {"haptic"}},
      {"device_talk_audio", {{"active", true}}, "json false", {"talkAudio"}},
      {"device_open_settings", json::object(), "json false", {"openSettings"}},
      {"set_device_presence", json::object(), "json null", {}},
      {"push_device_token", json::object(), "json null", {}},
      {"apns_device_token", json::object(), "json null", {}},
      {"device_widget_snapshot", {{"json", R"({"rows":[]})"}}, "json false", {"widgetSnapshot"}},
      {"device_widget_snapshot", json::object(), "json false", {"widgetSnapshot"}},
      {"device_widget_snapshot", {{"json", "[]"}}, R"(error "Widget snapshot must be an object")", {}},
      {"device_activity_start",
       {{"agent", "a1"}, {"name", "Ada"}, {"castSeed", "s"}, {"title", "t"}},
       "json null",
       {"activityStart"}},
      {"device_activity_start",
       {{"agent", " "}, {"name", "Ada"}, {"castSeed", ""}, {"title", ""}},
       R"(error "Missing Agent")",
       {}},
      {"device_activity_start",
       {{"agent", "a1"}, {"name", "\t"}, {"castSeed", ""}, {"title", ""}},
       R"(error "Missing Agent name")",
       {}},
      {"device_activity_update", {{"id", "x"}, {"phase", "working"}}, "json false", {"activityUpdate"}},
      {"device_activity_end", {{"id", "x"}}, "json false", {"activityEnd"}},
      {"device_set_badge", {{"count", 3}}, "json false", {"setBadge"}},
      {"device_take_open_link", json::object(), "json null", {"takeOpenLink"}},
      {"device_authenticate", {{"reason", "Unlock"}}, "json false", {"authenticate"}},
  };
}

// No scripted layer is installed here, so this checks the answers; the methods column cannot be
// seen from outside and is left to the next test.
TEST_F(DeviceBridge, ThisPlatformAnswersEveryFallback) {
  for (const auto& f : fallbacks())
    EXPECT_EQ(invoke(f.command, f.args), f.answer) << f.command << " " << f.args;
}

TEST_F(DeviceBridge, CallsOnlyWhereACommandMakesOne) {
  for (const auto& f : fallbacks()) {
    // A new layer for each row, so calls() holds that row's calls and nothing from the row before.
    // The test keeps its own pointer to read them after the command.
    auto layer = std::make_shared<ScriptedLayer>();  // silent, like this platform's
    device::install_device_layer(layer);
    EXPECT_EQ(invoke(f.command, f.args), f.answer) << f.command << " " << f.args;
    std::vector<std::string> methods;
    for (const auto& c : layer->calls()) methods.push_back(c.method);
    EXPECT_EQ(methods, f.methods) << f.command << " " << f.args;
  }
}

// The reset cases fix a sequence: capabilities, activityEnd with id "*" and phase stopped,
// widgetSnapshot with null, setBadge with 0. No reply to capabilities ends it there with false,
// while any reply, even null, lets it go on. The reply to activityEnd does not matter. A failed
// widgetSnapshot does not hold back setBadge, but the result is true just when both of these
// answer ok.
TEST_F(DeviceBridge, ScriptedReplies) {
  using Script = std::map<std::string, std::optional<std::string>>;
  // The reply that counts as success. ok has to be the JSON value true: 1, "true", "yes" and null
  // give false, and so does a bare true in place of the object.
  const std::string ok = R"({"ok":true})";
  const std::string prefix = "ombrelclient://";
  // The longest id that passes, in update and in end alike; one byte more, or for update an empty
  // id, gives false without a call. The id "*" goes through in update but is refused by end,
  // although device_reset itself sends activityEnd with it.
  const std::string id128(128, 'i');
  const std::string id129(129, 'i');
  std::string euro43;
  // 43 * 3 = 129 bytes but just 43 characters, and it is refused, which shows that the id limit
  // counts bytes.
  for (int i = 0; i < 43; ++i) euro43 += "\xe2\x82\xac";  // 129 bytes
  // The prefix is 15 characters long, so this adds 241 and the next one 242; 256 bytes are handed
  // on, and 257 give null.
  const std::string link256 = prefix + std::string(256 - prefix.size(), 'l');
  const std::string link257 = prefix + std::string(257 - prefix.size(), 'l');
  std::string reason200;  // 200 characters: 33 words, each with two blanks behind it, and "ab"
  // 33 * 6 + 2 = 200. The tabs, newlines and doubled blanks give the collapse something to do:
  // "word\n word \t" becomes "word word ".
  for (int i = 0; i < 33; ++i) reason200 += i % 2 ? "word \t" : "word\n ";
  reason200 += "ab";
  std::string reason160;  // collapsed to 167 characters, cut behind the 32nd word's space
  // 32 * 5 = 160 is where the cut falls in a collapsed text of 33 * 5 + 2 = 167. The space at the
  // end stays, which shows that blanks are not trimmed again after the cut.
  for (int i = 0; i < 32; ++i) reason160 += "word ";

  struct Case {
    std::string name;
    std::string command;
    // Argument types come first: a step of -1 or 1.5, a count of -1 or clearAlerts as text gives
    // an "invalid args" error. A number of the right type but out of range, such as step 1001 or
    // step 5 of 3 steps, gives false instead. Neither reaches the layer. 1000 is still taken, and
    // step may come without steps or steps without step.
    json args;
    // In many refusals this holds an ok, so that the false cannot come from a silent layer: haptic
    // kind "Light" has one scripted and still gives false.
    Script script;
    // Empty when the command must refuse without a call. Optional arguments left out are sent on
    // as null: an update with just id and phase carries "step":null and "steps":null, and an end
    // without a phase carries "phase":null.
    std::vector<Recorded> calls;
    // In the form invoke() writes. Haptic kinds and phases are matched letter by letter: " light",
    // "light ", "Done" and "needs-you" give "json false", not an error.
    std::string answer;
  };
  // For device_activity_start the texts are cleaned and cut before the call: "  a\t1 " becomes "a
  // 1", agent and castSeed stop at 128, name at 40 and title at 80. A blank agent is reported
  // before a blank name, and control characters or a no-break space count as blank; an empty
  // castSeed or title is accepted. The badge is capped, so 12345 and 4294967295 are both sent as
  // 9999, and clearAlerts is sent as false when it is null or left out.
  const Case cases[] = {
      // the reset
      {"reset in order",
       "device_reset",
       json::object(),
       {{"capabilities", "{}"}, {"activityEnd", "{}"}, {"widgetSnapshot", ok}, {"setBadge", ok}},
       {{"capabilities", "{}"},
        {"activityEnd", R"({"id":"*","phase":"stopped"})"},
        {"widgetSnapshot", R"({"json":null})"},
        {"setBadge", R"({"count":0})"}},
       "json true"},
      {"reset stops without a capability reply",
       "device_reset",
       json::object(),
       {{"widgetSnapshot", ok}, {"setBadge", ok}},
       {{"capabilities", "{}"}},
       "json false"},
      {"reset goes on with any capability reply",
       "device_reset",
       json::object(),
       {{"capabilities", "null"}, {"widgetSnapshot", ok}, {"setBadge", ok}},
       {{"capabilities", "{}"},
        {"activityEnd", R"({"id":"*","phase":"stopped"})"},
        {"widgetSnapshot", R"({"json":null})"},
        {"setBadge", R"({"count":0})"}},
       "json true"},
      {"reset sends setBadge after a failed widgetSnapshot",
       "device_reset",
       json::object(),
       {{"capabilities", "true"}, {"widgetSnapshot", R"({"ok":false})"}, {"setBadge", ok}},
       {{"capabilities", "{}"},
        {"activityEnd", R"({"id":"*","phase":"stopped"})"},
        {"widgetSnapshot", R"({"json":null})"},
        {"setBadge", R"({"count":0})"}},
       "json false"},
      {"reset false when setBadge fails",
       "device_reset",
       json::object(),
       {{"capabilities", "{}"}, {"widgetSnapshot", ok}},
       {{"capabilities", "{}"},
        {"activityEnd", R"({"id":"*","phase":"stopped"})"},
        {"widgetSnapshot", R"({"json":null})"},
        {"setBadge", R"({"count":0})"}},
       "json false"},
      // capabilities
      {"capability object: available forced, nothing merged",
       "device_capabilities",
       json::object(),
       {{"capabilities", R"({"available":false,"haptics":true})"}},
       {{"capabilities", "{}"}},
       R"(json {"available":true,"haptics":true})"},
      {"capability object without available",
       "device_capabilities",
       json::object(),
       {{"capabilities", R"({"zeta":1,"haptics":"yes"})"}},
       {{"capabilities", "{}"}},
       R"(json {"zeta":1,"haptics":"yes","available":true})"},
      {"capability true",
       "device_capabilities",
       json::object(),
       {{"capabilities", "true"}},
       {{"capabilities", "{}"}},
       "json " + DEFAULT_CAPABILITIES},
      {"capability number",
       "device_capabilities",
       json::object(),
       {{"capabilities", "7"}},
       {{"capabilities", "{}"}},
       "json " + DEFAULT_CAPABILITIES},
      {"capability text",
       "device_capabilities",
       json::object(),
       {{"capabilities", R"("all")"}},
       {{"capabilities", "{}"}},
       "json " + DEFAULT_CAPABILITIES},
      {"capability array",
       "device_capabilities",
       json::object(),
       {{"capabilities", "[{}]"}},
       {{"capabilities", "{}"}},
       "json " + DEFAULT_CAPABILITIES},
      // reply_ok and the simple commands
      {"ok true",
       "device_open_settings",
       json::object(),
       {{"openSettings", ok}},
       {{"openSettings", "{}"}},
       "json true"},
      {"ok 1",
       "device_open_settings",
       json::object(),
       {{"openSettings", R"({"ok":1})"}},
       {{"openSettings", "{}"}},
       "json false"},
      {"ok text",
       "device_open_settings",
       json::object(),
       {{"openSettings", R"({"ok":"true"})"}},
       {{"openSettings", "{}"}},
       "json false"},
      {"ok null",
       "device_open_settings",
       json::object(),
       {{"openSettings", R"({"ok":null})"}},
       {{"openSettings", "{}"}},
       "json false"},
      {"reply null",
       "device_open_settings",
       json::object(),
       {{"openSettings", "null"}},
       {{"openSettings", "{}"}},
       "json false"},
      {"reply true",
       "device_open_settings",
       json::object(),
       {{"openSettings", "true"}},
       {{"openSettings", "{}"}},
       "json false"},
      {"talk audio on",
       "device_talk_audio",
       {{"active", true}},
       {{"talkAudio", ok}},
       {{"talkAudio", R"({"active":true})"}},
       "json true"},
      {"talk audio off, ok as text",
       "device_talk_audio",
       {{"active", false}},
       {{"talkAudio", R"({"ok":"yes"})"}},
       {{"talkAudio", R"({"active":false})"}},
       "json false"},
      {"posture as it came",
       "device_posture",
       json::object(),
       {{"posture", R"({"z":[1,{"b":2,"a":1}],"a":null})"}},
       {{"posture", "{}"}},
       R"(json {"z":[1,{"b":2,"a":1}],"a":null})"},
      {"posture false stays false",
       "device_posture",
       json::object(),
       {{"posture", "false"}},
       {{"posture", "{}"}},
       "json false"},
      {"posture 0", "device_posture", json::object(), {{"posture", "0"}}, {{"posture", "{}"}}, "json 0"},
      // haptics
      {"haptic light",
       "device_haptic",
       {{"kind", "light"}},
       {{"haptic", ok}},
       {{"haptic", R"({"kind":"light"})"}},
       "json true"},
      {"haptic medium",
       "device_haptic",
       {{"kind", "medium"}},
       {},
       {{"haptic", R"({"kind":"medium"})"}},
       "json false"},
      {"haptic success",
       "device_haptic",
       {{"kind", "success"}},
       {},
       {{"haptic", R"({"kind":"success"})"}},
       "json false"},
      {"haptic warning",
       "device_haptic",
       {{"kind", "warning"}},
       {},
       {{"haptic", R"({"kind":"warning"})"}},
       "json false"},
      {"haptic error",
       "device_haptic",
       {{"kind", "error"}},
       {},
       {{"haptic", R"({"kind":"error"})"}},
       "json false"},
      {"haptic selection",
       "device_haptic",
       {{"kind", "selection"}},
       {{"haptic", ok}},
       {{"haptic", R"({"kind":"selection"})"}},
       "json true"},
      {"haptic in capitals", "device_haptic", {{"kind", "Light"}}, {{"haptic", ok}}, {}, "json false"},
      {"haptic leading blank", "device_haptic", {{"kind", " light"}}, {{"haptic", ok}}, {}, "json false"},
      {"haptic trailing blank", "device_haptic", {{"kind", "light "}}, {{"haptic", ok}}, {}, "json false"},
      {"haptic other word", "device_haptic", {{"kind", "heavy"}}, {{"haptic", ok}}, {}, "json false"},
      {"haptic without kind",
       "device_haptic",
       json::object(),
       {{"haptic", ok}},
       {},
       "error \"invalid args `kind` for command `device_haptic`: command device_haptic missing required key "
       "kind\""},
      {"haptic kind a number",
       "device_haptic",
       {{"kind", 3}},
       {{"haptic", ok}},
       {},
       "error \"invalid args `kind` for command `device_haptic`: invalid type: integer, expected a string\""},
      // activity ids and phases
      {"update id of 128 bytes",
       "device_activity_update",
       {{"id", id128}, {"phase", "done"}},
       {{"activityUpdate", ok}},
       {{"activityUpdate", R"({"id":")" + id128 + R"(","phase":"done","step":null,"steps":null})"}},
       "json true"},
      {"update id of 129 bytes",
       "device_activity_update",
       {{"id", id129}, {"phase", "done"}},
       {{"activityUpdate", ok}},
       {},
       "json false"},
      {"update id of 43 three-byte characters",
       "device_activity_update",
       {{"id", euro43}, {"phase", "done"}},
       {{"activityUpdate", ok}},
       {},
       "json false"},
      {"update empty id",
       "device_activity_update",
       {{"id", ""}, {"phase", "done"}},
       {{"activityUpdate", ok}},
       {},
       "json false"},
      {"update passes *",
       "device_activity_update",
       {{"id", "*"}, {"phase", "stopped"}},
       {},
       {{"activityUpdate", R"({"id":"*","phase":"stopped","step":null,"steps":null})"}},
       "json false"},
      {"update phase in capitals",
       "device_activity_update",
       {{"id", "x"}, {"phase", "Working"}},
       {},
       {},
       "json false"},
      {"end id of 128 bytes",
       "device_activity_end",
       {{"id", id128}, {"phase", "done"}},
       {{"activityEnd", ok}},
       {{"activityEnd", R"({"id":")" + id128 + R"(","phase":"done"})"}},
       "json true"},
      {"end id of 129 bytes",
       "device_activity_end",
       {{"id", id129}},
       {{"activityEnd", ok}},
       {},
       "json false"},
      {"end id of 43 three-byte characters",
       "device_activity_end",
       {{"id", euro43}},
       {{"activityEnd", ok}},
       {},
       "json false"},
      {"end refuses *",
       "device_activity_end",
       {{"id", "*"}, {"phase", "stopped"}},
       {{"activityEnd", ok}},
       {},
       "json false"},
      {"end without phase",
       "device_activity_end",
       {{"id", "x"}},
       {{"activityEnd", ok}},
       {{"activityEnd", R"({"id":"x","phase":null})"}},
       "json true"},
      {"end with null phase",
       "device_activity_end",
       {{"id", "x"}, {"phase", nullptr}},
       {},
       {{"activityEnd", R"({"id":"x","phase":null})"}},
       "json false"},
      {"end needs_you",
       "device_activity_end",
       {{"id", "x"}, {"phase", "needs_you"}},
       {},
       {{"activityEnd", R"({"id":"x","phase":"needs_you"})"}},
       "json false"},
      {"end phase in capitals",
       "device_activity_end",
       {{"id", "x"}, {"phase", "Done"}},
       {},
       {},
       "json false"},
      {"end phase with a hyphen",
       "device_activity_end",
       {{"id", "x"}, {"phase", "needs-you"}},
       {},
       {},
       "json false"},
      // steps
      {"step 0 alone",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"step", 0}},
       {},
       {{"activityUpdate", R"({"id":"x","phase":"working","step":0,"steps":null})"}},
       "json false"},
      {"step and steps 1000",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"step", 1000}, {"steps", 1000}},
       {{"activityUpdate", ok}},
       {{"activityUpdate", R"({"id":"x","phase":"working","step":1000,"steps":1000})"}},
       "json true"},
      {"steps alone",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"steps", 4}, {"step", nullptr}},
       {},
       {{"activityUpdate", R"({"id":"x","phase":"working","step":null,"steps":4})"}},
       "json false"},
      {"step 1001 alone",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"step", 1001}},
       {},
       {},
       "json false"},
      {"steps 1001",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"steps", 1001}},
       {},
       {},
       "json false"},
      {"step above steps",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"step", 5}, {"steps", 3}},
       {},
       {},
       "json false"},
      {"step negative",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"step", -1}},
       {},
       {},
       "error \"invalid args `step` for command `device_activity_update`: invalid value: integer, expected "
       "u32\""},
      {"step fractional",
       "device_activity_update",
       {{"id", "x"}, {"phase", "working"}, {"step", 1.5}},
       {},
       {},
       "error \"invalid args `step` for command `device_activity_update`: invalid type: floating point, "
       "expected "
       "u32\""},
      // the start
      {"start cleans its texts",
       "device_activity_start",
       {{"agent", "  a\t1 "}, {"name", "Ada\nL"}, {"castSeed", " \t "}, {"title", std::string(100, 't')}},
       {{"activityStart", R"({"id":"act-1"})"}},
       {{"activityStart",
         R"({"agent":"a 1","name":"Ada L","castSeed":"","title":")" + std::string(80, 't') + R"("})"}},
       R"(json "act-1")"},
      {"start cuts agent and name",
       "device_activity_start",
       {{"agent", std::string(130, 'a')},
        {"name", std::string(41, 'n')},
        {"castSeed", std::string(129, 'c')},
        {"title", "\x01"}},
       {},
       {{"activityStart", R"({"agent":")" + std::string(128, 'a') + R"(","name":")" + std::string(40, 'n') +
                              R"(","castSeed":")" + std::string(128, 'c') + R"(","title":""})"}},
       "json null"},
      {"start: blank agent wins over blank name",
       "device_activity_start",
       {{"agent", " \xc2\xa0 "}, {"name", ""}, {"castSeed", ""}, {"title", ""}},
       {{"activityStart", R"({"id":"x"})"}},
       {},
       R"(error "Missing Agent")"},
      {"start: control-only name",
       "device_activity_start",
       {{"agent", "a"}, {"name", "\x01\x02"}, {"castSeed", ""}, {"title", ""}},
       {{"activityStart", R"({"id":"x"})"}},
       {},
       R"(error "Missing Agent name")"},
      {"start: numeric id",
       "device_activity_start",
       {{"agent", "a"}, {"name", "n"}, {"castSeed", ""}, {"title", ""}},
       {{"activityStart", R"({"id":7})"}},
       {{"activityStart", R"({"agent":"a","name":"n","castSeed":"","title":""})"}},
       "json null"},
      {"start: empty id",
       "device_activity_start",
       {{"agent", "a"}, {"name", "n"}, {"castSeed", ""}, {"title", ""}},
       {{"activityStart", R"({"id":""})"}},
       {{"activityStart", R"({"agent":"a","name":"n","castSeed":"","title":""})"}},
       R"(json "")"},
      {"start: reply not an object",
       "device_activity_start",
       {{"agent", "a"}, {"name", "n"}, {"castSeed", ""}, {"title", ""}},
       {{"activityStart", R"("x")"}},
       {{"activityStart", R"({"agent":"a","name":"n","castSeed":"","title":""})"}},
       "json null"},
      // the badge
      {"badge 0",
       "device_set_badge",
       {{"count", 0}},
       {{"setBadge", ok}},
       {{"setBadge", R"({"count":0,"clearAlerts":false})"}},
       "json true"},
      {"badge 9999",
       "device_set_badge",
       {{"count", 9999}, {"clearAlerts", true}},
       {},
       {{"setBadge", R"({"count":9999,"clearAlerts":true})"}},
       "json false"},
      {"badge 12345",
       "device_set_badge",
       {{"count", 12345}, {"clearAlerts", nullptr}},
       {},
       {{"setBadge", R"({"count":9999,"clearAlerts":false})"}},
       "json false"},
      {"badge largest u32",
       "device_set_badge",
       {{"count", 4294967295u}},
       {},
       {{"setBadge", R"({"count":9999,"clearAlerts":false})"}},
       "json false"},
      {"badge negative",
       "device_set_badge",
       {{"count", -1}},
       {},
       {},
       "error \"invalid args `count` for command `device_set_badge`: invalid value: integer, expected u32\""},
      {"badge clearAlerts as text",
       "device_set_badge",
       {{"count", 1}, {"clearAlerts", "yes"}},
       {},
       {},
       "error \"invalid args `clearAlerts` for command `device_set_badge`: invalid type: string, expected a "
       "boolean\""},
      // the open link
      {"link of 256 bytes",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", json{{"link", link256}}.dump()}},
       {{"takeOpenLink", "{}"}},
       "json " + json(link256).dump()},
      {"link of 257 bytes",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", json{{"link", link257}}.dump()}},
       {{"takeOpenLink", "{}"}},
       "json null"},
      {"bare prefix",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", R"({"link":"ombrelclient://"})"}},
       {{"takeOpenLink", "{}"}},
       R"(json "ombrelclient://")"},
      {"scheme in capitals",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", R"({"link":"OMBRELCLIENT://now"})"}},
       {{"takeOpenLink", "{}"}},
       "json null"},
      {"one slash",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", R"({"link":"ombrelclient:/now"})"}},
       {{"takeOpenLink", "{}"}},
       "json null"},
      {"other scheme",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", R"({"link":"https://ombrelclient://now"})"}},
       {{"takeOpenLink", "{}"}},
       "json null"},
      {"link not a text",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", R"({"link":["ombrelclient://"]})"}},
       {{"takeOpenLink", "{}"}},
       "json null"},
      {"no link member",
       "device_take_open_link",
       json::object(),
       {{"takeOpenLink", R"({"ok":true})"}},
       {{"takeOpenLink", "{}"}},
       "json null"},
      // authentication
      {"blank reason",
       "device_authenticate",
       {{"reason", " \t\x01\n"}},
       {{"authenticate", ok}},
       {},
       "json false"},
      {"reason of 200 characters",
       "device_authenticate",
       {{"reason", reason200}},
       {{"authenticate", ok}},
       {{"authenticate", json{{"reason", reason160}}.dump()}},
       "json true"},
      {"reason ok as 1",
       "device_authenticate",
       {{"reason", "Unlock"}},
       {{"authenticate", R"({"ok":1})"}},
       {{"authenticate", R"({"reason":"Unlock"})"}},
       "json false"},
      // the widget snapshot travels as text
      {"snapshot as a JSON string",
       "device_widget_snapshot",
       {{"json", R"({"rows":[{"agent":"a","needsYou":2,"x":1}],"updatedAt":9})"}},
       {{"widgetSnapshot", ok}},
       {{"widgetSnapshot",
         json{{"json", R"({"needsYou":2,"rows":[{"agent":"a","needsYou":2,"status":""}],"updatedAt":9})"}}
             .dump()}},
       "json true"},
      {"null snapshot clears",
       "device_widget_snapshot",
       {{"json", nullptr}},
       {{"widgetSnapshot", ok}},
       {{"widgetSnapshot", R"({"json":null})"}},
       "json true"},
      {"snapshot refused without a call",
       "device_widget_snapshot",
       {{"json", "{} x"}},
       {{"widgetSnapshot", ok}},
       {},
       R"(error "Widget snapshot is not JSON")"},
      {"snapshot argument not a text",
       "device_widget_snapshot",
       {{"json", json::object()}},
       {{"widgetSnapshot", ok}},
       {},
       "error \"invalid args `json` for command `device_widget_snapshot`: invalid type: map, expected a "
       "string\""},
  };
  for (const auto& c : cases) {
    auto layer = std::make_shared<ScriptedLayer>(c.script);
    device::install_device_layer(layer);
    // A failed EXPECT does not end the loop, so the case's name in both messages is what tells
    // which case broke.
    EXPECT_EQ(invoke(c.command, c.args), c.answer) << c.name;
    // For the widget snapshot this also checks the rebuilt text inside the payload: in the case
    // with one row the unknown x is gone, an empty status is added to the row and the top level
    // gains needsYou 2. Text that is not JSON gives an error and no call.
    EXPECT_EQ(layer->calls(), c.calls) << c.name;
  }
}

TEST(DeviceExtension, IsNamedDeviceAndGrantsNothing) {
  auto ext = device::device_plugin_init();
  EXPECT_EQ(ext.name, "device");
  EXPECT_TRUE(ext.permissions.empty());
  shell::FakeApp app;
  EXPECT_TRUE(ext.setup(app, json::object()));
  // The extension's own call reaches whatever layer is installed when it is made.
  auto layer = std::make_shared<ScriptedLayer>(std::map<std::string, std::optional<std::string>>{{"m", "1"}});
  device::install_device_layer(layer);
  // ext was set up before this layer was installed and still reaches it, so it cannot have kept a
  // layer from its setup. The scripted text "1" arrives parsed, as a number.
  EXPECT_EQ(ext.call("m", DeviceJson::object()), DeviceJson(1));
  // Installing hands back the layer that was there before. Passing null also cleans up, since a
  // plain TEST has no fixture destructor to do it.
  EXPECT_EQ(device::install_device_layer(nullptr), layer);
  // With the scripted layer gone there is no reply at all, which is not the same as a reply of
  // JSON null.
  EXPECT_EQ(ext.call("m", DeviceJson::object()), std::nullopt);
}

}  // namespace
