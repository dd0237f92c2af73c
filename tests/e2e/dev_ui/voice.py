"""Dictation into the demo agent's composer over the fake cell's voice-talk socket, with the mock
microphone and the development policy (the page reaches ws://localhost:* only); a voice
conversation with the demo agent through a tone keyed on and off in place of the microphone."""

import re

from dev_e2e import calls, requests, signed_in
from e2e import eq, wait_for
from dev_ui.common import COMPOSER, chat_ready, click_text, present

DICTATION = "[data-vantor-view=chat] .vantor-composer .vantor-dictation"
HEARD = "Hello from the fake cell"  # the fake's review of what its socket heard
PARTIAL = "hello from"
# A ticket as the cell mints them: the build's five-character prefix and 32 hex digits.
TICKET = re.compile(r"[a-z]{3}[0-9]_[0-9a-f]{32}")
# Every value the draft takes, in order, sampled far more often than the fake's partial lasts.
WATCH_DRAFT = """
  if (window.__drafts) return;
  window.__drafts = [];
  setInterval(() => {
    const e = document.querySelector(arguments[0]);
    const v = e ? e.value : null;
    if (v !== null && window.__drafts[window.__drafts.length - 1] !== v) window.__drafts.push(v);
  }, 20);
"""


def draft(s):
    return s.wd.execute("return document.querySelector(arguments[0]).value;", COMPOSER)


def buttons(s):
    return s.wd.execute("return Array.from(document.querySelectorAll(arguments[0] + ' button'),"
                        " (b) => b.textContent);", DICTATION)


def case_dictation(c):
    """"Try dictation" opens the voice-talk socket on the cell's own port, the partial and then the
    reviewed final text fill the draft, "Stop dictation" leaves it there; no ticket reaches the
    client's standard error."""
    s = signed_in(c, args=("--dev-policy",), service_args=("--control", "--localhost"))
    chat_ready(s)
    wait_for(lambda: present(s, DICTATION), seconds=20, what="the dictation control")
    s.wd.execute(WATCH_DRAFT, COMPOSER)

    eq(click_text(s, DICTATION, "Try dictation"), True, "the Try dictation button")
    wait_for(lambda: len(requests(s, "cell", "GET", "/v1/voice-talk/stream")) >= 1, seconds=30,
             what="the voice-talk socket at the cell")
    wait_for(lambda: draft(s) == HEARD, seconds=60,
             what="the reviewed text in the draft (drafts %r, control %r)" % (
                 s.wd.execute("return window.__drafts;"), buttons(s)))
    drafts = s.wd.execute("return window.__drafts;")
    eq(PARTIAL in drafts, True, "the partial in the draft before the final (%r)" % drafts)
    eq(drafts.index(PARTIAL) < drafts.index(HEARD), True, "the partial first (%r)" % drafts)
    s.shot("ui-dictation")

    eq(click_text(s, DICTATION, "Stop dictation"), True, "the Stop dictation button")
    wait_for(lambda: "Try dictation" in buttons(s), seconds=60, what="dictation to finish (%r)" % buttons(s))
    eq(draft(s), HEARD, "the draft after Stop dictation")
    sessions = requests(s, "cell", "POST", "/me/voice-conversation/transcription-session")
    eq(len(sessions), 1, "ticket requests")
    eq(TICKET.search(c.stderr()), None, "a ticket in the client's standard error")


CONVERSATION = "[data-vantor-view=chat] .vantor-composer"
PANEL = CONVERSATION + " .vantor-voice-panel"
CLIP_TEXT = "Hello from the microphone"  # the fake's transcript of any clip
# The microphone: a 440 Hz tone, 1.5 s on and 1 s off, until the page has sent what it heard. Every
# phase word and "You:" line the panel shows is kept, since some last only a moment.
TONE_MICROPHONE = """
  if (window.__tone) return;
  const ctx = new AudioContext();
  const osc = ctx.createOscillator();
  osc.frequency.value = 440;
  const gain = ctx.createGain();
  gain.gain.value = 0;
  const out = ctx.createMediaStreamDestination();
  osc.connect(gain);
  gain.connect(out);
  osc.start();
  const tone = window.__tone = {on: true, keyed: 0};
  const key = () => {
    if (!tone.on) { gain.gain.value = 0; return; }
    gain.gain.value = 0.3;
    tone.keyed++;
    setTimeout(() => { gain.gain.value = 0; setTimeout(key, 1000); }, 1500);
  };
  navigator.mediaDevices.getUserMedia = async () => {
    await ctx.resume();
    if (tone.keyed === 0) key();
    return out.stream;
  };
  window.__voiceSeen = [];
  new MutationObserver(() => {
    for (const e of document.querySelectorAll(arguments[0] + ' .vantor-voice-phase, ' + arguments[0] +
                                              ' .vantor-voice-you')) {
      const t = e.textContent;
      if (window.__voiceSeen[window.__voiceSeen.length - 1] !== t) window.__voiceSeen.push(t);
    }
  }).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def seen(s):
    return s.wd.execute("return window.__voiceSeen || [];")


def voice_calls(s, operation):
    return [x["args"] for x in calls(s, "voice_request") if x["args"].get("operation") == operation]


def case_voice_conversation(c):
    """"Talk with Demo Agent" opens the conversation loop (the fake offers private voice without a
    live form): the tone is heard, detected and transcribed, the words go out as a chat message
    with their voice context, the demo reply is spoken phrase by phrase, and ending the voice
    closes the panel."""
    s = signed_in(c, service_args=("--control",))
    chat_ready(s)
    reply = s.service["demo_reply"]
    s.wd.execute(TONE_MICROPHONE, CONVERSATION)
    wait_for(lambda: click_text(s, CONVERSATION, "Talk with Demo Agent"), seconds=20, what="Talk with Demo Agent")
    wait_for(lambda: "Listening" in seen(s), seconds=30, what="Listening (seen %r)" % seen(s))
    wait_for(lambda: calls(s, "send_message_stream"), seconds=60,
             what="the spoken message sent (seen %r)" % seen(s))
    s.wd.execute("window.__tone.on = false;")
    eq("You: " + CLIP_TEXT in seen(s), True, "the transcript in the panel (%r)" % seen(s))
    send = calls(s, "send_message_stream")[0]["args"]
    eq(send.get("text"), CLIP_TEXT, "the message's text")
    context = send.get("voiceContext") or {}
    eq((context.get("mode"), context.get("interrupted")), ("conversation", False), "the voice context (%r)" % send)
    eq(isinstance(context.get("last_heard"), str), True, "last_heard (%r)" % send)
    eq(len(voice_calls(s, "detect")) >= 1 and len(voice_calls(s, "transcribe")) >= 1, True,
       "detect and transcribe requests")

    wait_for(lambda: voice_calls(s, "speech") and "Speaking" in seen(s), seconds=60,
             what="the reply spoken (seen %r)" % seen(s))
    spoken = [x["payload"]["text"] for x in voice_calls(s, "speech")]
    eq(all(p.strip() and p.strip() in reply for p in spoken), True, "phrases of the reply (%r)" % spoken)
    s.shot("ui-voice-conversation")

    eq(click_text(s, PANEL, "End voice conversation. Ongoing Agent work continues."), True, "the end button")
    wait_for(lambda: not present(s, PANEL), seconds=10, what="the panel to close")
    eq(s.wd.execute("return Array.from(document.querySelectorAll(arguments[0] + ' button'),"
                    " (b) => b.textContent).includes('Talk with Demo Agent');", CONVERSATION), True,
       "Talk with Demo Agent back")
    eq(len(calls(s, "send_message_stream")), 1, "messages sent")


CASES = [case_dictation, case_voice_conversation]
