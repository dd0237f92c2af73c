// The presence flags, the notifier and "set_device_presence" through the dispatcher.
#include "device/presence.h"

#include <chrono>
#include <future>
#include <thread>

#include "device/commands.h"
#include "ipc/harness.h"

namespace {

using device::DEVICE_BACKGROUND;
using device::DEVICE_ONLINE;
using device::PRESENCE_NOTIFY;
using Wake = device::PresenceNotifier::Wake;
using nlohmann::json;
using namespace std::chrono_literals;

// Takes the permit, if one is kept, without waiting.
bool take_permit(device::PresenceNotifier& n) {
  // A zero deadline with an empty stop token turns the wait into a poll. Success consumes the
  // permit, so this is no mere query: a second call straight after a true one gives false unless
  // another signal came in between.
  return n.wait_until(rt::Deadline::after(0s), {}) == Wake::notified;
}

// Until `count` tasks wait on the notifier, within a generous bound.
bool await_waiters(const device::PresenceNotifier& n, std::size_t count) {
  // The bound turns a waiter that never arrives into a false result that callers can assert on,
  // instead of a hung test run.
  auto until = std::chrono::steady_clock::now() + 10s;
  // The condition is "at least": a list already holding `count` or more tasks returns true at
  // once, without sleeping.
  while (n.waiting() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Drives the command through a real registry and shell, while the flags and the notifier it acts
// on are globals that outlive each fixture. For that reason both ends of a test put them back to
// online, foreground and no permit.
class Presence : public testing::Test {
 protected:
  // Registration comes first and the frozen registry is what `call` uses. The check is an EXPECT
  // because GoogleTest's fatal assertions return from the function and cannot be used in a
  // constructor.
  Presence() {
    device::register_commands(registry_);
    EXPECT_TRUE(registry_.freeze());
    reset(true, false);
  }
  ~Presence() override { reset(true, false); }

  // Stores the flags directly instead of going through the command, so setting up a state is not
  // itself a transition that signals. Draining the permit last discards whatever an earlier step
  // or test left behind, which would otherwise count as a signal in the next check.
  static void reset(bool online, bool background) {
    DEVICE_ONLINE.store(online);
    DEVICE_BACKGROUND.store(background);
    take_permit(PRESENCE_NOTIFY);
  }

  // Flattens the outcome to one string so that tables can compare it: the described answer, or
  // "declined" when the shell returns none.
  std::string call(const json& args) {
    auto answer = shell_.invoke(registry_, "set_device_presence", args);
    return answer ? ipc_test::describe(*answer) : "declined";
  }

  ipc::Registry registry_;
  ipc_test::Shell shell_;
};

// A plain TEST, because the fixture's constructor would store these same values and hide what the
// flags start with.
TEST(PresenceFlags, StartOnlineInTheForeground) {
  // Before any test here touches them.
  EXPECT_TRUE(DEVICE_ONLINE.load());
  EXPECT_FALSE(DEVICE_BACKGROUND.load());
  EXPECT_EQ(PRESENCE_NOTIFY.waiting(), 0u);
  EXPECT_FALSE(take_permit(PRESENCE_NOTIFY));
}

// A signal is expected just for offline to online and for background to foreground; repeats and
// the opposite moves stay silent. A missing or null argument leaves its flag alone. One ill-typed
// argument must leave both flags untouched, so neither may be stored before both have been
// checked.
TEST_F(Presence, Table) {
  const std::string bad_online =
      "error \"invalid args `online` for command `set_device_presence`: invalid type: string, expected a "
      "boolean\"";
  struct Case {
    std::string name;
    bool online, background;  // before the call
    json args;
    std::string answer;
    bool online_after, background_after;
    bool signalled;
  };
  const Case cases[] = {
      {"no arguments", false, true, json::object(), "json null", false, true, false},
      {"both null",
       false,
       true,
       {{"online", nullptr}, {"background", nullptr}},
       "json null",
       false,
       true,
       false},
      {"going offline", true, false, {{"online", false}}, "json null", false, false, false},
      {"coming back online", false, false, {{"online", true}}, "json null", true, false, true},
      {"online while online", true, false, {{"online", true}}, "json null", true, false, false},
      {"offline while offline", false, false, {{"online", false}}, "json null", false, false, false},
      {"to the background", true, false, {{"background", true}}, "json null", true, true, false},
      {"back to the foreground", true, true, {{"background", false}}, "json null", true, false, true},
      {"foreground while in it", true, false, {{"background", false}}, "json null", true, false, false},
      {"offline and to the background",
       true,
       false,
       {{"online", false}, {"background", true}},
       "json null",
       false,
       true,
       false},
      {"online as text leaves background alone",
       true,
       false,
       {{"online", "yes"}, {"background", true}},
       bad_online,
       true,
       false,
       false},
      {"online as text, no transition either",
       false,
       true,
       {{"online", "true"}, {"background", false}},
       bad_online,
       false,
       true,
       false},
      {"online as a number",
       false,
       false,
       {{"online", 1}},
       "error \"invalid args `online` for command `set_device_presence`: invalid type: integer, expected a "
       "boolean\"",
       false,
       false,
       false},
      {"bad background leaves online alone",
       false,
       false,
       {{"online", true}, {"background", 0}},
       "error \"invalid args `background` for command `set_device_presence`: invalid type: integer, expected "
       "a "
       "boolean\"",
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    // Each row starts from its own state with no permit, so the order of the rows does not matter.
    reset(c.online, c.background);
    EXPECT_EQ(call(c.args), c.answer) << c.name;
    EXPECT_EQ(DEVICE_ONLINE.load(), c.online_after) << c.name;
    EXPECT_EQ(DEVICE_BACKGROUND.load(), c.background_after) << c.name;
    EXPECT_EQ(take_permit(PRESENCE_NOTIFY), c.signalled) << c.name;
  }
}

// One call makes two transitions and therefore two signals: the first goes to the waiting task,
// the second is kept.
TEST_F(Presence, BothTransitionsWakeTheWaiterAndKeepOnePermit) {
  reset(false, true);
  auto waiter = std::async(std::launch::async, [] { return PRESENCE_NOTIFY.wait_for(60s, {}); });
  // The task must be on the list before the call. Otherwise both signals would merge into one
  // permit, the task would use it up, and the later poll would find nothing.
  ASSERT_TRUE(await_waiters(PRESENCE_NOTIFY, 1));
  EXPECT_EQ(call({{"online", true}, {"background", false}}), "json null");
  // Ten seconds is well short of the waiter's own 60, so being ready here cannot come from its
  // deadline.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), Wake::notified);
  // The second signal found nobody waiting: the waiter's next wait ends at once, and only once.
  EXPECT_TRUE(take_permit(PRESENCE_NOTIFY));
  EXPECT_FALSE(take_permit(PRESENCE_NOTIFY));
}

TEST_F(Presence, SignalBeforeAnyWaitEndsTheFirstLaterWait) {
  // Starting offline but in the foreground leaves a single transition to signal.
  reset(false, false);
  EXPECT_EQ(call({{"online", true}}), "json null");
  EXPECT_EQ(PRESENCE_NOTIFY.wait_for(60s, {}), Wake::notified);
  EXPECT_FALSE(take_permit(PRESENCE_NOTIFY));
}

// The permit is a flag and not a counter: three signals without a waiter still satisfy one wait.
TEST(PresenceNotifier, KeepsAtMostOnePermit) {
  device::PresenceNotifier n;
  n.notify_one();
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(take_permit(n));
  EXPECT_FALSE(take_permit(n));
}

TEST(PresenceNotifier, OneSignalWakesOneOfTwoWaiters) {
  device::PresenceNotifier n;
  std::stop_source stop;
  // With no deadline, a wait can end just by the signal or by the stop request, which is what lets
  // the results below tell the two tasks apart.
  auto a =
      std::async(std::launch::async, [&] { return n.wait_until(rt::Deadline::never(), stop.get_token()); });
  auto b =
      std::async(std::launch::async, [&] { return n.wait_until(rt::Deadline::never(), stop.get_token()); });
  ASSERT_TRUE(await_waiters(n, 2));
  n.notify_one();
  ASSERT_TRUE(await_waiters(n, 1));  // one left the list
  EXPECT_EQ(n.waiting(), 1u);
  EXPECT_FALSE(take_permit(n));  // the signal went to a waiter, not to the permit
  // Releases the task that got no signal; without this its `get` would block for good.
  stop.request_stop();
  Wake first = a.get();
  Wake second = b.get();
  // Which task is woken is not fixed, so the check is an exclusive or: exactly one was notified.
  // The next line requires the other to have been stopped.
  EXPECT_TRUE((first == Wake::notified) != (second == Wake::notified)) << int(first) << " " << int(second);
  EXPECT_TRUE(first == Wake::stopped || second == Wake::stopped);
  EXPECT_EQ(n.waiting(), 0u);
}

TEST(PresenceNotifier, EndsOnDeadlineOrStop) {
  device::PresenceNotifier n;
  EXPECT_EQ(n.wait_for(5ms, {}), Wake::deadline);
  std::stop_source stopped;
  stopped.request_stop();
  // The stop was requested before the wait began, so the wait has to notice it on entry and not
  // sit out its 60 seconds.
  EXPECT_EQ(n.wait_for(60s, stopped.get_token()), Wake::stopped);

  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return n.wait_for(60s, stop.get_token()); });
  // Waiting for the task to be listed makes the stop arrive in the middle of the wait; otherwise
  // this could just repeat the case above.
  ASSERT_TRUE(await_waiters(n, 1));
  stop.request_stop();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), Wake::stopped);
  EXPECT_EQ(n.waiting(), 0u);
  // A waiter that left does not take a later signal away from the permit.
  n.notify_one();
  EXPECT_TRUE(take_permit(n));
}

}  // namespace
