"""Dictation into the demo agent's composer over the fake cell's voice-talk socket, with the mock
microphone and the development policy (the page reaches ws://localhost:* only); a voice
conversation with the demo agent through a tone keyed on and off in place of the microphone, and
a live voice session with the fake cell's live peer."""

import json
import re

from dev_e2e import calls, requests, script, signed_in, voice_live_dispatch, voice_live_record
from e2e import eq, wait_for
from dev_ui.common import COMPOSER, agent_rows, chat_ready, click_text, present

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
# The microphone: a 440 Hz tone, 1.5 s on and 1 s off, until the page has sent what it heard
# (arguments[1] messages, one when not given; it falls silent at once then: a burst begun before
# the test noticed would be heard as more words).
# Every phase word and "You:" line the panel shows is kept, since some last only a moment.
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
  const sends = arguments[1] || 1;
  const hush = setInterval(() => {
    if ((window.__calls || []).filter((c) => c.cmd === 'send_message_stream').length < sends) return;
    tone.on = false;
    gain.gain.value = 0;
    clearInterval(hush);
  }, 20);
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
    # The fake offers live voice; private voice without a live form runs the loop. The page reads
    # "live" once a minute at most, a failed read twice.
    script(s, "cell", "/me/voice-live", method="GET", body={"available": False, "reason": "private_voice"},
           count=4)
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
    # The worklet reports each phrase done once its audio has played: then the panel listens again
    # and the caption goes.
    wait_for(lambda: played_out(s), seconds=60, what="the spoken reply played to its end (seen %r)" % seen(s))

    eq(click_text(s, PANEL, "End voice conversation. Ongoing Agent work continues."), True, "the end button")
    wait_for(lambda: not present(s, PANEL), seconds=10, what="the panel to close")
    eq(s.wd.execute("return Array.from(document.querySelectorAll(arguments[0] + ' button'),"
                    " (b) => b.textContent).includes('Talk with Demo Agent');", CONVERSATION), True,
       "Talk with Demo Agent back")
    eq(len(calls(s, "send_message_stream")), 1, "messages sent")

    # What the cell got through the core, by the names it reads (the turn check needs streaming
    # transcription, which an http route never offers).
    def bodies(path):
        return [json.loads(r["body"]) for r in requests(s, "cell", "POST", path)]
    detects, clips = bodies("/me/voice-conversation/detect"), bodies("/me/voice-transcription/clip")
    eq(bool(detects) and all(sorted(b) == ["endpoint", "pcm_base64"] for b in detects), True,
       "the detections' members (%r)" % [sorted(b) for b in detects])
    eq(bool(clips) and all(sorted(b) in (["pcm_base64"], ["language", "pcm_base64"]) for b in clips), True,
       "the clips' members (%r)" % [sorted(b) for b in clips])


def played_out(s):
    v = seen(s)
    if "Speaking" not in v:
        return False
    last = len(v) - 1 - v[::-1].index("Speaking")
    return "Listening" in v[last:] and not present(s, PANEL + " .vantor-voice-caption")


def case_voice_continuous(c):
    """With continuous listening offered, the loop keeps one voice-talk socket open: each burst of
    the tone is begun, flushed and heard there, and two turns go out as chat messages without a
    key press and without a detect or transcribe request."""
    s = signed_in(c, args=("--dev-policy",), service_args=("--control", "--localhost"))
    chat_ready(s)
    script(s, "cell", "/me/voice-live", method="GET", body={"available": False, "reason": "private_voice"},
           count=4)
    script(s, "cell", "/me/voice-conversation", method="GET", exact=True, count=4,
           body={"available": True, "transcription_streaming": True, "speech_available": True,
                 "continuous_listen_v1": True, "languages": ["de", "en"]})
    s.wd.execute(TONE_MICROPHONE, CONVERSATION, 2)
    wait_for(lambda: click_text(s, CONVERSATION, "Talk with Demo Agent"), seconds=20, what="Talk with Demo Agent")
    wait_for(lambda: len(calls(s, "send_message_stream")) >= 2, seconds=90, what="two spoken messages sent")
    s.wd.execute("window.__tone.on = false;")
    sent = [x["args"] for x in calls(s, "send_message_stream")]
    eq([x.get("text") for x in sent[:2]], [CLIP_TEXT, CLIP_TEXT], "the two messages' texts")
    eq([(x.get("voiceContext") or {}).get("mode") for x in sent[:2]], ["conversation"] * 2, "their voice contexts")
    eq((voice_calls(s, "detect"), voice_calls(s, "transcribe")), ([], []), "detect or transcribe requests")
    sessions = [x["payload"] for x in voice_calls(s, "transcription-session")]
    eq(len(sessions) >= 1 and all(p.get("continuous") is True for p in sessions), True,
       "continuous listener tickets (%r)" % sessions)
    eq(len(requests(s, "cell", "GET", "/v1/voice-talk/stream")), len(sessions), "one socket per ticket")
    s.shot("ui-voice-continuous")
    eq(click_text(s, PANEL, "End voice conversation. Ongoing Agent work continues."), True, "the end button")
    wait_for(lambda: not present(s, PANEL), seconds=10, what="the panel to close")


# A session reference as the cell hands them out: the build's four-character prefix and 32 hex digits.
SESSION_REF = re.compile(r"[a-z]{3}_[0-9a-f]{32}")
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
LIVE_WORDS = "Book a table for two tonight"


def peer_sent(s, kind):
    return [m for m in voice_live_record(s)["messages"] if m.get("type") == kind]


def case_voice_live(c):
    """"Talk with Demo Agent" starts live voice (the fake cell offers it): the cell's peer takes the
    ticket first, then the microphone's PCM; words it dispatches go out as the user's chat message
    with the live voice context and the peer's message id, the demo reply streams into the chat and
    reaches the peer as a final reply with its route; ending the voice ends the session at the
    cell; no ticket or session reference reaches the client's standard error."""
    s = signed_in(c, args=("--dev-policy",), service_args=("--control", "--localhost"))
    chat_ready(s)
    reply = s.service["demo_reply"]
    s.wd.execute(TONE_MICROPHONE, CONVERSATION)
    wait_for(lambda: click_text(s, CONVERSATION, "Talk with Demo Agent"), seconds=20, what="Talk with Demo Agent")
    wait_for(lambda: voice_live_record(s)["sessions"] >= 1, seconds=30,
             what="the live session at the peer (seen %r, peer %r)" % (seen(s), voice_live_record(s)))
    wait_for(lambda: any("audio" in m for m in voice_live_record(s)["messages"]), seconds=30,
             what="microphone audio at the peer (%r)" % voice_live_record(s))
    peer = voice_live_record(s)
    eq(peer["messages"][0], {"ticket": True, "relay_assertion": False}, "the ticket message first")
    audio = [m for m in peer["messages"][1:] if "audio" in m]
    eq(audio[0]["audio"] > 0 and audio[0]["audio"] % 2 == 0, True, "16-bit PCM after the ticket (%r)" % audio)
    eq(peer["refused"], [], "refused sockets")
    started = voice_calls(s, "live-session")
    eq(len(started), 1, "live-session requests")
    eq(started[0]["payload"].get("protocol"), "cell-v1", "the protocol asked for")
    wait_for(lambda: "Listening" in seen(s), seconds=20, what="Listening (seen %r)" % seen(s))

    sent = voice_live_dispatch(s, LIVE_WORDS)
    eq(sent["sessions"], 1, "sessions handed the words")
    wait_for(lambda: calls(s, "send_message_stream"), seconds=30, what="the dispatched words sent")
    send = calls(s, "send_message_stream")[0]["args"]
    eq(send.get("text"), LIVE_WORDS, "the message's text")
    eq(send.get("originMessageId"), sent["message_id"], "the peer's message id as the origin id")
    eq(UUID.match(sent["message_id"]) is not None, True, "a UUID message id (%r)" % sent["message_id"])
    eq(send.get("voiceContext"), {"mode": "live", "last_heard": "", "talker_said": "", "interrupted": False},
       "the live voice context")
    users = "return Array.from(document.querySelectorAll('[data-vantor-view=chat] .vantor-chat-row.is-user'),"
    users += " (e) => e.textContent);"
    wait_for(lambda: any(LIVE_WORDS in t for t in s.wd.execute(users)), seconds=20,
             what="the words as the user's message (%r)" % s.wd.execute(users))
    wait_for(lambda: any(reply in t for t in agent_rows(s)), seconds=60,
             what="the demo reply in the chat (%r)" % agent_rows(s))

    def answered():
        finals = [m for m in peer_sent(s, "session.agent_reply") if m.get("final") is True]
        return [m for m in finals if m.get("reply_id") == "turn:" + sent["message_id"]]
    wait_for(answered, seconds=30, what="the final reply at the peer (%r)" % voice_live_record(s)["messages"][-6:])
    eq(answered()[0]["text"], reply, "the final reply's text")
    routes = peer_sent(s, "session.agent_route")
    eq([(r.get("message_id"), r.get("route")) for r in routes], [(sent["message_id"], "voice")],
       "the route of the turn")
    ended = [m for m in peer_sent(s, "session.turn_ended") if m.get("message_id") == sent["message_id"]]
    eq([m.get("outcome") for m in ended], ["answered"], "the turn's end")
    s.shot("ui-voice-live")

    eq(click_text(s, PANEL, "End voice conversation. Ongoing Agent work continues."), True, "the end button")
    wait_for(lambda: not present(s, PANEL), seconds=10, what="the panel to close")
    ends = lambda: [r for r in requests(s, "cell", "POST")
                    if re.fullmatch(r"/me/voice-live/session/[^/]+/end", r["target"].split("?")[0])]
    wait_for(ends, seconds=20, what="live-end at the cell")
    eq(len(ends()), 1, "live-end requests")
    wait_for(lambda: peer_sent(s, "session.close"), seconds=10, what="session.close at the peer")
    eq(len(calls(s, "send_message_stream")), 1, "messages sent")

    # Live voice hears through the peer: the cell's detect and clip routes have nothing to do.
    def bodies(path):
        return [json.loads(r["body"]) for r in requests(s, "cell", "POST", path)]
    eq((bodies("/me/voice-conversation/detect"), bodies("/me/voice-transcription/clip")), ([], []),
       "detect and clip requests in live voice")
    err = c.stderr()
    eq((TICKET.search(err), SESSION_REF.search(err)), (None, None), "a ticket or session ref in the client's stderr")


CASES = [case_dictation, case_voice_conversation, case_voice_continuous, case_voice_live]
