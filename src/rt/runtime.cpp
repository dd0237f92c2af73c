/*
 * Provides stoppable sleeps, named detached threads and the hand-over of functions to the
 * event-loop thread. sleep_for() turns its duration into a Deadline and waits in sleep_until().
 * Exceptions leaving a thread's function or one given to run_on_main() are caught and passed to
 * report_panic(). run_on_main() calls directly on the marked thread; elsewhere it uses the
 * installed poster, or a queue that is drained once a poster is there.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "rt/rt.h"

namespace rt {

// --- sleeps and deadlines ---

Deadline Deadline::after(std::chrono::nanoseconds d) {
  auto now = Clock::now();
  if (d.count() <= 0) return Deadline(now);
  // Compared before adding, so now + d cannot overflow; a duration too long to represent becomes
  // never().
  if (d >= Clock::time_point::max() - now) return never();
  return Deadline(now + std::chrono::duration_cast<Clock::duration>(d));
}

std::chrono::nanoseconds Deadline::remaining() const {
  if (is_never()) return std::chrono::nanoseconds::max();
  auto left = at_ - Clock::now();
  return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                          : std::chrono::nanoseconds::zero();
}

bool sleep_until(Deadline deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Always false, so a spurious wake-up goes back to waiting; only a stop or the deadline ends the
  // wait.
  auto never_ready = [] { return false; };
  if (deadline.is_never()) {
    cv.wait(lock, stop, never_ready);
  } else {
    cv.wait_until(lock, stop, deadline.at(), never_ready);
  }
  // Decided by the stop state, not the clock: a stop that arrives just as the deadline passes
  // still gives false.
  return !stop.stop_requested();
}

bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) {
  if (d.count() <= 0) return !stop.stop_requested();
  return sleep_until(Deadline::after(d), std::move(stop));
}

// --- named threads ---

void set_thread_name(std::string_view name) {
  // Linux allows 15 bytes plus a terminator. With 14 ASCII letters and a two-byte character, n
  // starts at 15, finds the character's second byte there and steps back to 14, dropping the
  // character whole.
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  // Never leave half a UTF-8 sequence at the end.
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::string cut(name.substr(0, n));
  pthread_setname_np(pthread_self(), cut.c_str());
}

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> fn;
};

void* thread_main(void* arg) {
  // Takes ownership of the block from spawn_thread(), so it is freed however fn ends.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  set_thread_name(start->name);
  try {
    start->fn();
  } catch (const std::exception& e) {
    report_panic({e.what(), {}, {}});
  } catch (...) {
    report_panic({"unknown exception", {}, {}});
  }
  return nullptr;
}

}  // namespace

void spawn_thread(std::string name, std::function<void()> fn, std::string fatal_text,
                  std::size_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal(std::move(fatal_text));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0 && pthread_attr_setstacksize(&attr, stack_size) != 0) {
    pthread_attr_destroy(&attr);
    fatal(std::move(fatal_text));
  }
  // On success the new thread owns this block and it must not be touched here again; if the start
  // fails, no thread will free it, so it is deleted below.
  auto* start = new ThreadStart{std::move(name), std::move(fn)};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    fatal(std::move(fatal_text));
  }
}

// --- the event-loop thread ---

namespace {

std::atomic<std::thread::id> main_thread_id{};

struct MainLoopSlot {
  std::mutex mu;
  // Shared, so a caller that copied it can still use it after unlocking, even if another poster is
  // installed meanwhile.
  std::shared_ptr<const MainPoster> poster;
  std::deque<std::function<void()>> pending;  // posted while none is installed or during a flush
  bool flushing = false;
};

MainLoopSlot& main_slot() {
  static MainLoopSlot* slot = new MainLoopSlot();  // posts may arrive from threads during exit
  return *slot;
}

// Hands the pending functions to the poster in order, without holding the lock while posting.
void flush_pending(MainLoopSlot& slot, std::unique_lock<std::mutex>& lock) {
  // Entered and left with the lock held. While the flag is set, other threads append to the queue
  // instead of posting, which keeps the order.
  slot.flushing = true;
  // The poster is looked up anew each round: a replacement receives the rest, and an uninstall
  // leaves the rest queued.
  while (slot.poster && !slot.pending.empty()) {
    auto poster = slot.poster;
    auto fn = std::move(slot.pending.front());
    slot.pending.pop_front();
    // Unlocked so that the poster may itself call run_on_main().
    lock.unlock();
    (*poster)(std::move(fn));
    lock.lock();
  }
  slot.flushing = false;
}

}  // namespace

void install_main_loop(MainPoster poster) {
  auto& slot = main_slot();
  std::unique_lock lock(slot.mu);
  slot.poster = poster ? std::make_shared<const MainPoster>(std::move(poster)) : nullptr;
  // A flush already under way picks up the new poster in its next round.
  if (!slot.flushing) flush_pending(slot, lock);
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

// A default id matches no running thread, so on_main_thread() is then false everywhere.
void clear_main_thread() { main_thread_id.store(std::thread::id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  auto guarded = [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      report_panic({e.what(), {}, {}});
    } catch (...) {
      report_panic({"unknown exception", {}, {}});
    }
  };
  // Runs at once, ahead of anything still queued.
  if (on_main_thread()) return guarded();
  auto& slot = main_slot();
  std::unique_lock lock(slot.mu);
  // Posting directly is allowed only with nothing ahead: if A is still queued, B must line up
  // behind it.
  if (!slot.poster || slot.flushing || !slot.pending.empty()) {
    slot.pending.push_back(std::move(guarded));
    if (!slot.flushing) flush_pending(slot, lock);
    return;
  }
  auto poster = slot.poster;
  lock.unlock();
  (*poster)(std::move(guarded));
}

void ignore_sigpipe() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  // Writing to a closed socket then fails with EPIPE. An ignored signal stays ignored across exec,
  // so child programs inherit this.
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace rt
