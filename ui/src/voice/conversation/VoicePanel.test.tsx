import { signal } from "@preact/signals";
import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, expect, it } from "vitest";
import german from "../../i18n/compiled/de";
import { activateCatalogue, ENGLISH } from "../../i18n/runtime";
import { settle } from "../voiceTestKit";
import type { ConversationLoop, LoopAudio } from "./loop";
import { LiveAnswers } from "./mode";
import { TalkControl } from "./VoicePanel";

afterEach(() => activateCatalogue("en", ENGLISH, "ltr"));

it("the speaking phase reads as such in German, apart from the spoken-language label", async () => {
  activateCatalogue("de", german, "ltr");
  const audio: LoopAudio = {
    open: () => Promise.resolve(),
    play: () => {},
    finish: () => Promise.resolve(),
    pause: () => {},
    mute: () => {},
    clear: () => {},
    close: () => {},
  };
  const loop = signal<Pick<ConversationLoop, "replies"> | null>(null);
  render(
    <TalkControl
      owner="chat:a"
      name="Demo"
      context={{ agent: "a" }}
      target={{
        send: () => Promise.resolve(),
        watch: (l) => ((loop.value = l), () => {}),
      }}
      deps={{
        claim: () => Promise.resolve(true),
        answers: new LiveAnswers(() => Promise.resolve({ available: false, reason: "private_voice" })),
        // The phrase is being fetched for as long as the test looks.
        request: (op) =>
          op === "capabilities" ? Promise.resolve({ available: true }) : new Promise(() => {}),
        audio: () => audio,
        coarseOnly: () => false,
      }}
    />,
  );
  fireEvent.click(screen.getByRole("button"));
  for (let i = 0; i < 5; i++) await settle();
  loop.value!.replies([{ id: "r", text: "Gern.", final: true }], true);
  await settle();
  expect(screen.getAllByRole("status").map((e) => e.textContent)).toContain("Spricht");
});
